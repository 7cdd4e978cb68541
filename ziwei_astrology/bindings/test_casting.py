"""NativeZiweiContext.casting and NativeCastingChart."""

import pytest

import quaven.errors
from conftest import NATAL_STAR_COUNT, RecordedStatus, natal_chart

CHART_A_INPUT = {"year_stem": 2, "year_branch": 4, "month": 9, "day": 28, "hour_branch": 6}
FIRST_INPUT = {"year_stem": 0, "year_branch": 0, "month": 1, "day": 1, "hour_branch": 0}
NO_OVERRIDES = dict.fromkeys(("year_stem", "year_branch", "month", "day", "hour_branch", "update_bureau"))
SUMMARY_KEYS = ["input", "original_input", "overrides", "index", "number", "method", "gender", "chart_mode",
                "bureau", "original_bureau", "body_palace", "ziwei", "tianfu", "life_master", "body_master",
                "year_transform_stem", "transforms", "update_bureau", "life_palace_shift", "palace_branches",
                "palace_stems"]


def casting_number(year_stem, year_branch, month, day, hour_branch):
    sexagenary = (6 * year_stem - 5 * year_branch) % 60
    return ((sexagenary * 12 + month - 1) * 30 + day - 1) * 12 + hour_branch


def positions(chart, count=NATAL_STAR_COUNT):
    return [chart.star_position(star) for star in range(count)]


@pytest.mark.parametrize("method,gender,mode,bureau", [
    (0, 2, 0, -1), (0, -1, 0, -1), (0, 0, 3, -1), (0, 0, -1, -1), (0, 0, 0, 5), (0, 0, 0, -2),
    (1, 0, 0, 2), (2, 0, 0, 0), (3, 0, 0, 4), (4, 0, 0, 1),
])
def test_bad_casting_options(context, method, gender, mode, bureau):
    with pytest.raises(ValueError, match="^invalid casting options$"):
        context.casting(method, {}, gender, mode, bureau)


@pytest.mark.parametrize("method", [4, -1, 2 ** 31 - 1])
def test_bad_casting_method(context, method):
    with pytest.raises(ValueError, match="^invalid casting method$"):
        context.casting(method, {}, 0, 0, -1)


@pytest.mark.parametrize("method,value,error", [
    (0, {}, KeyError),
    (0, dict(FIRST_INPUT, day="1"), RuntimeError),
    (0, 5, TypeError),
    (0, ["ab", "c"], ValueError),
    (1, -1, RuntimeError),
    (1, 2 ** 32, RuntimeError),
    (1, "42", RuntimeError),
    (2, 42, RuntimeError),
    (2, None, RuntimeError),
])
def test_inputs_that_do_not_convert(context, method, value, error):
    with pytest.raises(error):
        context.casting(method, value, 0, 0, -1)


def test_missing_input_key_is_named(context):
    with pytest.raises(KeyError) as raised:
        context.casting(0, {"month": 1}, 0, 0, -1)
    assert raised.value.args == ("year_stem",)


def test_cast_from_pillar_input(context):
    summary = context.casting(0, FIRST_INPUT, 0, 0, -1).summary()
    assert list(summary) == SUMMARY_KEYS
    assert (summary["index"], summary["number"], summary["method"]) == (None, "", 0)
    assert summary["input"] == summary["original_input"] == FIRST_INPUT
    assert summary["overrides"] == NO_OVERRIDES
    assert summary["update_bureau"] is False and summary["life_palace_shift"] == 0
    assert len(summary["palace_branches"]) == len(summary["palace_stems"]) == 12


def test_pillar_input_may_be_a_list_of_pairs(context):
    chart = context.casting(0, list(CHART_A_INPUT.items()), 0, 0, -1)
    assert chart.summary()["input"] == CHART_A_INPUT


class Int(int):
    pass


class Input(dict):
    """Answers every subscription itself: a subclass is read through its
    own methods."""

    def __getitem__(self, key):
        return CHART_A_INPUT[key] if key == "day" else super().__getitem__(key)


@pytest.mark.parametrize("plain,given", [
    (CHART_A_INPUT, {k: Int(v) for k, v in CHART_A_INPUT.items()}),
    (CHART_A_INPUT, Input(CHART_A_INPUT, day=99)),
    (FIRST_INPUT, dict(FIRST_INPUT, month=True, day=Int(1))),
])
def test_pillar_input_spellings(context, plain, given):
    expected = context.casting(0, plain, 0, 0, -1)
    chart = context.casting(0, given, 0, 0, -1)
    assert chart.summary() == expected.summary()
    assert positions(chart) == positions(expected)


def test_forced_bureau(context):
    assert context.casting(0, CHART_A_INPUT, 0, 0, -1).summary()["bureau"] == 0
    forced = context.casting(0, CHART_A_INPUT, 0, 0, 3).summary()
    assert (forced["bureau"], forced["original_bureau"]) == (3, 3)


def test_casting_agrees_with_the_natal_chart_of_the_same_input(context):
    # Chart A's pillar input determines every natal star of the catalog.
    natal = natal_chart(context, "A")
    cast = context.casting(0, CHART_A_INPUT, 0, 0, -1)
    assert cast.omitted_placements() == []
    assert positions(cast) == positions(natal)
    summary, natal_summary = cast.summary(), natal.summary()
    anchors = natal.anchors()
    assert summary["palace_branches"] == anchors[19:]
    assert (summary["bureau"], summary["ziwei"], summary["tianfu"]) == tuple(anchors[16:19])
    for key in ("body_palace", "life_master", "body_master", "transforms", "palace_stems"):
        assert summary[key] == natal_summary[key], key
    assert summary["year_transform_stem"] == 2
    for star in range(NATAL_STAR_COUNT):
        assert cast.star_palace(star) == natal.star_palace(star)
        assert cast.brightness(star) == natal.brightness(star)
        assert cast.transform_mask(star) == natal.transform_mask(star)
    for branch in range(12):
        assert cast.palace_stars(branch) == natal.palace_stars(branch)


def test_cast_from_number_decodes_to_its_input(context):
    number = casting_number(**CHART_A_INPUT)
    by_number = context.casting(1, number, 0, 0, -1)
    summary = by_number.summary()
    assert (summary["index"], summary["number"], summary["method"]) == (number, "", 1)
    assert summary["input"] == CHART_A_INPUT
    assert positions(by_number) == positions(context.casting(0, CHART_A_INPUT, 0, 0, -1))
    assert context.casting(1, 259199, 1, 2, -1).summary()["input"] == \
           {"year_stem": 9, "year_branch": 11, "month": 12, "day": 30, "hour_branch": 11}


def test_cast_from_number_out_of_range_reaches_the_raiser(context, raised_statuses):
    with pytest.raises(RecordedStatus):
        context.casting(1, 259200, 0, 0, -1)
    assert raised_statuses[0][0][:2] == ("ZiweiContext.casting", -1)


def test_cast_from_text_ignores_leading_zeros(context):
    plain = context.casting(2, "42", 1, 1, -1).summary()
    assert context.casting(2, "0042", 1, 1, -1).summary() == plain
    assert context.casting(2, b"42", 1, 1, -1).summary() == plain
    assert (plain["number"], plain["method"], plain["gender"], plain["chart_mode"]) == ("42", 2, 1, 1)
    assert 0 <= plain["index"] < 259200


@pytest.mark.parametrize("text", ["", "4 2", "-42", "4x"])
def test_cast_from_text_refuses_non_digits(context, text):
    with pytest.raises(quaven.errors.QuavenGeneralError, match="^ZiweiContext.casting: invalid argument"):
        context.casting(2, text, 0, 0, -1)


def test_cast_random(context):
    summary = context.casting(3, None, 0, 0, -1).summary()
    assert summary["method"] == 3 and summary["number"] == ""
    assert isinstance(summary["index"], int) and 0 <= summary["index"] < 259200


def test_modify_and_reset(context):
    cast = context.casting(0, CHART_A_INPUT, 0, 0, -1)
    modified = cast.modify({"month": 5})
    summary = modified.summary()
    assert summary["input"] == dict(CHART_A_INPUT, month=5)
    assert summary["original_input"] == CHART_A_INPUT
    assert summary["overrides"] == dict(NO_OVERRIDES, month=5)
    assert cast.summary()["input"] == CHART_A_INPUT  # the receiver is unchanged
    reset = modified.reset().summary()
    assert reset["input"] == reset["original_input"] == CHART_A_INPUT
    assert reset["overrides"] == NO_OVERRIDES
    assert positions(modified.reset()) == positions(cast)


def test_update_bureau_through_the_edit_chain(context):
    cast = context.casting(0, CHART_A_INPUT, 0, 0, -1)

    def shown(chart):
        summary = chart.summary()
        return summary["overrides"]["update_bureau"], summary["update_bureau"]

    renewed = cast.modify({"update_bureau": 1})
    assert shown(renewed) == (True, True)
    assert shown(renewed.shift_life_palace(1)) == (True, True)
    assert shown(renewed.modify({"day": 3})) == (True, True)
    assert shown(renewed.reset()) == (None, False)
    assert shown(cast.modify({"update_bureau": False}))[0] is False


def test_original_bureau_is_the_roots_after_a_bureau_update(context):
    cast = context.casting(0, CHART_A_INPUT, 0, 0, -1)
    renewed = cast.modify({"month": 5, "update_bureau": True})
    for chart in (renewed, renewed.modify({"day": 3})):
        summary = chart.summary()
        assert (summary["bureau"], summary["original_bureau"]) == (3, 0)


def test_shift_life_palace(context):
    cast = context.casting(0, CHART_A_INPUT, 0, 0, -1)
    shifted = cast.shift_life_palace(3)
    assert shifted.summary()["life_palace_shift"] == 3
    assert positions(shifted) == positions(cast)
    assert shifted.summary()["palace_branches"] != cast.summary()["palace_branches"]


@pytest.mark.parametrize("overrides", [{"day": 31}, {"month": 0}, {"hour_branch": 12}, {"update_bureau": 2}])
def test_bad_overrides_reach_the_raiser(context, overrides):
    with pytest.raises(quaven.errors.QuavenGeneralError, match="^CastingChart.modify: invalid argument"):
        context.casting(1, 42, 0, 0, -1).modify(overrides)


def test_queries_outside_the_chart(context):
    cast = context.casting(1, 42, 0, 0, -1)
    assert cast.star_position(65535) == -1
    assert cast.star_palace(context.star_count) == -1
    assert cast.brightness(65535) == -1
    assert cast.transform_mask(65535) == 0
    for branch in (12, -1, 256):
        with pytest.raises(ValueError, match=r"^branch must be 0\.\.11$"):
            cast.palace_stars(branch)
    standing = [star for star in range(context.star_count) if cast.star_position(star) == 0]
    assert cast.palace_stars(0) == standing
