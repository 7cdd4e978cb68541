"""A thread's first call into a module when no memory is left. glibc makes a
dlopen'ed module's thread-locals on a thread's first use of them, and ends the
process ("cannot allocate memory for thread-local data") when it cannot. One
module is called first, memory is used up, and then the other module's first
call is made: on the main thread, or on a thread started before or after that
module's import. Each runs in a child interpreter with a limited address
space, so that an ended process fails its case alone."""

import os
import subprocess
import sys

import pytest

CHILD = r"""
import resource, sys, threading

profile, first, call, where = sys.argv[1:5]


def summary():
    import _stelkor
    try:
        _stelkor.NativeZiweiChart.summary(None)
    except TypeError:
        return "refused"


def catalog():
    import _stelkor
    return type(_stelkor.NativeZiweiDataCatalog(profile)).__name__


def split_date():
    from quaven._native import SplitJulianDate
    return SplitJulianDate(1).day


def calendar():
    from quaven._native import CalendarDateTime
    return CalendarDateTime(1976, 10, 21, 11, 30).year


FIRST = {"stelkor": summary, "native": split_date}
SECOND = {"summary": summary, "catalog": catalog, "split_date": split_date, "calendar": calendar}[call]
print(FIRST[first]())


def pages_in_use():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0])


def with_memory_used_up(then):
    # The call is made in this function's own frame: returning from it frees
    # blocks, enough for what the call needs.
    SIZES = (1 << 20, 1 << 16, *range(1 << 12, 1 << 10, -8), *range(1 << 10, 0, -1), None)
    filler = [None] * (1 << 18)
    del filler[1 << 17:]  # to half: the list keeps its room
    keep = filler.append
    limit = pages_in_use() * resource.getpagesize() + (64 << 20)
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    for _ in (0, 1):
        for size in SIZES:
            try:
                while True:
                    keep(object() if size is None else bytes(size))
            except MemoryError:
                pass
    try:
        got = then()
    except MemoryError:
        got = "MemoryError"
    del filler, keep
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    # With memory back, the thread's calls work.
    return got, then()


outcome = []
go = threading.Event()


def run():
    go.wait()
    outcome.append(with_memory_used_up(SECOND))


if where == "before":
    # Starting a thread needs memory: it waits until memory is used up.
    thread = threading.Thread(target=run)
    thread.start()
import _stelkor, quaven._native
if where == "after":
    thread = threading.Thread(target=run)
    thread.start()
if where == "main":
    outcome.append(with_memory_used_up(SECOND))
else:
    go.set()
    thread.join()
got, again = outcome[0]
print(got in ("MemoryError", again), again)
"""

CASES = [("native", "summary"), ("native", "catalog"), ("stelkor", "split_date"), ("stelkor", "calendar")]
RESULTS = {"summary": "refused", "catalog": "NativeZiweiDataCatalog", "split_date": "1", "calendar": "1976"}


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's allocator does not survive an address-space limit")
@pytest.mark.parametrize("where", ["main", "before", "after"])
@pytest.mark.parametrize("first,call", CASES)
def test_a_first_call_without_memory_gives_memory_error_or_its_result(small_profile, first, call, where):
    result = subprocess.run([sys.executable, "-c", CHILD, small_profile, first, call, where], capture_output=True,
                            text=True, timeout=120)
    first_result = {"native": "1", "stelkor": "refused"}[first]
    assert result.stdout.splitlines() == [first_result, f"True {RESULTS[call]}"], \
        (result.returncode, result.stderr[-2000:])
    assert (result.returncode, result.stderr) == (0, "")
