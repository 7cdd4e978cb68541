"""Natal charts through the whole stack: the reference charts of the
traditional profile, the queries, and the edits modify, shift and reset."""

import gc

import pytest

import _stelkor
from conftest import CHARTS, NATAL_STAR_COUNT, PROFILE, natal_chart

# option1 transformations by stem: lu, quan, ke, ji.
SIHUA = {
    0: ("lianzhen", "pojun", "wuqu", "taiyang"), 1: ("tianji", "tianliang", "ziwei", "taiyin"),
    2: ("tiantong", "tianji", "wenchang", "lianzhen"), 3: ("taiyin", "tiantong", "tianji", "jumen"),
    4: ("tanlang", "taiyin", "youbi", "tianji"), 5: ("wuqu", "tanlang", "tianliang", "wenqu"),
    6: ("taiyang", "wuqu", "taiyin", "tiantong"), 7: ("jumen", "taiyang", "wenqu", "wenchang"),
    8: ("tianliang", "ziwei", "zuofu", "wuqu"), 9: ("pojun", "jumen", "taiyin", "tanlang"),
}
# option1 brightness of a few stars, by branch.
BRIGHTNESS = {
    "ziwei": (4, 0, 1, 1, 2, 1, 0, 0, 1, 1, 2, 1),
    "taiyang": (6, 5, 1, 0, 1, 1, 1, 2, 2, 4, 5, 6),
    "qingyang": (6, 0, -1, 6, 0, -1, 6, 0, -1, 6, 0, -1),
}


def expected_branches(name):
    return {star: branch for branch, stars in enumerate(CHARTS[name]["stars"]) for star in stars.split()}


@pytest.mark.parametrize("name", sorted(CHARTS))
def test_reference_chart_stars(context, star_id, name):
    chart = natal_chart(context, name)
    branches = expected_branches(name)
    assert len(branches) == NATAL_STAR_COUNT
    life = CHARTS[name]["life"]
    for key, star in star_id.items():
        branch = branches.get(key, -1)
        assert chart.star_position(star) == branch, key
        assert chart.star_palace(star) == (-1 if branch < 0 else (life - branch) % 12), key
    for branch in range(12):
        assert chart.palace_stars(branch) == sorted(star_id[k] for k in CHARTS[name]["stars"][branch].split())


@pytest.mark.parametrize("name", sorted(CHARTS))
def test_reference_chart_frame_and_summary(context, star_id, name):
    want = CHARTS[name]
    chart = natal_chart(context, name)
    anchors = chart.anchors()
    assert len(anchors) == 31
    facts = want["facts"]
    pillars = [part for byte in facts["solar_pillars"] + facts["lunar_pillars"] for part in (byte >> 4, byte & 15)]
    assert anchors[:16] == pillars
    assert anchors[16:19] == [want["bureau"], want["ziwei"], want["tianfu"]]
    assert anchors[19:] == [(want["life"] - i) % 12 for i in range(12)]
    summary = chart.summary()
    assert list(summary) == ["gender", "bureau", "body_palace", "life_master", "body_master", "transforms",
                             "palace_stems"]
    assert summary == {
        "gender": want["gender"], "bureau": want["bureau"], "body_palace": want["body"],
        "life_master": star_id[want["life_master"]], "body_master": star_id[want["body_master"]],
        "transforms": dict(zip(("lu", "quan", "ke", "ji"), (star_id[k] for k in want["sihua"]))),
        "palace_stems": want["palace_stems"],
    }
    assert list(summary["transforms"]) == ["lu", "quan", "ke", "ji"]


@pytest.mark.parametrize("name", sorted(CHARTS))
def test_reference_chart_transform_masks(context, star_id, name):
    want = CHARTS[name]
    chart = natal_chart(context, name)
    branches = expected_branches(name)
    stems = want["palace_stems"]
    for key, star in star_id.items():
        mask = 0
        for slot in range(4):
            if want["sihua"][slot] == key:
                mask |= 1 << slot
            if key in branches:
                if SIHUA[stems[branches[key]]][slot] == key:
                    mask |= 1 << (4 + slot)
                if SIHUA[stems[(branches[key] + 6) % 12]][slot] == key:
                    mask |= 1 << (8 + slot)
        assert chart.transform_mask(star) == mask, key
        assert [chart.has_transform(star, mark) for mark in range(12)] == [bool(mask >> m & 1) for m in range(12)]


def test_transform_queries_outside_the_chart(context):
    chart = natal_chart(context, "A")
    assert chart.transform_mask(65535) == 0
    assert chart.has_transform(65535, 0) is False
    for mark in (12, -1, 2 ** 31 - 1):
        with pytest.raises(ValueError, match="^invalid Ziwei transform mark$"):
            chart.has_transform(0, mark)


def test_brightness(context, star_id):
    for name in CHARTS:
        chart = natal_chart(context, name)
        branches = expected_branches(name)
        for key, row in BRIGHTNESS.items():
            assert chart.brightness(star_id[key]) == row[branches[key]], (name, key)
        assert chart.brightness(star_id["zuofu"]) == -1
    chart = natal_chart(context, "A")
    assert chart.brightness(star_id["liu_tiankui"]) == -1  # a flow star stands in no natal palace
    assert chart.brightness(context.star_count) == -1
    assert chart.star_position(context.star_count) == -1
    assert chart.star_palace(65535) == -1


def test_palace_stars_range(context):
    chart = natal_chart(context, "A")
    assert chart.palace_stars(11)
    for branch in (12, 255):
        with pytest.raises(ValueError, match="^branch must be from 0 through 11$"):
            chart.palace_stars(branch)


def test_placement_of_a_root_chart(context):
    placement = natal_chart(context, "A").placement()
    assert placement == {
        "input": {"year_stem": 2, "year_branch": 4, "month": 9, "day": 28, "hour_branch": 6},
        "overrides": dict.fromkeys(("year_stem", "year_branch", "month", "day", "hour_branch", "update_bureau")),
        "life_palace_shift": 0,
    }
    assert list(placement) == ["input", "overrides", "life_palace_shift"]
    assert list(placement["input"]) == ["year_stem", "year_branch", "month", "day", "hour_branch"]
    assert natal_chart(context, "A").omitted_placements() == []


def test_modify_starts_from_the_root_and_accumulates_overrides(context, star_id):
    root = natal_chart(context, "A")
    day = root.modify({"day": 3})
    both = day.modify({"month": 5})
    assert day.placement()["input"] == {"year_stem": 2, "year_branch": 4, "month": 9, "day": 3, "hour_branch": 6}
    assert both.placement()["input"] == {"year_stem": 2, "year_branch": 4, "month": 5, "day": 3, "hour_branch": 6}
    assert both.placement()["overrides"] == {"year_stem": None, "year_branch": None, "month": 5, "day": 3,
                                             "hour_branch": None, "update_bureau": None}
    # Stars of the day move; the bureau and the palaces stay the root's.
    assert day.star_position(star_id["santai"]) != root.star_position(star_id["santai"])
    assert day.anchors()[16] == root.anchors()[16]
    assert day.anchors()[19:] == root.anchors()[19:]
    # The receiver never changes.
    assert root.placement()["input"]["day"] == 28
    assert day.placement()["input"]["month"] == 9


def test_modify_with_a_day_of_none_is_an_empty_modify(context):
    root = natal_chart(context, "A")
    empty, none = root.modify({}), root.modify({"day": None, "other": 7})
    assert none.placement() == empty.placement()
    assert [none.star_position(s) for s in range(NATAL_STAR_COUNT)] == \
           [empty.star_position(s) for s in range(NATAL_STAR_COUNT)]


@pytest.mark.parametrize("kind", ["natal", "casting"])
def test_modify_that_loses_an_input_lists_the_omitted_star(context, star_id, kind):
    root = natal_chart(context, "A")
    if kind == "casting":
        root = context.casting(0, root.placement()["input"], 0, 0, -1)
    chart = root.modify({"year_stem": 1})
    omitted = chart.omitted_placements()
    assert omitted and all(list(item) == ["star_id", "missing_inputs"] for item in omitted)
    for item in omitted:
        assert chart.star_position(item["star_id"]) == -1
        assert chart.star_palace(item["star_id"]) == -1
        assert chart.brightness(item["star_id"]) == -1
        assert all(0 <= source < 30 for source in item["missing_inputs"])


def test_update_bureau_through_the_edit_chain(context):
    def shown(chart):
        return chart.placement()["overrides"]["update_bureau"]

    root = natal_chart(context, "A")
    assert shown(root) is None
    renewed = root.modify({"update_bureau": True})
    assert shown(renewed) is True
    assert shown(renewed.modify({"day": 3})) is True
    assert shown(renewed.shift_life_palace(1)) is True
    assert shown(renewed.reset()) is None
    assert shown(root.modify({"update_bureau": False})) is False
    assert shown(root.modify({"update_bureau": 0}).modify({"update_bureau": None})) is False


@pytest.mark.parametrize("shift", [1, 5, 11, 12, 13, -1])
def test_shift_turns_the_palaces_not_the_stars(context, star_id, shift):
    root = natal_chart(context, "A")
    shifted = root.shift_life_palace(shift)
    assert shifted.placement()["life_palace_shift"] == shift % 12
    ziwei = star_id["ziwei"]
    assert shifted.star_position(ziwei) == root.star_position(ziwei)
    if shift % 12:
        assert shifted.star_palace(ziwei) != root.star_palace(ziwei)
    assert root.placement()["life_palace_shift"] == 0


def test_reset_returns_the_root(context):
    root = natal_chart(context, "A")
    edited = root.modify({"day": 3, "update_bureau": 1}).shift_life_palace(4)
    again = edited.reset()
    assert again.placement() == root.placement()
    assert again.anchors() == root.anchors()
    assert [again.star_position(s) for s in range(NATAL_STAR_COUNT)] == \
           [root.star_position(s) for s in range(NATAL_STAR_COUNT)]


def test_chart_outlives_its_context_and_catalog():
    catalog = _stelkor.NativeZiweiDataCatalog(str(PROFILE))
    context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})
    chart = natal_chart(context, "B")
    derived = chart.modify({"day": 3})
    del catalog, context, chart
    gc.collect()
    root = derived.reset()
    assert root.summary()["bureau"] == CHARTS["B"]["bureau"]
    assert root.brightness(0) == 2  # ziwei at chen


class Overrides(dict):
    """Overrides whose get() supplies a day nobody put in."""

    def get(self, key, default=None):
        return 3 if key == "day" else super().get(key, default)


@pytest.mark.parametrize("kind", ["natal", "casting"])
def test_overrides_are_read_with_get_and_plain_ints(context, kind):
    root = natal_chart(context, "A") if kind == "natal" else context.casting(1, 4242, 0, 0, -1)

    def outcome(overrides):
        try:
            edited = root.modify(overrides)
        except Exception as error:
            return type(error), error.args
        return edited.placement() if kind == "natal" else edited.summary()

    assert outcome(Overrides()) == outcome({"day": 3})
    assert outcome({"day": True, "month": 2 ** 31 - 1}) == outcome(Overrides(day=1, month=2 ** 31 - 1))
    for bad in ("3", 2 ** 31, -2 ** 31 - 1, 2 ** 64, -2 ** 64, 3.0):
        refused = outcome({"month": bad})
        assert isinstance(refused, tuple) and refused[0] is RuntimeError, bad
        assert outcome(type("Sub", (dict,), {})(month=bad)) == refused
