"""create_chart and set_flow release the interpreter lock around their
engine work; every other method keeps it."""

import sys
import threading
import time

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
