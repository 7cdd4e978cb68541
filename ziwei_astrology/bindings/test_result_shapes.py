"""The dictionaries and lists the charts return: every key in its order and
the exact type of every value (a bool is not an int, None is not 0)."""

import pytest

from conftest import clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME


def shape(value):
    if isinstance(value, dict):
        return {key: shape(item) for key, item in value.items()}
    if isinstance(value, list):
        return [shape(item) for item in value]
    return type(value)


INPUT = {"year_stem": int, "year_branch": int, "month": int, "day": int, "hour_branch": int}
NO_OVERRIDES = dict.fromkeys(["year_stem", "year_branch", "month", "day", "hour_branch", "update_bureau"],
                             type(None))
# After modify({"year_stem": 1, "day": 5, "update_bureau": ...}).
SOME_OVERRIDES = dict(NO_OVERRIDES, year_stem=int, day=int, update_bureau=bool)
TRANSFORMS = {"lu": int, "quan": int, "ke": int, "ji": int}
TWELVE = [int] * 12

NATAL_SUMMARY = {"gender": int, "bureau": int, "body_palace": int, "life_master": int, "body_master": int,
                 "transforms": TRANSFORMS, "palace_stems": TWELVE}
FLOW = {
    "effective_birth_year": int, "effective_target_year": int, "target_month": int, "target_effective_month": int,
    "target_month_sequence": int, "target_month_name": int, "target_palace_month_index": int,
    "target_month_building_branch": int, "target_day": int, "target_hour_index": int,
    "target_rat_hour_segment": int, "target_month_is_leap": bool,
    "decade": {"index": int, "start_age": int, "end_age": int, "start_year": int, "end_year": int,
               "is_childhood": bool, "life_palace": int},
    "small_limit": {"virtual_age": int, "stem": int, "branch": int},
}
LAYER = {"level": int, "life_palace": int, "coordinate_stem": int, "coordinate_branch": int,
         "transforms": TRANSFORMS}


def casting_summary(overrides, index):
    return {"input": INPUT, "original_input": INPUT, "overrides": overrides, "index": index, "number": str,
            "method": int, "gender": int, "chart_mode": int, "bureau": int, "original_bureau": int,
            "body_palace": int, "ziwei": int, "tianfu": int, "life_master": int, "body_master": int,
            "year_transform_stem": int, "transforms": TRANSFORMS, "update_bureau": bool, "life_palace_shift": int,
            "palace_branches": TWELVE, "palace_stems": TWELVE}


def test_natal_results(context):
    chart = natal_chart(context, "A")
    assert shape(chart.summary()) == NATAL_SUMMARY
    assert shape(chart.placement()) == {"input": INPUT, "overrides": NO_OVERRIDES, "life_palace_shift": int}
    edited = chart.modify({"year_stem": 1, "day": 5, "update_bureau": True})
    assert shape(edited.placement()) == {"input": INPUT, "overrides": SOME_OVERRIDES, "life_palace_shift": int}
    omitted = edited.omitted_placements()
    assert omitted
    assert all(shape(item) == {"star_id": int, "missing_inputs": [int] * len(item["missing_inputs"])}
               for item in omitted)
    stars = chart.palace_stars(0)
    assert stars and shape(stars) == [int] * len(stars)


def test_flow_results(context):
    chart = natal_chart(context, "D")
    assert shape(chart.set_flow(dict(FLOW_D_TARGET), instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME))) == FLOW
    for level in range(chart.flow_layer_count):
        assert shape(chart.flow_layer_summary(level)) == LAYER
    stars = [star for branch in range(12) for star in chart.flow_palace_stars(4, branch)]
    assert stars and shape(stars) == [int] * len(stars)


@pytest.mark.parametrize("method,source,index", [
    (0, {"year_stem": 0, "year_branch": 0, "month": 1, "day": 1, "hour_branch": 0}, type(None)),
    (1, 12345, int),
    (2, "012345", int),
])
def test_casting_results(context, method, source, index):
    cast = context.casting(method, source, 1, 0, -1)
    assert shape(cast.summary()) == casting_summary(NO_OVERRIDES, index)
    edited = cast.modify({"year_stem": 1, "day": 3, "update_bureau": False})
    assert shape(edited.summary()) == casting_summary(SOME_OVERRIDES, index)
    omitted = edited.omitted_placements()
    assert omitted
    assert all(shape(item) == {"star_id": int, "missing_inputs": [int] * len(item["missing_inputs"])}
               for item in omitted)
    stars = cast.palace_stars(0)
    assert shape(stars) == [int] * len(stars)
