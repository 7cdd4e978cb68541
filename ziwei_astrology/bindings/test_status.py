"""Failed engine statuses reach Python through quaven.errors._raise_for_status
with the operation's label and the status's name, message and category."""

import sys

import pytest

import quaven.errors
from conftest import CHARTS, RecordedStatus, clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET

INVALID = ("QUAVEN_ERROR_INVALID_ARGUMENT", "invalid argument", 1)


def flow_target():
    return dict(FLOW_D_TARGET, lunar_month_building_branch=None)


def later():
    return instant(2033, 5, 24, 10), clock(2033, 5, 24, 10)


# Calls that fail inside the engine, with the label they are raised under.
FAILING_CALLS = [
    ("ZiweiContext.casting", lambda ctx: ctx.casting(1, 259200, 0, 0, -1)),
    ("ZiweiContext.casting", lambda ctx: ctx.casting(2, "4x2", 0, 0, -1)),
    ("ZiweiContext.casting", lambda ctx: ctx.casting(0, dict(year_stem=10, year_branch=0, month=1, day=1,
                                                             hour_branch=0), 0, 0, -1)),
    ("ZiweiContext.compute_anchors", lambda ctx: natal_chart(ctx, "A", chart_mode=3)),
    ("ZiweiContext.compute_anchors", lambda ctx: natal_chart(ctx, "A", sihua_boundary=2)),
    ("ZiweiContext.create_chart", lambda ctx: ctx.create_chart(dict(CHARTS["A"]["facts"]), instant(1976, 10, 21),
                                                               clock(1976, 10, 21), 2)),
    ("Ziwei resolve effective lunar month",
     lambda ctx: natal_chart(ctx, "A", dict(CHARTS["A"]["facts"], effective_lunar_year=None,
                                            effective_lunar_month=None), leap_month_strategy=3)),
    ("ZiweiChart.modify", lambda ctx: natal_chart(ctx, "A").modify({"month": 13})),
    ("ZiweiChart.modify", lambda ctx: natal_chart(ctx, "A").modify({"update_bureau": 2})),
    ("CastingChart.modify", lambda ctx: ctx.casting(1, 42, 0, 0, -1).modify({"day": 31})),
    ("Ziwei monthly flow", lambda ctx: natal_chart(ctx, "D").set_flow(dict(flow_target(), lunar_month_sequence=0),
                                                                      *later())),
    ("Ziwei daily flow", lambda ctx: natal_chart(ctx, "D").set_flow(dict(flow_target(), solar_day_from_previous_jie=0),
                                                                    *later(), boundary=0)),
]


@pytest.mark.parametrize("label,call", FAILING_CALLS)
def test_failing_engine_calls_hand_their_label_and_status_to_the_raiser(context, raised_statuses, label, call):
    with pytest.raises(RecordedStatus) as raised:
        call(context)
    assert raised_statuses == [((label, -1) + INVALID, {})]
    args = raised.value.args
    assert [type(a) for a in args] == [str, int, str, str, int]


def test_the_stand_in_raiser_raises_by_category(context):
    with pytest.raises(quaven.errors.QuavenGeneralError) as raised:
        context.casting(1, 259200, 0, 0, -1)
    error = raised.value
    assert (error.context, error.code, error.name, error.message, error.category) == ("ZiweiContext.casting", -1) + INVALID


def test_a_raiser_that_returns_becomes_runtime_error(context, monkeypatch):
    monkeypatch.setattr(quaven.errors, "_raise_for_status", lambda *args: None)
    for _, call in FAILING_CALLS:
        with pytest.raises(RuntimeError, match="^native status raiser returned without throwing$"):
            call(context)


def test_a_missing_raiser_raises_its_lookup_error(context, monkeypatch):
    monkeypatch.delattr(quaven.errors, "_raise_for_status")
    with pytest.raises(AttributeError):
        context.casting(1, 259200, 0, 0, -1)


def test_success_does_not_import_the_error_module(context, monkeypatch):
    # A None entry makes every import of quaven.errors fail.
    monkeypatch.setitem(sys.modules, "quaven.errors", None)
    chart = natal_chart(context, "A")
    assert chart.modify({"day": 3}).placement()["input"]["day"] == 3
    with pytest.raises(ImportError):
        chart.modify({"day": 31})
