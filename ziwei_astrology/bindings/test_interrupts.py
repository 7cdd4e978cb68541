"""Exceptions raised by a caller's conversion hooks (__index__, __bool__,
__float__, a sequence's __getitem__ or __len__) while an argument or a dict
value is converted: Ctrl-C, SystemExit and MemoryError come out as raised,
from one call of the hook; an ordinary error is refused as it always was."""

import re

import pytest

from conftest import CHARTS, CalendarDateTime, SplitJulianDate, clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

A = CHARTS["A"]["facts"]
CAST_INPUT = {"year_stem": 0, "year_branch": 0, "month": 1, "day": 1, "hour_branch": 0}


class Hook:
    """Raises `error` from its conversion hook, counting the calls."""

    def __init__(self, error):
        self.error, self.calls = error, 0

    def fire(self, *args):
        self.calls += 1
        raise self.error


class IndexHook(Hook):
    __index__ = Hook.fire


class BoolHook(Hook):
    __bool__ = Hook.fire


class FloatHook(Hook):
    __float__ = Hook.fire


class ItemSequence(Hook):
    """Four pillars by length, none readable."""

    def __len__(self):
        return 4

    __getitem__ = Hook.fire


class LengthSequence(Hook):
    __len__ = Hook.fire

    def __getitem__(self, index):
        return 0


def create(ctx, facts=None, **options):
    return natal_chart(ctx, "A", dict(A) if facts is None else facts, **options)


def with_gender(ctx, gender):
    chart = CHARTS["A"]
    return ctx.create_chart(dict(A), instant(*chart["born"]), clock(*chart["born"]), gender)


def flow(ctx, target=None, **options):
    return natal_chart(ctx, "D").set_flow(dict(FLOW_D_TARGET) if target is None else target,
                                          instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME), **options)


def cast(ctx, method=0, value=None, gender=0, mode=0, bureau=-1):
    return ctx.casting(method, dict(CAST_INPUT) if value is None else value, gender, mode, bureau)


def pillars_with(pillars, hook):
    return pillars[:3] + [hook]


# How a ValueError from the hook is refused: CAST (the cast error naming the
# hook's type), CAST_LIST (naming the list that holds it), SAME (the
# ValueError itself), or the name that a TypeError's first line starts with.
CAST, CAST_LIST, SAME = "cast", "cast list", "same"

# (site, hook type, call with the hook, refusal of a ValueError)
SITES = [
    *[(f"facts {key}", IndexHook, lambda ctx, h, key=key: create(ctx, dict(A, **{key: h})), CAST)
      for key in ("lunar_year", "lunar_month", "lunar_day", "lunar_month_name", "solar_day_from_previous_jie",
                  "effective_lunar_year", "effective_lunar_month")],
    ("facts lunar_is_leap", BoolHook, lambda ctx, h: create(ctx, dict(A, lunar_is_leap=h)), CAST),
    *[(f"facts {key} item", IndexHook,
       lambda ctx, h, key=key: create(ctx, dict(A, **{key: pillars_with(A[key], h)})), CAST_LIST)
      for key in ("solar_pillars", "lunar_pillars")],
    ("target solar_pillars item", IndexHook,
     lambda ctx, h: flow(ctx, dict(FLOW_D_TARGET, solar_pillars=pillars_with(FLOW_D_TARGET["solar_pillars"], h))),
     CAST_LIST),
    ("target lunar_is_leap", BoolHook, lambda ctx, h: flow(ctx, dict(FLOW_D_TARGET, lunar_is_leap=h)), CAST),
    *[(f"target {key}", IndexHook, lambda ctx, h, key=key: flow(ctx, dict(FLOW_D_TARGET, **{key: h})), CAST)
      for key in ("lunar_day", "lunar_month_sequence", "lunar_month_building_branch")],
    ("natal modify day", IndexHook, lambda ctx, h: natal_chart(ctx, "A").modify({"day": h}), CAST),
    ("casting modify day", IndexHook, lambda ctx, h: cast(ctx).modify({"day": h}), CAST),
    ("casting input year_stem", IndexHook, lambda ctx, h: cast(ctx, value=dict(CAST_INPUT, year_stem=h)), CAST),
    ("casting number", IndexHook, lambda ctx, h: cast(ctx, method=1, value=h), CAST),
    ("create_chart gender", IndexHook, with_gender, "create_chart()"),
    ("create_chart chart_mode", IndexHook, lambda ctx, h: create(ctx, chart_mode=h), "create_chart()"),
    ("create_chart leap_month_strategy", IndexHook, lambda ctx, h: create(ctx, leap_month_strategy=h),
     "create_chart()"),
    ("set_flow boundary", IndexHook, lambda ctx, h: flow(ctx, boundary=h), "set_flow()"),
    ("set_flow deepest_level", IndexHook, lambda ctx, h: flow(ctx, deepest_level=h), "set_flow()"),
    ("star_position", IndexHook, lambda ctx, h: natal_chart(ctx, "A").star_position(h), "star_position()"),
    ("palace_stars", IndexHook, lambda ctx, h: natal_chart(ctx, "A").palace_stars(h), "palace_stars()"),
    ("shift_life_palace", IndexHook, lambda ctx, h: natal_chart(ctx, "A").shift_life_palace(h),
     "shift_life_palace()"),
    ("truncate_flow", IndexHook, lambda ctx, h: natal_chart(ctx, "D").truncate_flow(h), "truncate_flow()"),
    ("casting palace_stars", IndexHook, lambda ctx, h: cast(ctx).palace_stars(h), "palace_stars()"),
    ("casting method", IndexHook, lambda ctx, h: cast(ctx, method=h), "casting()"),
    ("casting gender", IndexHook, lambda ctx, h: cast(ctx, gender=h), "casting()"),
    ("casting chart_mode", IndexHook, lambda ctx, h: cast(ctx, mode=h), "casting()"),
    ("casting bureau", IndexHook, lambda ctx, h: cast(ctx, bureau=h), "casting()"),
    ("SplitJulianDate day", IndexHook, lambda ctx, h: SplitJulianDate(h, 0.5), "__init__()"),
    ("SplitJulianDate fraction", FloatHook, lambda ctx, h: SplitJulianDate(1, h), "__init__()"),
    ("CalendarDateTime year", IndexHook, lambda ctx, h: CalendarDateTime(h), "__init__()"),
    ("CalendarDateTime month", IndexHook, lambda ctx, h: CalendarDateTime(1991, h), "__init__()"),
    ("CalendarDateTime second", FloatHook, lambda ctx, h: CalendarDateTime(1991, 2, 17, 0, 30, h), "__init__()"),
]

# A pillar sequence that fails to give its length or an item: pybind11 reads
# it itself and lets the error through.
SEQUENCE_SITES = [
    *[(f"facts {key} {kind.__name__}", kind, lambda ctx, h, key=key: create(ctx, dict(A, **{key: h})), SAME)
      for key in ("solar_pillars", "lunar_pillars") for kind in (ItemSequence, LengthSequence)],
    ("target lunar_pillars ItemSequence", ItemSequence, lambda ctx, h: flow(ctx, dict(FLOW_D_TARGET, lunar_pillars=h)),
     SAME),
]


class Abort(BaseException):
    """A caller's own exception outside Exception, as KeyboardInterrupt is."""


INTERRUPTS = [KeyboardInterrupt, SystemExit, GeneratorExit, MemoryError, Abort]


def raised_by(call, context, hook):
    # Anything, Ctrl-C included, is caught here so that it cannot end the run.
    with pytest.raises(BaseException) as caught:
        call(context, hook)
    return caught.value


def check_interrupt(context, interrupt, hook_type, call):
    raised = interrupt("from the hook")
    hook = hook_type(raised)
    caught = raised_by(call, context, hook)
    assert caught is raised, f"{type(caught).__name__}: {caught}"
    # The integer conversion retried through int(), calling __index__ again.
    assert hook.calls == 1


def table(sites, *fields):
    return pytest.mark.parametrize(",".join(fields), [site[1:1 + len(fields)] for site in sites],
                                   ids=[site[0] for site in sites])


INTERRUPT = pytest.mark.parametrize("interrupt", INTERRUPTS, ids=[kind.__name__ for kind in INTERRUPTS])


@INTERRUPT
@table(SITES, "hook_type", "call")
def test_an_interrupt_in_a_conversion_hook_comes_out_as_raised(context, interrupt, hook_type, call):
    check_interrupt(context, interrupt, hook_type, call)


@INTERRUPT
@table(SEQUENCE_SITES, "hook_type", "call")
def test_an_interrupt_from_a_pillar_sequence_still_comes_out_as_raised(context, interrupt, hook_type, call):
    check_interrupt(context, interrupt, hook_type, call)


# A build without NDEBUG names the C++ type; others point to the macro that would.
CAST_ERROR = (r"Unable to cast Python instance of type {} to C\+\+ type "
              r"(?:'\?' \(#define PYBIND11_DETAILED_ERROR_MESSAGES or compile in debug mode for details\)|'[^']+')")


@table(SITES + SEQUENCE_SITES, "hook_type", "call", "refusal")
def test_an_ordinary_error_in_a_conversion_hook_is_refused_as_before(context, hook_type, call, refusal):
    raised = ValueError("from the hook")
    hook = hook_type(raised)
    caught = raised_by(call, context, hook)
    assert hook.calls >= 1  # refused by the hook, not before it was asked
    if refusal == SAME:
        assert caught is raised
    elif refusal in (CAST, CAST_LIST):
        assert type(caught) is RuntimeError
        assert len(caught.args) == 1
        assert re.fullmatch(CAST_ERROR.format(re.escape(repr(list if refusal == CAST_LIST else hook_type))),
                            caught.args[0])
    else:
        assert type(caught) is TypeError
        what = "constructor" if refusal == "__init__()" else "function"
        first_line, *rest = str(caught).splitlines()
        assert first_line == f"{refusal}: incompatible {what} arguments. The following argument types are supported:"
        assert repr(hook) in rest[-1]  # "Invoked with: ...", the hook among the values


class ReprHook(Hook):
    """No int, so the call is refused; its __repr__ is asked for the text."""

    __repr__ = Hook.fire


# A positional argument and a keyword one: the refusal's text quotes both kinds.
REPR_SITES = [
    ("positional", lambda ctx, h: with_gender(ctx, h)),
    ("keyword", lambda ctx, h: create(ctx, chart_mode=h)),
    ("constructor", lambda ctx, h: SplitJulianDate(h)),
]


@INTERRUPT
@pytest.mark.parametrize("call", [site[1] for site in REPR_SITES], ids=[site[0] for site in REPR_SITES])
def test_an_interrupt_while_a_refusal_quotes_the_arguments_comes_out_as_raised(context, interrupt, call):
    check_interrupt(context, interrupt, ReprHook, call)


@pytest.mark.parametrize("call", [site[1] for site in REPR_SITES], ids=[site[0] for site in REPR_SITES])
def test_an_ordinary_error_while_a_refusal_quotes_the_arguments_is_quoted_as_before(context, call):
    caught = raised_by(call, context, ReprHook(ValueError("from the hook")))
    assert type(caught) is TypeError
    assert "<repr raised Error>" in str(caught).splitlines()[-1]
