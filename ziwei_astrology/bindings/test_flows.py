"""set_flow, truncate_flow and the flow layer accessors of NativeZiweiChart."""

import math

import pytest

import quaven.errors
from conftest import CHARTS, clock, instant, natal_chart
from reference_charts import (FLOW_D_DECADE_INDEX, FLOW_D_LAYERS, FLOW_D_SMALL_LIMIT_BRANCH, FLOW_D_TARGET,
                              FLOW_D_TARGET_TIME)
from quaven._native import SplitJulianDate

INVALID_REQUEST = "invalid Ziwei flow request"


def target_times(hour=None):
    moment = FLOW_D_TARGET_TIME if hour is None else FLOW_D_TARGET_TIME[:3] + (hour, 0)
    return instant(*moment), clock(*moment)


def by_sequence():
    """The target of chart D's flow without a building branch."""
    return dict(FLOW_D_TARGET, lunar_month_building_branch=None)


def solar_target(**changes):
    return dict(FLOW_D_TARGET, **changes)


@pytest.fixture
def chart_d(context):
    return natal_chart(context, "D")


def test_reference_flow_of_chart_d(chart_d, star_id):
    result = chart_d.set_flow(dict(FLOW_D_TARGET), *target_times(), boundary=1, childhood_strategy=0,
                              flow_month_palace_strategy=1)
    assert result == {
        "effective_birth_year": 1991, "effective_target_year": 2033,
        "target_month": 4, "target_effective_month": 4, "target_month_sequence": 4, "target_month_name": 4,
        "target_palace_month_index": 4, "target_month_building_branch": 5, "target_day": 26,
        "target_hour_index": 5, "target_rat_hour_segment": 0, "target_month_is_leap": False,
        "decade": {"index": FLOW_D_DECADE_INDEX, "start_age": 43, "end_age": 52, "start_year": 2033,
                   "end_year": 2042, "is_childhood": False, "life_palace": 6},
        "small_limit": {"virtual_age": 43, "stem": 1, "branch": FLOW_D_SMALL_LIMIT_BRANCH},
    }
    assert list(result)[:3] == ["effective_birth_year", "effective_target_year", "target_month"]
    assert list(result)[-2:] == ["decade", "small_limit"]
    assert chart_d.flow_layer_count == 5
    flow_stars = {key[len("liu_"):]: star for key, star in star_id.items() if key.startswith("liu_")}
    assert len(flow_stars) == 35
    stems = {0: ("lianzhen", "pojun", "wuqu", "taiyang"), 9: ("pojun", "jumen", "taiyin", "tanlang"),
             3: ("taiyin", "tiantong", "tianji", "jumen"), 1: ("tianji", "tianliang", "ziwei", "taiyin"),
             7: ("jumen", "taiyang", "wenqu", "wenchang")}
    for level, (name, stem, branch, stars) in enumerate(FLOW_D_LAYERS):
        summary = chart_d.flow_layer_summary(level)
        assert summary == {"level": level, "life_palace": branch, "coordinate_stem": stem,
                           "coordinate_branch": branch,
                           "transforms": dict(zip(("lu", "quan", "ke", "ji"), (star_id[k] for k in stems[stem])))}
        expected = {key: b for b, keys in enumerate(stars) for key in keys.split()}
        for key, star in flow_stars.items():
            assert chart_d.flow_star_position(level, star) == expected[key], (name, key)
        assert chart_d.flow_star_position(level, star_id["ziwei"]) == -1
        assert chart_d.flow_star_position(level, 65535) == -1
        for b in range(12):
            assert chart_d.flow_palace_stars(level, b) == sorted(flow_stars[k] for k in stars[b].split())


@pytest.mark.parametrize("options", [
    dict(boundary=2), dict(boundary=-1), dict(childhood_strategy=-1), dict(childhood_strategy=2),
    dict(flow_month_palace_strategy=2), dict(deepest_level=5), dict(deepest_level=-1),
])
def test_bad_request_options_are_refused_before_the_facts_are_read(chart_d, options):
    with pytest.raises(ValueError, match=f"^{INVALID_REQUEST}$"):
        chart_d.set_flow({}, *target_times(), **options)


def test_target_instant_against_the_birth_instant(chart_d):
    birth = instant(*CHARTS["D"]["born"])
    virtual = clock(*FLOW_D_TARGET_TIME)
    for day, fraction in ((birth.day, birth.fraction), (birth.day, math.nan), (birth.day + 1, 0.0)):
        chart_d.set_flow(by_sequence(), SplitJulianDate(day, fraction), virtual)
    for day, fraction in ((birth.day, birth.fraction - 0.01), (birth.day - 1, 0.99)):
        with pytest.raises(ValueError, match=f"^{INVALID_REQUEST}$"):
            chart_d.set_flow(by_sequence(), SplitJulianDate(day, fraction), virtual)


def test_sequence_past_the_last_month_is_the_leap_twelfth(chart_d):
    result = chart_d.set_flow(dict(by_sequence(), lunar_month_sequence=14), *target_times())
    assert (result["target_month"], result["target_month_sequence"], result["target_month_is_leap"]) == (12, 13, True)
    assert result["target_month_building_branch"] == 2


@pytest.mark.parametrize("sequence,branch", [(1, 2), (4, 5), (11, 0), (12, 1), (13, 2)])
def test_building_branch_from_the_sequence(chart_d, sequence, branch):
    result = chart_d.set_flow(dict(by_sequence(), lunar_month_sequence=sequence), *target_times())
    assert result["target_month_building_branch"] == branch
    # The by-sequence form places the month by its sequence.
    assert result["target_palace_month_index"] == sequence


def test_given_building_branch_and_the_palace_strategy(chart_d):
    facts = dict(FLOW_D_TARGET, lunar_month_sequence=5, lunar_month_building_branch=5)
    by_month = chart_d.set_flow(dict(facts), *target_times(), flow_month_palace_strategy=1)
    by_seq = chart_d.set_flow(dict(facts), *target_times(), flow_month_palace_strategy=0)
    assert (by_month["target_palace_month_index"], by_month["target_effective_month"]) == (4, 4)
    assert by_seq["target_palace_month_index"] == 5


@pytest.mark.parametrize("branch", [12, -1])
def test_building_branch_out_of_range(chart_d, branch):
    with pytest.raises(ValueError, match="^lunar_month_building_branch must be from 0 through 11$"):
        chart_d.set_flow(dict(FLOW_D_TARGET, lunar_month_building_branch=branch), *target_times())


def test_lunar_boundary_needs_the_month_sequence(chart_d):
    facts = by_sequence()
    del facts["lunar_month_sequence"]
    with pytest.raises(KeyError):
        chart_d.set_flow(facts, *target_times())


def test_solar_boundary(chart_d):
    facts = solar_target(lunar_month_building_branch=99)
    del facts["lunar_month_sequence"]
    result = chart_d.set_flow(facts, *target_times(), boundary=0)
    # Target solar month yi si (branch 5), solar day 20.
    assert (result["target_month"], result["target_month_sequence"], result["target_month_building_branch"],
            result["target_month_name"], result["target_day"]) == (4, 4, 5, 0, 20)
    assert (result["effective_birth_year"], result["effective_target_year"]) == (1991, 2033)
    assert chart_d.flow_layer_count == 5


@pytest.mark.parametrize("month_pillar,month", [(0x22, 1), (0x91, 12), (0x80, 11)])
def test_solar_month_from_its_branch(chart_d, month_pillar, month):
    pillars = list(FLOW_D_TARGET["solar_pillars"])
    pillars[1] = month_pillar
    result = chart_d.set_flow(solar_target(solar_pillars=pillars), *target_times(), boundary=0)
    assert (result["target_month"], result["target_month_building_branch"]) == (month, month_pillar & 15)


@pytest.mark.parametrize("day", [1, 33])
def test_solar_days_accepted(chart_d, day):
    result = chart_d.set_flow(solar_target(solar_day_from_previous_jie=day), *target_times(), boundary=0)
    assert result["target_day"] == day


@pytest.mark.parametrize("day", [34, 255, 257, 290, 65535])
def test_solar_days_refused(chart_d, day):
    # 257 and 290 would read as 1 and 34 if only their low byte counted.
    with pytest.raises(RuntimeError, match="^Ziwei solar flow day exceeds 32 days$"):
        chart_d.set_flow(solar_target(solar_day_from_previous_jie=day), *target_times(), boundary=0)


@pytest.mark.parametrize("year_pillar,year", [(0x04, 2024), (0x93, 2023), (0x82, None)])
def test_solar_year_from_the_year_pillar(context, year_pillar, year):
    chart = natal_chart(context, "D")
    pillars = [year_pillar] + list(FLOW_D_TARGET["solar_pillars"][1:])
    moment = instant(2024, 1, 20), clock(2024, 1, 20)
    if year is None:
        with pytest.raises(RuntimeError, match="^Ziwei solar year does not match its year pillar$"):
            chart.set_flow(solar_target(solar_pillars=pillars), *moment, boundary=0)
    else:
        assert chart.set_flow(solar_target(solar_pillars=pillars), *moment, boundary=0)["effective_target_year"] == year


def zi_hour_target():
    pillars = list(FLOW_D_TARGET["solar_pillars"])
    pillars[3] = 0x60  # geng zi
    return dict(by_sequence(), solar_pillars=pillars)


@pytest.mark.parametrize("mode,hour,segment", [(0, 23, 1), (0, 0, 1), (1, 23, 3), (7, 23, 3), (7, 0, 2),
                                               (-1, 22, 2)])
def test_rat_hour_segment(chart_d, mode, hour, segment):
    result = chart_d.set_flow(zi_hour_target(), *target_times(hour), rat_hour_mode=mode)
    assert (result["target_hour_index"], result["target_rat_hour_segment"]) == (0, segment)


def test_no_rat_segment_outside_the_zi_hour(chart_d):
    assert chart_d.set_flow(by_sequence(), *target_times(23), rat_hour_mode=7)["target_rat_hour_segment"] == 0


def test_target_year_before_the_birth_year(chart_d):
    with pytest.raises(ValueError, match="^flow target is before the Ziwei birth year$"):
        chart_d.set_flow(dict(by_sequence(), effective_lunar_year=1990), *target_times())


def test_target_in_the_birth_year_is_virtual_age_one(chart_d):
    result = chart_d.set_flow(dict(by_sequence(), effective_lunar_year=1991), *target_times())
    assert result["small_limit"]["virtual_age"] == 1
    assert result["decade"]["is_childhood"] is True and result["decade"]["index"] == 0


def test_deepest_level_sets_the_layer_count(chart_d):
    result = chart_d.set_flow(by_sequence(), *target_times(), deepest_level=0)
    assert chart_d.flow_layer_count == 1
    assert set(result) >= {"decade", "small_limit", "target_day", "target_hour_index"}
    chart_d.set_flow(by_sequence(), *target_times(), deepest_level=4)
    chart_d.set_flow(by_sequence(), *target_times(), deepest_level=1)
    assert chart_d.flow_layer_count == 2
    assert [chart_d.flow_layer_summary(i)["level"] for i in range(2)] == [0, 1]


def test_failed_flow_keeps_the_layers(chart_d):
    chart_d.set_flow(by_sequence(), *target_times())
    before = [chart_d.flow_layer_summary(i) for i in range(5)]
    with pytest.raises(quaven.errors.QuavenGeneralError, match="^Ziwei daily flow: "):
        chart_d.set_flow(solar_target(solar_day_from_previous_jie=0), *target_times(), boundary=0)
    with pytest.raises(ValueError):
        chart_d.set_flow(dict(by_sequence(), effective_lunar_year=1990), *target_times())
    assert [chart_d.flow_layer_summary(i) for i in range(chart_d.flow_layer_count)] == before


def test_edits_return_charts_without_layers(chart_d):
    chart_d.set_flow(by_sequence(), *target_times())
    for edited in (chart_d.modify({"day": 3}), chart_d.shift_life_palace(1), chart_d.reset()):
        assert edited.flow_layer_count == 0
    assert chart_d.flow_layer_count == 5


def test_truncate_flow(chart_d):
    chart_d.set_flow(by_sequence(), *target_times())
    assert chart_d.truncate_flow(2) is None
    assert chart_d.flow_layer_count == 2
    chart_d.truncate_flow(3)
    assert chart_d.flow_layer_count == 2
    chart_d.truncate_flow(0)
    assert chart_d.flow_layer_count == 0
    for level in (5, -1):
        with pytest.raises(ValueError, match="^first_removed_level must be a ZiweiFlowLevel$"):
            chart_d.truncate_flow(level)


def test_accessors_of_missing_layers(chart_d):
    chart_d.set_flow(by_sequence(), *target_times(), deepest_level=1)
    for call in (lambda: chart_d.flow_star_position(-1, 0), lambda: chart_d.flow_star_position(2, 0),
                 lambda: chart_d.flow_layer_summary(2), lambda: chart_d.flow_palace_stars(2, 12),
                 lambda: chart_d.flow_palace_stars(-1, 0)):
        with pytest.raises(IndexError, match="^flow layer is not present$"):
            call()
    with pytest.raises(ValueError, match="^branch must be from 0 through 11$"):
        chart_d.flow_palace_stars(1, 12)
