"""create_chart and set_flow release the interpreter lock around their
engine work; every other method keeps it."""

import concurrent.futures
import pathlib
import subprocess
import sys
import threading
import time

import pytest

from conftest import CHARTS, clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME


class LockWatcher:
    """Counts how often a second thread got the interpreter lock. With a huge
    switch interval the lock changes hands only when its holder releases it
    by itself, and the watcher gives it back at once (sleep releases it)."""

    def __init__(self):
        self.count = 0
        self._stop = False
        self._started = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        self._started.set()
        while not self._stop:
            self.count += 1
            time.sleep(0)

    def __enter__(self):
        self._interval = sys.getswitchinterval()
        sys.setswitchinterval(1000.0)
        self._thread.start()
        self._started.wait()
        return self

    def __exit__(self, *exc):
        self._stop = True
        sys.setswitchinterval(self._interval)
        self._thread.join()


def handovers(call, repeat, stop_at_first=False):
    """How often the watcher ran while `call` was repeated."""
    with LockWatcher() as watcher:
        before = watcher.count
        for _ in range(repeat):
            call()
            if stop_at_first and watcher.count != before:
                break
        return watcher.count - before


def test_create_chart_and_set_flow_release_the_lock(context):
    # A release only lets the watcher in when it wakes before the lock is
    # taken back, so a few thousand calls may be needed for one handover.
    chart = natal_chart(context, "D")
    target = dict(FLOW_D_TARGET)
    moment = instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME)
    assert handovers(lambda: natal_chart(context, "A"), 20000, stop_at_first=True) > 0
    assert handovers(lambda: chart.set_flow(target, *moment), 20000, stop_at_first=True) > 0


def test_other_methods_keep_the_lock(context):
    chart = natal_chart(context, "A")
    cast = context.casting(1, 42, 0, 0, -1)
    assert handovers(lambda: (context.casting(1, 42, 0, 0, -1), chart.modify({"day": 3}), chart.summary(),
                              chart.star_position(0), chart.brightness(0), cast.modify({"day": 3}),
                              cast.summary()), 200) == 0


def test_charts_computed_on_many_threads_agree(context):
    names = sorted(CHARTS)
    expected = {name: natal_chart(context, name).anchors() for name in names}
    flows = []
    errors = []

    def work(name):
        try:
            for _ in range(20):
                chart = natal_chart(context, name)
                assert chart.anchors() == expected[name]
                if name == "D":
                    flows.append(chart.set_flow(dict(FLOW_D_TARGET), instant(*FLOW_D_TARGET_TIME),
                                                clock(*FLOW_D_TARGET_TIME))["decade"]["index"])
        except BaseException as error:  # reported on the main thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(name,)) for name in names * 2]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert errors == []
    assert flows == [5] * 40


EXIT_WITH_THREADS_COMPUTING = r"""
import sys, threading, time
sys.path[:0] = sys.argv[1:3]
import _stelkor
from conftest import CHARTS, clock, instant
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

catalog = _stelkor.NativeZiweiDataCatalog(sys.argv[3])
context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})
birth = CHARTS["D"]
born = (dict(birth["facts"]), instant(*birth["born"]), clock(*birth["born"]), birth["gender"])
chart = context.create_chart(*born)
target = (dict(FLOW_D_TARGET), instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME))
work = {"create_chart": lambda: context.create_chart(*born), "set_flow": lambda: chart.set_flow(*target)}[sys.argv[4]]
THREADS = 8
running = threading.Barrier(THREADS + 1)

def loop():
    running.wait()
    while True:
        work()

for _ in range(THREADS):
    threading.Thread(target=loop, daemon=True).start()
running.wait()
time.sleep(float(sys.argv[5]))
"""


@pytest.mark.parametrize("method", ["create_chart", "set_flow"])
def test_the_process_exits_cleanly_with_daemon_threads_in_a_lock_releasing_method(small_profile, method):
    # The interpreter ends a daemon thread that takes the lock back while it
    # finalizes; that used to abort the process. Runs side by side, so that
    # some exits meet threads in the middle of a call.
    here = pathlib.Path(__file__).resolve().parent
    command = [sys.executable, "-c", EXIT_WITH_THREADS_COMPUTING, str(here), str(here.parents[1] / "tools"),
               small_profile, method]

    def run(i):
        result = subprocess.run(command + [str(0.01 * (i % 4))], capture_output=True, text=True, timeout=120)
        return result.returncode, result.stderr

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        outcomes = list(pool.map(run, range(32)))
    assert [outcome for outcome in outcomes if outcome != (0, "")] == []
