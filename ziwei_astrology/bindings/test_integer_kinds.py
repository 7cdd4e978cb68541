"""Integer arguments and dictionary values of both kinds, signed (a year, a
day number, a gender) and unsigned (a month, a lunar day, a star id), take a
value by one rule: a value whose type has __index__ is converted by it alone,
once; int() is tried only on a value whose type has none; a value outside the
field is refused. An unsigned one asked int(), which prefers __int__: a month
took what __int__ gave over __index__, and a failing __index__ was rescued by
__int__ where a year refused the same value."""

import collections
import operator

import pytest

from conftest import NATAL_STAR_COUNT, CalendarDateTime, SplitJulianDate, natal_chart
from reference_charts import FLOW_D_TARGET
from test_hook_calls import IndexAndInt, IntOnly
from test_integer_ranges import A_DERIVED
from test_interrupts import CAST_INPUT, A, cast, create, flow, with_gender

INT64 = (-2 ** 63, 2 ** 63 - 1)
INT32 = (-2 ** 31, 2 ** 31 - 1)
UINT8 = (0, 2 ** 8 - 1)
UINT16 = (0, 2 ** 16 - 1)
UINT32 = (0, 2 ** 32 - 1)


def chart_shown(chart):
    return chart.summary(), chart.anchors(), [chart.star_position(i) for i in range(NATAL_STAR_COUNT)]


def time_shown(value):
    return value.year, value.month, value.day, value.hour, value.minute


def same(result):
    return result


# A site converts its value into a C++ field of the (lowest, highest) `field`;
# `a` and `b` are two values it takes and tells apart.
Site = collections.namedtuple("Site", "name field call shown a b", defaults=(4, 6))

SIGNED = [
    Site("SplitJulianDate day", INT64, lambda ctx, v: SplitJulianDate(v, 0.25), lambda r: (r.day, r.fraction)),
    Site("CalendarDateTime year", INT32, lambda ctx, v: CalendarDateTime(v, 10), time_shown),
    Site("create_chart gender", INT32, with_gender, chart_shown, 1, 0),
    Site("facts lunar_year", INT32, lambda ctx, v: create(ctx, dict(A_DERIVED, lunar_year=v)), chart_shown),
    Site("casting input day", INT32, lambda ctx, v: cast(ctx, value=dict(CAST_INPUT, day=v)),
         lambda r: r.summary()),
    Site("casting modify day", INT32, lambda ctx, v: cast(ctx).modify({"day": v}), lambda r: r.summary()),
]

UNSIGNED = [
    *[Site(f"CalendarDateTime {field}", UINT8,
           lambda ctx, v, field=field: CalendarDateTime(1976, **{"month": 10, field: v}), time_shown)
      for field in ("month", "day", "hour", "minute")],
    Site("facts lunar_month", UINT8, lambda ctx, v: create(ctx, dict(A_DERIVED, lunar_month=v)), chart_shown),
    Site("facts lunar_day", UINT8, lambda ctx, v: create(ctx, dict(A_DERIVED, lunar_day=v)), chart_shown),
    Site("facts effective_lunar_month", UINT8, lambda ctx, v: create(ctx, dict(A, effective_lunar_month=v)),
         chart_shown),
    Site("facts solar_pillars item", UINT8,
         lambda ctx, v: create(ctx, dict(A_DERIVED, solar_pillars=A["solar_pillars"][:3] + [v])), chart_shown),
    Site("target lunar_month_sequence", UINT8, lambda ctx, v: flow(ctx, dict(FLOW_D_TARGET, lunar_month_sequence=v)),
         same),
    Site("target lunar_month_name", UINT8, lambda ctx, v: flow(ctx, dict(FLOW_D_TARGET, lunar_month_name=v)), same),
    Site("target solar_day_from_previous_jie", UINT16,
         lambda ctx, v: flow(ctx, dict(FLOW_D_TARGET, solar_day_from_previous_jie=v), boundary=0), same),
    Site("star_metadata", UINT16, lambda ctx, v: ctx.star_metadata(v), same),
    Site("star_position", UINT16, lambda ctx, v: natal_chart(ctx, "A").star_position(v), same),
    Site("palace_stars", UINT8, lambda ctx, v: natal_chart(ctx, "A").palace_stars(v), same),
    Site("casting number", UINT32, lambda ctx, v: cast(ctx, method=1, value=v), lambda r: r.summary()),
]

SITES = SIGNED + UNSIGNED
SITE = pytest.mark.parametrize("site", SITES, ids=[f"{'unsigned' if s in UNSIGNED else 'signed'} {s.name}"
                                                   for s in SITES])


class IndexOnly:
    """__index__ alone, counted."""

    def __init__(self, value):
        self.value, self.calls = value, 0

    def __index__(self):
        self.calls += 1
        return self.value


class IndexNotInt(IndexOnly):
    """__index__ and __int__ that give different values; both counted."""

    def __init__(self, value, int_value):
        super().__init__(value)
        self.int_value = int_value

    def __int__(self):
        self.calls += 1
        return self.int_value


class OwnValue(int):
    """An int whose hooks give other values: it converts as the int it is."""

    calls = 0

    def __index__(self):
        self.calls += 1
        return int.__int__(self) + 1

    def __int__(self):
        self.calls += 1
        return int.__int__(self) + 2


# How a value converts: as operator.index gives it, as int() gives it (a
# value with no __index__), or refused as the site refuses what it cannot
# read.
INDEX, INT, REFUSED = "operator.index", "int()", "refused"

# (value, made for a site, how it converts at every site, hook calls)
ROWS = [
    ("int", lambda s: s.a, INDEX, 0),
    ("int subclass", lambda s: OwnValue(s.a), INDEX, 0),
    ("bool", lambda s: True, INDEX, 0),
    ("__index__ alone", lambda s: IndexOnly(s.a), INDEX, 1),
    ("__int__ alone", lambda s: IntOnly(s.a), INT, 1),
    ("__index__ and __int__ differing", lambda s: IndexNotInt(s.a, s.b), INDEX, 1),
    ("failing __index__ and a working __int__", lambda s: IndexAndInt(ValueError("from the hook")), REFUSED, 1),
    ("below the field", lambda s: s.field[0] - 1, REFUSED, 0),
    ("below the field by __index__", lambda s: IndexOnly(s.field[0] - 1), REFUSED, 1),
    ("below the field by __int__", lambda s: IntOnly(s.field[0] - 1), REFUSED, 1),
    ("beyond the field", lambda s: s.field[1] + 1, REFUSED, 0),
    ("beyond the field by __index__", lambda s: IndexOnly(s.field[1] + 1), REFUSED, 1),
    ("beyond the field by __int__", lambda s: IntOnly(s.field[1] + 1), REFUSED, 1),
]


def outcome(context, site, value):
    """What a call shows of the value it took, or the type of its refusal."""
    try:
        result = site.call(context, value)
    except Exception as error:  # noqa: BLE001 - compared, not handled
        return "refused", type(error)
    return "took", site.shown(result)


def expected(context, site, how, make):
    # Worked out on a value of its own, so that the one called keeps its count.
    if how == REFUSED:
        return outcome(context, site, object())
    convert = operator.index if how == INDEX else int
    return outcome(context, site, convert(make(site)))


@SITE
def test_each_site_tells_its_two_values_apart(context, site):
    # Else the rows below could not tell __index__ from __int__ there.
    a, b = outcome(context, site, site.a), outcome(context, site, site.b)
    assert a[0] == b[0] == "took"
    assert a != b


@pytest.mark.parametrize("make,how,calls", [row[1:] for row in ROWS], ids=[row[0] for row in ROWS])
@SITE
def test_a_value_converts_alike_at_signed_and_unsigned_sites(context, site, make, how, calls):
    value = make(site)
    assert outcome(context, site, value) == expected(context, site, how, make)
    assert getattr(value, "calls", 0) == calls
