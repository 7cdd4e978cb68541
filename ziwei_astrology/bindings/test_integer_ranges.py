"""Integer arguments kept in a narrower field: a value beyond that field is
refused exactly as a bad value inside it is, never taken for its low bits."""

import pytest

from conftest import CHARTS, RecordedStatus, clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

A = CHARTS["A"]
# Chart A's facts without the effective month, so the leap-month strategy is
# used at once.
A_DERIVED = {key: value for key, value in A["facts"].items()
             if key not in ("effective_lunar_year", "effective_lunar_month", "lunar_pillars")}
CAST_INPUT = {"year_stem": 0, "year_branch": 0, "month": 1, "day": 1, "hour_branch": 0}
FLOW_TIME = instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME)


def create(ctx, facts=None, gender=None, **options):
    return ctx.create_chart(dict(A["facts"] if facts is None else facts), instant(*A["born"]), clock(*A["born"]),
                            A["gender"] if gender is None else gender, **options)


def flow(ctx, target=None, **options):
    return natal_chart(ctx, "D").set_flow(dict(FLOW_D_TARGET if target is None else target), *FLOW_TIME, **options)


def cast(ctx, method=0, value=None, gender=0, mode=0, bureau=-1):
    return ctx.casting(method, dict(CAST_INPUT) if value is None else value, gender, mode, bureau)


# (argument, call with the value, a bad value inside the field, values beyond it)
CASES = [
    ("create_chart gender", lambda ctx, v: create(ctx, gender=v), 2, [256, 257, -255, 2 ** 31 - 1]),
    ("create_chart leap_month_strategy", lambda ctx, v: create(ctx, A_DERIVED, leap_month_strategy=v), 3,
     [256, 257, 258, -254]),
    ("create_chart chart_mode", lambda ctx, v: create(ctx, chart_mode=v), 3, [256, 257, 258, -255]),
    ("create_chart wu_hu_dun_boundary", lambda ctx, v: create(ctx, wu_hu_dun_boundary=v), 2, [256, 257]),
    ("create_chart sihua_boundary", lambda ctx, v: create(ctx, sihua_boundary=v), 2, [256, 257]),
    ("create_chart body_master_boundary", lambda ctx, v: create(ctx, body_master_boundary=v), 2, [256, 257]),
    ("set_flow boundary", lambda ctx, v: flow(ctx, boundary=v), 2, [256, 257]),
    ("set_flow childhood_strategy", lambda ctx, v: flow(ctx, childhood_strategy=v), 2, [256, 257]),
    ("set_flow flow_month_palace_strategy", lambda ctx, v: flow(ctx, flow_month_palace_strategy=v), 2,
     [256, 257]),
    ("set_flow deepest_level", lambda ctx, v: flow(ctx, deepest_level=v), 5, [256, 260]),
    ("set_flow lunar_month_building_branch",
     lambda ctx, v: flow(ctx, dict(FLOW_D_TARGET, lunar_month_building_branch=v)), 12, [256, 261]),
    ("set_flow solar_day_from_previous_jie",
     lambda ctx, v: flow(ctx, dict(FLOW_D_TARGET, solar_day_from_previous_jie=v), boundary=0), 34, [257, 290]),
    ("truncate_flow", lambda ctx, v: natal_chart(ctx, "D").truncate_flow(v), 5, [256, 261]),
    ("flow_star_position level", lambda ctx, v: natal_chart(ctx, "D").flow_star_position(v, 0), 5,
     [256, 2 ** 31 - 1]),
    ("has_transform mark", lambda ctx, v: natal_chart(ctx, "A").has_transform(0, v), 12, [256, 268]),
    ("modify year_stem", lambda ctx, v: natal_chart(ctx, "A").modify({"year_stem": v}), 10, [256, 258]),
    ("modify year_branch", lambda ctx, v: natal_chart(ctx, "A").modify({"year_branch": v}), 12, [256, 260]),
    ("modify month", lambda ctx, v: natal_chart(ctx, "A").modify({"month": v}), 13, [257, 261]),
    ("modify day", lambda ctx, v: natal_chart(ctx, "A").modify({"day": v}), 31, [257, 286]),
    ("modify hour_branch", lambda ctx, v: natal_chart(ctx, "A").modify({"hour_branch": v}), 12, [256, 262]),
    ("modify update_bureau", lambda ctx, v: natal_chart(ctx, "A").modify({"update_bureau": v}), 2, [256, 257]),
    ("casting modify update_bureau", lambda ctx, v: cast(ctx).modify({"update_bureau": v}), 2, [256, 257]),
    ("casting modify day", lambda ctx, v: cast(ctx).modify({"day": v}), 31, [257, 70000]),
    ("casting method", lambda ctx, v: cast(ctx, method=v), 4, [256, 257]),
    ("casting gender", lambda ctx, v: cast(ctx, gender=v), 2, [256, 257]),
    ("casting chart mode", lambda ctx, v: cast(ctx, mode=v), 3, [256, 258]),
    ("casting bureau", lambda ctx, v: cast(ctx, bureau=v), 5, [256, 258]),
    ("casting input year_stem", lambda ctx, v: cast(ctx, value=dict(CAST_INPUT, year_stem=v)), 10, [256, 258]),
    ("casting input day", lambda ctx, v: cast(ctx, value=dict(CAST_INPUT, day=v)), 31, [257]),
    ("casting input hour_branch", lambda ctx, v: cast(ctx, value=dict(CAST_INPUT, hour_branch=v)), 12, [256]),
    ("casting palace_stars", lambda ctx, v: cast(ctx).palace_stars(v), 12, [256, 268]),
]


def outcome(call):
    """The exception a call raises, by type and arguments; a call that
    succeeds gives "ok"."""
    try:
        call()
    except Exception as error:  # noqa: BLE001 - compared, not handled
        return type(error), error.args
    return "ok"


@pytest.mark.parametrize("call,bad,beyond", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_a_value_beyond_the_field_is_refused_like_a_bad_one_inside(context, raised_statuses, call, bad, beyond):
    expected = outcome(lambda: call(context, bad))
    assert expected != "ok"
    for value in beyond:
        assert outcome(lambda: call(context, value)) == expected, value


def test_status_refusals_of_wide_values_name_the_failing_step(context, raised_statuses):
    # Before, gender 257 was charted as 1 and chart_mode 256 as 0.
    for call in (lambda: create(context, gender=257), lambda: create(context, chart_mode=256)):
        with pytest.raises(RecordedStatus):
            call()
    assert [args[:2] for args, _ in raised_statuses] == [("ZiweiContext.create_chart", -1),
                                                        ("ZiweiContext.compute_anchors", -1)]


def test_wide_rat_hour_mode_splits_the_rat_hour_like_any_non_zero_mode(context):
    # rat_hour_mode is kept whole, so 256 is a non-zero mode and not 0.
    zi = dict(FLOW_D_TARGET, solar_pillars=FLOW_D_TARGET["solar_pillars"][:3] + [0x60])
    moment = FLOW_D_TARGET_TIME[:3] + (23, 30)
    chart = natal_chart(context, "D")
    segments = {mode: chart.set_flow(dict(zi), instant(*moment), clock(*moment), rat_hour_mode=mode)
                ["target_rat_hour_segment"] for mode in (0, 1, 256)}
    assert segments == {0: 1, 1: 3, 256: 3}
