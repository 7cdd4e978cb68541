"""How often a conversion calls a caller's hook (__index__, __float__,
__bool__, __int__, a sequence's __len__ or __getitem__, an attribute hook).
The integer and float conversions retried a value whose hook had raised
through int() or float(), which called the hook again: nested conversions
that fail doubled their work at every level, and a hook that recursed into a
bound call never ended. Each hook is called once per conversion, as in
Python code; a value with __int__ alone still converts through int(). The
class conversion asks no attribute hook at all."""

import pytest

import _stelkor
from conftest import CHARTS, CalendarDateTime, SplitJulianDate, clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME
from test_fork_and_greenlets import run_child
from test_interrupts import (INTERRUPTS, SEQUENCE_SITES, SITES, Hook, IndexHook, cast, create, flow, raised_by, table,
                             with_gender)

A = CHARTS["A"]["facts"]
BORN = CHARTS["A"]["born"]


class IntHook(Hook):
    __int__ = Hook.fire


class AttributeHook(Hook):
    """An object of no bound class that fails every attribute it lacks: the
    class conversion used to ask it whether it offered a C++ object."""

    __getattr__ = Hook.fire


class FailingMeta(type):
    def __getattr__(cls, name):
        cls.calls += 1
        raise cls.error


def metaclass_hook(error):
    # The hook is the metaclass's; the count is kept on the class.
    return FailingMeta("MetaHooked", (), {"error": error, "calls": 0})()


def flow_at(ctx, instant_utc, virtual_time):
    return natal_chart(ctx, "D").set_flow(dict(FLOW_D_TARGET), instant_utc, virtual_time)


# Sites beyond those of the interrupt tests: the float conversion reached
# through __index__ and __int__ alone.
MORE_SITES = [
    ("SplitJulianDate fraction by __index__", IndexHook, lambda ctx, h: SplitJulianDate(1, h)),
    ("CalendarDateTime second by __index__", IndexHook, lambda ctx, h: CalendarDateTime(1991, 2, 17, 0, 30, h)),
    ("SplitJulianDate day by __int__", IntHook, lambda ctx, h: SplitJulianDate(h)),
    ("facts lunar_day by __int__", IntHook, lambda ctx, h: create(ctx, dict(A, lunar_day=h))),
    ("star_metadata by __int__", IntHook, lambda ctx, h: ctx.star_metadata(h)),
]

# The class conversion's lookups on the value and on its class.
ATTRIBUTE_SITES = [
    ("create_chart instant_utc", AttributeHook, lambda ctx, h: ctx.create_chart(dict(A), h, clock(*BORN), 0)),
    ("set_flow virtual_time", AttributeHook, lambda ctx, h: flow_at(ctx, instant(*FLOW_D_TARGET_TIME), h)),
    ("summary self", AttributeHook, lambda ctx, h: _stelkor.NativeZiweiChart.summary(h)),
    ("create_chart virtual_time by its metaclass", metaclass_hook,
     lambda ctx, h: ctx.create_chart(dict(A), instant(*BORN), h, 0)),
    ("casting summary self by its metaclass", metaclass_hook, lambda ctx, h: _stelkor.NativeCastingChart.summary(h)),
]

COUNTED = [site[:3] for site in SITES + SEQUENCE_SITES] + MORE_SITES
ORDINARY = [ValueError, TypeError, OverflowError, RecursionError]


@pytest.mark.parametrize("error", ORDINARY, ids=[kind.__name__ for kind in ORDINARY])
@table(COUNTED, "hook_type", "call")
def test_a_failing_hook_is_called_once_per_conversion(context, error, hook_type, call):
    hook = hook_type(error("from the hook"))
    with pytest.raises(Exception):
        call(context, hook)
    assert hook.calls == 1


# The class conversion reads the value's type and its bases alone: whatever
# an instance's or a metaclass's __getattr__ would answer is no object of a
# bound class. It asked them, and cleared what they raised into the refusal,
# a KeyboardInterrupt included.
@pytest.mark.parametrize("error", ORDINARY + INTERRUPTS, ids=[kind.__name__ for kind in ORDINARY + INTERRUPTS])
@table(ATTRIBUTE_SITES, "hook_type", "call")
def test_the_class_conversion_asks_no_attribute_hook(context, error, hook_type, call):
    hook = hook_type(error("from the hook"))
    caught = raised_by(call, context, hook)
    assert type(caught) is TypeError and "incompatible" in str(caught), f"{type(caught).__name__}: {caught}"
    assert hook.calls == 0


class IndexAndInt(Hook):
    """__index__ fails; __int__ would give a good value."""

    __index__ = Hook.fire

    def __int__(self):
        self.calls += 1
        return 1


# Their conversion asks __index__ first, as Python's own integer arguments
# do; test_integer_kinds.py holds unsigned integers to the same rule.
@pytest.mark.parametrize("call", [
    lambda ctx, h: SplitJulianDate(h),
    lambda ctx, h: CalendarDateTime(h),
    lambda ctx, h: with_gender(ctx, h),
    lambda ctx, h: create(ctx, dict(A, lunar_year=h)),
], ids=["SplitJulianDate day", "CalendarDateTime year", "create_chart gender", "facts lunar_year"])
def test_a_value_whose_index_fails_is_refused_without_asking_its_int(context, call):
    hook = IndexAndInt(ValueError("from the hook"))
    with pytest.raises((TypeError, RuntimeError)):
        call(context, hook)
    assert hook.calls == 1


class IntOnly:
    """__int__ alone, counted."""

    def __init__(self, value):
        self.value, self.calls = value, 0

    def __int__(self):
        self.calls += 1
        return self.value


# (site, call with the value, what the call shows of it, a plain int that converts)
INT_SITES = [
    ("SplitJulianDate day", lambda ctx, v: SplitJulianDate(v, 0.25), lambda r: (r.day, r.fraction), 2443073),
    ("CalendarDateTime year", lambda ctx, v: CalendarDateTime(v, 10), lambda r: (r.year, r.month), 1976),
    ("CalendarDateTime month", lambda ctx, v: CalendarDateTime(1976, v), lambda r: (r.year, r.month), 10),
    ("star_metadata", lambda ctx, v: ctx.star_metadata(v), lambda r: r, 3),
    ("create_chart gender", lambda ctx, v: with_gender(ctx, v), lambda r: r.summary(), 1),
    ("facts lunar_day", lambda ctx, v: create(ctx, dict(A, lunar_day=v)), lambda r: r.summary(), A["lunar_day"]),
    ("facts solar_pillars item", lambda ctx, v: create(ctx, dict(A, solar_pillars=A["solar_pillars"][:3] + [v])),
     lambda r: r.summary(), A["solar_pillars"][3]),
    ("casting number", lambda ctx, v: cast(ctx, method=1, value=v), lambda r: r.summary(), 42),
    ("set_flow deepest_level", lambda ctx, v: flow(ctx, deepest_level=v), lambda r: r, 3),
]


@table(INT_SITES, "call", "shown", "plain")
def test_a_value_with_int_alone_converts_as_the_int_it_gives(context, call, shown, plain):
    value = IntOnly(plain)
    assert shown(call(context, value)) == shown(call(context, plain))
    assert value.calls == 1


@pytest.mark.parametrize("call", [
    lambda h: SplitJulianDate(1, h),
    lambda h: CalendarDateTime(1991, 2, 17, 0, 30, h),
], ids=["SplitJulianDate fraction", "CalendarDateTime second"])
def test_a_value_with_int_alone_is_still_no_float(call):
    value = IntOnly(2)
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        call(value)
    assert value.calls == 0


DEPTH = 13


def nested(convert, hook_name, counter, depth=1):
    """A value whose hook converts another such value, DEPTH levels deep; the
    deepest hook raises, and each level above fails with the one below."""

    def hook(self):
        counter.append(depth)
        if depth == DEPTH:
            raise ValueError("the deepest hook")
        return convert(nested(convert, hook_name, counter, depth + 1))

    return type("Nested", (), {hook_name: hook})()


# (site, the hook, a call that converts the value)
NESTED_SITES = [
    ("SplitJulianDate day", "__index__", lambda ctx, v: SplitJulianDate(v).day),
    ("SplitJulianDate fraction", "__float__", lambda ctx, v: SplitJulianDate(1, v).fraction),
    ("CalendarDateTime second by __index__", "__index__",
     lambda ctx, v: int(CalendarDateTime(1991, 2, 17, 0, 30, v).second)),
    ("star_metadata", "__index__", lambda ctx, v: ctx.star_metadata(v)["id"]),
    ("facts lunar_year", "__index__", lambda ctx, v: create(ctx, dict(A, lunar_year=v)).star_position(0)),
    ("facts solar_pillars item", "__index__",
     lambda ctx, v: create(ctx, dict(A, solar_pillars=A["solar_pillars"][:3] + [v])).star_position(0)),
    ("facts lunar_is_leap", "__bool__", lambda ctx, v: bool(create(ctx, dict(A, lunar_is_leap=v)).star_position(0))),
    ("casting number", "__index__", lambda ctx, v: cast(ctx, method=1, value=v).star_position(0)),
]


@table(NESTED_SITES, "hook_name", "call")
def test_nested_failing_conversions_call_each_hook_once(context, hook_name, call):
    counter = []
    with pytest.raises((TypeError, RuntimeError)):
        call(context, nested(lambda v: call(context, v), hook_name, counter))
    assert counter == list(range(1, DEPTH + 1))


# A hook that calls the bound call again with a value of its own kind, with
# no bottom, at Python's default recursion limit.
RECURSION_CHILD = r"""
import sys
sys.path[:0] = sys.argv[1:3]
import _stelkor
from quaven._native import CalendarDateTime, SplitJulianDate
from reference_charts import CHARTS

profile, case = sys.argv[3:5]
capsule = _stelkor.NativeZiweiDataCatalog(profile)._core_context_capsule()
context = _stelkor.NativeZiweiContext(capsule, {})
facts, born = CHARTS["A"]["facts"], CHARTS["A"]["born"]
calls = 0


def again(value):
    global calls
    calls += 1
    return CALLS[case](value)


class Recursing:
    def __index__(self):
        return again(Recursing())

    def __float__(self):
        return again(Recursing())

    def __bool__(self):
        return again(Recursing())


class RecursingSelection(dict):
    def get(self, *args):
        return again(RecursingSelection())


class RecursingModule:
    def __getitem__(self, key):
        return again(RecursingModule())


def chart(**changed):
    return context.create_chart(dict(facts, **changed), SplitJulianDate(2443073, 0.5),
                                CalendarDateTime(*born), 0).star_position(0)


CALLS = {
    "SplitJulianDate day": lambda v: SplitJulianDate(v).day,
    "SplitJulianDate fraction": lambda v: SplitJulianDate(1, v).fraction,
    "CalendarDateTime year": lambda v: CalendarDateTime(v).year,
    "CalendarDateTime month": lambda v: CalendarDateTime(1991, v).month,
    "CalendarDateTime second": lambda v: CalendarDateTime(1991, 2, 17, 0, 30, v).second,
    "NativeZiweiContext selection": lambda v: _stelkor.NativeZiweiContext(capsule, v).star_count,
    "NativeZiweiContext module": lambda v: _stelkor.NativeZiweiContext(capsule, {}, [v]).star_count,
    "NativeZiweiDataCatalog profile_path": lambda v: _stelkor.NativeZiweiDataCatalog(v).generation,
    "create_chart gender": lambda v: context.create_chart(dict(facts), SplitJulianDate(2443073, 0.5),
                                                          CalendarDateTime(*born), v).star_position(0),
    "facts lunar_year": lambda v: chart(lunar_year=v),
    "facts lunar_is_leap": lambda v: chart(lunar_is_leap=v),
}
first = {"NativeZiweiContext selection": RecursingSelection, "NativeZiweiContext module": RecursingModule}
try:
    CALLS[case](first.get(case, Recursing)())
except Exception as error:
    print(type(error).__name__)
print(calls <= sys.getrecursionlimit(), calls > 0)
"""

# (case, how the outermost call fails, whether the conversion asks the value at all)
RECURSIONS = [
    ("SplitJulianDate day", "TypeError", True),
    ("SplitJulianDate fraction", "TypeError", True),
    ("CalendarDateTime year", "TypeError", True),
    ("CalendarDateTime month", "TypeError", True),
    ("CalendarDateTime second", "TypeError", True),
    # Read by the constructor itself, which lets the error through.
    ("NativeZiweiContext selection", "RecursionError", True),
    ("NativeZiweiContext module", "RecursionError", True),
    # A str conversion calls no hook of its value.
    ("NativeZiweiDataCatalog profile_path", "TypeError", False),
    ("create_chart gender", "TypeError", True),
    ("facts lunar_year", "RuntimeError", True),
    ("facts lunar_is_leap", "RuntimeError", True),
]


@pytest.mark.parametrize("case,failure,asked", RECURSIONS, ids=[row[0] for row in RECURSIONS])
def test_a_hook_recursing_without_a_bottom_ends(small_profile, case, failure, asked):
    returncode, stderr, lines = run_child(RECURSION_CHILD, small_profile, case)
    # Linear: at most one hook call for each level Python's recursion limit allows.
    assert lines == [failure, f"True {asked}"], (returncode, stderr[-3000:])
    assert (returncode, stderr) == (0, "")
