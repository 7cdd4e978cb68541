"""The interpreter exits cleanly while daemon threads are inside a module
call, wherever in the call they are: in Python code that the call runs (a
mapping's get, an argument's __index__, the status raiser, a finalizer the
call's allocation set off) or taking the lock back after engine work."""

import concurrent.futures
import pathlib
import subprocess
import sys

import pytest

EXIT_WITH_THREADS_IN_A_CALL = r"""
import gc, sys, threading, time
sys.path[:0] = sys.argv[1:3]
import _stelkor
import quaven.errors
from quaven._native import SplitJulianDate
from conftest import CHARTS, clock, instant
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

profile, site, seconds = sys.argv[3], sys.argv[4], float(sys.argv[5])
catalog = _stelkor.NativeZiweiDataCatalog(profile)
capsule = catalog._core_context_capsule()
context = _stelkor.NativeZiweiContext(capsule, {})
birth = CHARTS["D"]
born = instant(*birth["born"]), clock(*birth["born"])
chart = context.create_chart(dict(birth["facts"]), *born, birth["gender"])
cast = context.casting(1, 42, 0, 0, -1)
target = instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME)


def give_the_lock_away():
    time.sleep(0.0005)


class Lazy(dict):
    def get(self, *args):
        give_the_lock_away()
        return dict.get(self, *args)

    def __getitem__(self, key):
        give_the_lock_away()
        return dict.__getitem__(self, key)


class LazyMapping:
    # Not a dict: the casting input is converted with dict() first.
    def __init__(self, **items):
        self.items = items

    def keys(self):
        return list(self.items)

    def __getitem__(self, key):
        give_the_lock_away()
        return self.items[key]


class LazyIndex:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        give_the_lock_away()
        return self.value


class Finalized:
    # A cycle, so that the collector, not the reference count, frees it.
    def __init__(self):
        self.me = self

    def __del__(self):
        give_the_lock_away()


raise_for_status = quaven.errors._raise_for_status


def lazy_raiser(*args):
    give_the_lock_away()
    raise_for_status(*args)


quaven.errors._raise_for_status = lazy_raiser
MODULE = dict(label="m", stars_json='[{"key": "x", "category": "minor", "rule": {"type": "constant", "branch": 1}}]',
              brightness_json="", sihua_json="", flow_json="", masters_json="")
PILLARS = dict(year_stem=0, year_branch=0, month=1, day=1, hour_branch=0)


def garbage_then_summary():
    Finalized()
    chart.summary()


SITES = {
    "facts": lambda: context.create_chart(Lazy(birth["facts"]), *born, birth["gender"]),
    "target facts": lambda: chart.set_flow(Lazy(FLOW_D_TARGET), *target),
    "selection": lambda: _stelkor.NativeZiweiContext(capsule, Lazy(placement_default="option1")),
    "module items": lambda: _stelkor.NativeZiweiContext(capsule, {}, [Lazy(MODULE)]),
    "overrides": lambda: chart.modify(Lazy(day=3)),
    "casting overrides": lambda: cast.modify(Lazy(day=3)),
    "casting input": lambda: context.casting(0, LazyMapping(**PILLARS), 0, 0, -1),
    "__index__": lambda: context.create_chart(dict(birth["facts"]), *born, LazyIndex(birth["gender"])),
    "time type __index__": lambda: SplitJulianDate(LazyIndex(2443073), 0.5),
    "status raiser": lambda: context.casting(1, 259200, 0, 0, -1),
    "finalizer": garbage_then_summary,
    "lock taken back": lambda: chart.set_flow(dict(FLOW_D_TARGET), *target),
}
work = SITES[site]
if site == "finalizer":
    gc.set_threshold(1)
THREADS = 4
running = threading.Barrier(THREADS + 1)


def loop():
    running.wait()
    while True:
        try:
            work()
        except quaven.errors.QuavenError:
            pass


for _ in range(THREADS):
    threading.Thread(target=loop, daemon=True).start()
running.wait()
time.sleep(seconds)
"""

SITES = ["facts", "target facts", "selection", "module items", "overrides", "casting overrides", "casting input",
         "__index__", "time type __index__", "status raiser", "finalizer", "lock taken back"]
RUNS = 12


@pytest.mark.parametrize("site", SITES)
def test_the_process_exits_cleanly_with_daemon_threads_in_a_call(small_profile, site):
    # The interpreter ends each daemon thread where it next wants the lock;
    # that must never run the cleanups of the call it is in.
    here = pathlib.Path(__file__).resolve().parent
    command = [sys.executable, "-c", EXIT_WITH_THREADS_IN_A_CALL, str(here), str(here.parents[1] / "tools"),
               small_profile, site]

    def run(i):
        result = subprocess.run(command + [str(0.02 + 0.01 * (i % 4))], capture_output=True, text=True,
                                timeout=120)
        return result.returncode, result.stderr

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        outcomes = list(pool.map(run, range(RUNS)))
    assert [outcome for outcome in outcomes if outcome != (0, "")] == []
