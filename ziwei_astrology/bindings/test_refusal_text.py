"""The text of an "incompatible function arguments" refusal, when it cannot be
worded as usual: a keyword name that is not valid UTF-8, or memory running
out while the arguments are quoted. The binding library threw out of its
refusal and the process aborted; now the refusal quotes such a name with
backslash escapes, and memory running out comes out as MemoryError. Each case
runs in a child interpreter, so that an abort fails its case and no other."""

import json
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
TOOLS = HERE.parents[1] / "tools"
TIME_LIMIT = 60  # seconds; a case takes well under one, under the sanitizers too

PRELUDE = r"""
import gc, json, resource, sys
sys.path[:0] = sys.argv[1:3]
import _stelkor
from quaven._native import CalendarDateTime, SplitJulianDate
from reference_charts import CHARTS

profile, case = sys.argv[3], sys.argv[4]
catalog = _stelkor.NativeZiweiDataCatalog(profile)
capsule = catalog._core_context_capsule()
context = _stelkor.NativeZiweiContext(capsule, {})
birth = CHARTS["A"]
born = SplitJulianDate(2443073, 0.979), CalendarDateTime(*birth["born"])
chart = context.create_chart(dict(birth["facts"]), *born, birth["gender"])
cast = context.casting(1, 42, 0, 0, -1)


def refusal(call, *args, **keywords):
    try:
        call(*args, **keywords)
    except TypeError as error:
        return str(error)
    return "accepted"
"""


def run_child(code, small_profile, case, *args, env=None):
    result = subprocess.run([sys.executable, "-c", code, str(HERE), str(TOOLS), small_profile, case, *args],
                            capture_output=True, text=True, timeout=TIME_LIMIT, env=env)
    return result.returncode, result.stderr, result.stdout.splitlines()


# Each call is refused twice: with a keyword name holding a lone surrogate,
# and with that name written out with backslash escapes, an ordinary name.
# The first refusal must read as the second.
SURROGATE_CHILD = PRELUDE + r"""
CASES = {
    "SplitJulianDate alone": (SplitJulianDate, (1,), {"\udc80": 1}),
    "SplitJulianDate beside fraction": (SplitJulianDate, (1,), {"fraction": 0.5, "\udc80": 1}),
    "CalendarDateTime keywords only": (CalendarDateTime, (), {"x\udc80y": 1}),
    "CalendarDateTime before month": (CalendarDateTime, (1991,), {"\ud800": 2, "month": 2}),
    "CalendarDateTime beside a non-ASCII name": (CalendarDateTime, (1991,), {"\u00e9": 1, "\udfff\udc00": 3}),
    "NativeZiweiDataCatalog": (_stelkor.NativeZiweiDataCatalog, (profile,), {"\udc80": 1}),
    "NativeZiweiContext": (_stelkor.NativeZiweiContext, (capsule, {}), {"modules": [], "\udc80": []}),
    "star_metadata": (context.star_metadata, (0,), {"\ud800": 2}),
    "find_star": (context.find_star, (), {"key": "ziwei", "\udcff": "x"}),
    "create_chart": (context.create_chart, (dict(birth["facts"]), *born, 0), {"chart_mode": 0, "\udc80\udc81": 1}),
    "star_position": (chart.star_position, (2,), {"\udc80": 1}),
    "casting palace_stars": (cast.palace_stars, (0,), {"\udc80": 1}),
}
call, args, keywords = CASES[case]
escaped = {name.encode("utf-8", "backslashreplace").decode("utf-8"): value for name, value in keywords.items()}
print(json.dumps([refusal(call, *args, **keywords), refusal(call, *args, **escaped), list(escaped)]))
# The refusal leaves nothing behind that a later call would trip over.
print(SplitJulianDate(7, fraction=0.25).fraction)
"""

SURROGATE_CASES = ["SplitJulianDate alone", "SplitJulianDate beside fraction", "CalendarDateTime keywords only",
                   "CalendarDateTime before month", "CalendarDateTime beside a non-ASCII name",
                   "NativeZiweiDataCatalog", "NativeZiweiContext", "star_metadata", "find_star", "create_chart",
                   "star_position", "casting palace_stars"]


@pytest.mark.parametrize("case", SURROGATE_CASES)
def test_a_keyword_name_that_is_not_utf8_is_quoted_with_backslash_escapes(small_profile, case):
    returncode, stderr, lines = run_child(SURROGATE_CHILD, small_profile, case)
    assert (returncode, stderr) == (0, "")
    refused, refused_as_escaped, names = json.loads(lines[0])
    assert refused == refused_as_escaped
    first, *_, invoked = refused.splitlines()
    assert first.endswith(": incompatible constructor arguments. The following argument types are supported:") \
        or first.endswith(": incompatible function arguments. The following argument types are supported:"), first
    assert invoked.startswith("Invoked with: ")
    # Every name, the escaped one among them, with its value.
    assert all(f"{name}=" in invoked.partition("kwargs: ")[2] for name in names), invoked
    assert any("\\u" in name for name in names)
    assert lines[1:] == ["0.25"]


# The refused argument's repr is 64 MB, and the refusal's text is made of
# copies of it: Python's, then the binding library's. The address space left
# holds the repr and half a copy, or the repr, one copy and half another: the
# first or the second copy runs out of memory.
OUT_OF_MEMORY_CHILD = PRELUDE + r"""
class Huge:
    def __repr__(self):
        return "x" * (64 << 20)


CALLS = {
    "SplitJulianDate positional": lambda: SplitJulianDate(Huge()),
    "CalendarDateTime keyword": lambda: CalendarDateTime(1991, month=Huge()),
    "NativeZiweiContext": lambda: _stelkor.NativeZiweiContext(capsule, Huge()),
    "star_metadata": lambda: context.star_metadata(Huge()),
}
call = CALLS[case]
gc.collect()
with open("/proc/self/statm") as statm:
    in_use = int(statm.read().split()[0]) * resource.getpagesize()
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (in_use + (int(sys.argv[5]) << 20), hard))
try:
    call()
    outcome = "accepted"
except MemoryError:
    outcome = "refused"
except TypeError as error:
    # The text fitted after all: then it is the whole refusal.
    outcome = "refused" if str(error).splitlines()[-1].startswith("Invoked with: ") else repr(error)[:200]
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(outcome)
print(SplitJulianDate(7, fraction=0.25).fraction, context.star_metadata(2)["key"])
"""

OUT_OF_MEMORY_CASES = ["SplitJulianDate positional", "CalendarDateTime keyword", "NativeZiweiContext", "star_metadata"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's allocator does not survive an address-space limit")
@pytest.mark.parametrize("room", [96, 160], ids=["out at the first copy", "out at the second copy"])
@pytest.mark.parametrize("case", OUT_OF_MEMORY_CASES)
def test_memory_running_out_while_a_refusal_quotes_its_arguments(small_profile, case, room):
    returncode, stderr, lines = run_child(OUT_OF_MEMORY_CHILD, small_profile, case, str(room))
    assert (returncode, stderr, lines) == (0, "", ["refused", "0.25 lucun"])


# A sweep of address-space limits over refusals whose text is the largest
# thing the call makes: a 2 MB repr or name of ASCII letters beside one astral
# character, so that the str of the text takes four bytes a letter where its
# UTF-8 took one. At every limit the call gives the whole TypeError or a
# MemoryError. CPython's PyErr_SetString raises the TypeError without a value
# when it cannot make the str, and drops the MemoryError.
SWEEP_CHILD = PRELUDE + r"""
SIZE = 2 << 20
ASTRAL = "\U0001F600"


class Huge:
    def __repr__(self):
        return "x" * SIZE


class Chart(_stelkor.NativeZiweiChart):
    pass


Chart.__name__ = "C" * SIZE + ASTRAL
NAME = "k" * SIZE + ASTRAL
CALLS = {
    "SplitJulianDate positional": lambda: SplitJulianDate(Huge(), ASTRAL),
    "CalendarDateTime keyword": lambda: CalendarDateTime(1991, month=Huge(), day=ASTRAL),
    "SplitJulianDate keyword name": lambda: SplitJulianDate(1, **{NAME: 1}),
    "star_metadata positional": lambda: context.star_metadata(Huge(), ASTRAL),
    "star_metadata refused keyword": lambda: context.star_metadata(1, bogus=Huge(), other=ASTRAL),
    "palace_stars refused keyword": lambda: cast.palace_stars(0, bogus=Huge(), other=ASTRAL),
    "chart subclass without a constructor": lambda: Chart(),
}
call = CALLS[case]
whole = refusal(call)
print(json.dumps([len(whole), whole.endswith(ASTRAL + "'") or whole.endswith(ASTRAL + ": No constructor defined!")
                  or f"kwargs: {NAME}=1" in whole]))
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
outcomes = []
for room in range(0, 8 * SIZE, SIZE // 4):
    gc.collect()
    with open("/proc/self/statm") as statm:
        in_use = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (in_use + room, hard))
    try:
        call()
        error = None
    except (MemoryError, TypeError) as caught:
        error = caught
    resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    # Read once the limit is lifted: the text's lines are copies.
    if isinstance(error, MemoryError):
        outcomes.append("MemoryError")
    elif isinstance(error, TypeError) and error.args == (whole,):
        outcomes.append("whole TypeError")
    else:
        outcomes.append(repr(error)[:200])
    del error
print(json.dumps(outcomes))
print(SplitJulianDate(7, fraction=0.25).fraction, context.star_metadata(2)["key"])
"""

SWEEP_CASES = ["SplitJulianDate positional", "CalendarDateTime keyword", "SplitJulianDate keyword name",
               "star_metadata positional", "star_metadata refused keyword", "palace_stars refused keyword",
               "chart subclass without a constructor"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's allocator does not survive an address-space limit")
@pytest.mark.parametrize("case", SWEEP_CASES)
def test_a_refusal_under_every_memory_limit_is_whole_or_memory_error(small_profile, case):
    # A fixed threshold, so that glibc maps each large block and unmaps it when freed: the room
    # the limit leaves is then the room there is.
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_=str(128 << 10))
    returncode, stderr, lines = run_child(SWEEP_CHILD, small_profile, case, env=env)
    assert (returncode, stderr) == (0, ""), stderr[-2000:]
    (length, quoted_whole), outcomes, after = json.loads(lines[0]), json.loads(lines[1]), lines[2:]
    assert length > 2 << 20 and quoted_whole
    # The sweep runs from no room to room for the whole text.
    assert outcomes[0] == "MemoryError" and outcomes[-1] == "whole TypeError", outcomes
    assert set(outcomes) <= {"MemoryError", "whole TypeError"}, outcomes
    assert after == ["0.25 lucun"]
