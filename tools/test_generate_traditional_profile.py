"""Tests of the traditional default profile and its generator.

The reference charts (reference_charts.py) are worked examples of the
traditional rules; the charts are recomputed here from the committed TOML
tables alone, so a wrong rule, a wrong vector or a wrong table layout shows up
as a misplaced star.
"""

from __future__ import annotations

import itertools
import subprocess
import sys
import tomllib
from dataclasses import dataclass, fields
from pathlib import Path

import pytest

import reference_charts

REPO = Path(__file__).resolve().parent.parent
PROFILE = REPO / "profiles" / "traditional"
GENERATOR = REPO / "tools" / "generate_traditional_profile.py"

STEMS = ["jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"]
LIFE_STAGES = ["changsheng", "muyu", "guandai", "linguan", "diwang", "shuai",
               "bing", "si", "mu", "jue", "tai", "yang"]

# Radices of the rule inputs, as the catalog loader checks them.
RADIX = {name: 10 for name in ["solar.year_stem", "solar.month_stem", "solar.day_stem",
                               "solar.hour_stem", "lunar.year_stem", "lunar.month_stem",
                               "lunar.day_stem", "lunar.hour_stem"]}
RADIX.update({name: 12 for name in [
    "solar.year_branch", "solar.month_branch", "solar.day_branch", "solar.hour_branch",
    "lunar.year_branch", "lunar.month_branch", "lunar.day_branch", "lunar.hour_branch",
    "anchor.ziwei", "anchor.tianfu", "anchor.life", "anchor.body", "solar.zheng_kong",
    "solar.fu_kong", "lunar.zheng_kong", "lunar.fu_kong", "solar.month_index",
    "lunar.month_index"]})
RADIX.update({"anchor.bureau": 5, "lunar.day_index": 30, "solar.day_index": 33, "birth.gender": 2})
# Inputs a flow table can see: the layer's pillar and the natal frame.
FLOW_INPUTS = {"solar.year_stem", "solar.year_branch", "lunar.year_stem", "lunar.year_branch",
               "anchor.bureau", "anchor.ziwei", "anchor.tianfu", "anchor.life", "anchor.body",
               "birth.gender"}


def load(name: str) -> dict:
    with open(PROFILE / name, "rb") as f:
        return tomllib.load(f)


@pytest.fixture(scope="module")
def profile() -> dict:
    manifest = load("profile.toml")
    return {
        "manifest": manifest,
        "stars": load(manifest["stars"]),
        "placements": load(manifest["placement_rules"]),
        "brightness": load(manifest["brightness_rules"]),
        "sihua": load(manifest["sihua_rules"]),
        "masters": load(manifest["master_rules"]),
    }


def tables(profile: dict, option: str = "option1") -> dict[str, dict]:
    return {e["star"]: e for e in profile["placements"]["placements"] if e.get("option", "option1") == option}


def cell(table: dict, values: dict[str, int]) -> int:
    offset = 0
    for name in table["inputs"]:
        offset = offset * RADIX[name] + values[name]
    return table["positions"][offset]


def run_generator(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(GENERATOR), *args], capture_output=True, text=True)


# --- the generator and the committed files -------------------------------------------------

def test_committed_profile_is_what_the_generator_writes():
    result = run_generator("--check")
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("damage, message", [
    (lambda d: (d / "placements.toml").write_text(
        (d / "placements.toml").read_text(encoding="utf-8")
        .replace("positions = [0, 1, 2,", "positions = [1, 1, 2,", 1), encoding="utf-8"),
     "placements.toml: differs from the generator (2 changed lines)"),
    (lambda d: (d / "masters.toml").unlink(), "masters.toml: missing"),
    (lambda d: (d / "display_names.toml").write_text(
        (d / "display_names.toml").read_text(encoding="utf-8").replace('"紫微"', '"紫薇"'), encoding="utf-8"),
     "display_names.toml: differs from the generator (2 changed lines)"),
    (lambda d: (d / "sihua.toml").write_bytes((d / "sihua.toml").read_bytes().replace(b"\n", b"\r\n")),
     "sihua.toml: differs from the generator (line ends or encoding only)"),
])
def test_check_reports_a_stale_profile(tmp_path, damage, message):
    out = tmp_path / "profile"
    assert run_generator("--out", str(out)).returncode == 0
    assert run_generator("--check", "--out", str(out)).returncode == 0
    damage(out)
    result = run_generator("--check", "--out", str(out))
    assert result.returncode == 1
    assert message in result.stderr
    assert "out of date" in result.stderr


def test_generated_files_match_committed_bytes(tmp_path):
    out = tmp_path / "profile"
    assert run_generator("--out", str(out)).returncode == 0
    written = sorted(p.name for p in out.iterdir())
    assert written == sorted(p.name for p in PROFILE.iterdir())
    for name in written:
        assert (out / name).read_bytes() == (PROFILE / name).read_bytes(), name


# --- what the loader will require ----------------------------------------------------------

def test_every_file_has_format_version_1(profile):
    for document in profile.values():
        assert document["format_version"] == 1


def test_star_counts_and_categories(profile):
    natal = profile["stars"]["natal_stars"]
    flow = profile["stars"]["flow_stars"]
    assert len(natal) == 114 and len(flow) == 35
    keys = [s["key"] for s in natal + flow]
    assert len(set(keys)) == len(keys)
    categories = [s["category"] for s in natal]
    assert categories == (["major"] * 14 + ["lucky"] * 8 + ["bad"] * 6 + ["minor"] * 38 + ["cycle"] * 48)
    assert [s["key"] for s in natal[66:78]] == LIFE_STAGES
    assert all(s["key"].startswith("liu_") for s in flow)


def test_tables_are_well_formed_for_the_loader(profile):
    flow_keys = {s["key"] for s in profile["stars"]["flow_stars"]}
    seen = set()
    for entry in profile["placements"]["placements"]:
        variant = (entry["star"], entry["option"])
        assert variant not in seen
        seen.add(variant)
        assert entry["shape"] == [RADIX[name] for name in entry["inputs"]], variant
        size = 1
        for r in entry["shape"]:
            size *= r
        assert len(entry["positions"]) == size, variant
        assert all(0 <= p <= 11 for p in entry["positions"]), variant
        if entry["star"] in flow_keys:
            assert set(entry["inputs"]) <= FLOW_INPUTS, variant


def test_display_names_cover_every_star_and_stay_out_of_the_manifest(profile):
    names = load("display_names.toml")
    keys = [s["key"] for s in profile["stars"]["natal_stars"] + profile["stars"]["flow_stars"]]
    assert list(names) == keys
    # Chinese only: the demo counts every character as two columns.
    assert all(name and all("\u4e00" <= c <= "\u9fff" for c in name) for name in names.values())
    assert "display_names.toml" not in profile["manifest"].values()
    assert names["za_tianfu"] == "天福" and names["tianfu"] == "天府" and names["liu_lucun"] == "流禄"


def test_every_star_has_option1_placement_and_brightness(profile):
    keys = [s["key"] for s in profile["stars"]["natal_stars"] + profile["stars"]["flow_stars"]]
    assert list(tables(profile)) == keys
    rows = profile["brightness"]["brightness"]
    assert [(r["star"], r["option"]) for r in rows] == [(k, "option1") for k in keys]
    assert all(len(r["values"]) == 12 and all(-1 <= v <= 6 for v in r["values"]) for r in rows)


def test_options_besides_option1(profile):
    extra = sorted((e["star"], e["option"]) for e in profile["placements"]["placements"]
                   if e["option"] != "option1")
    assert extra == [("tianshang", "zhongzhou"), ("tianshi", "zhongzhou")]
    # The twelve life stages share their options, so none may have one of its own.
    assert not {s for s, _ in extra} & set(LIFE_STAGES)
    sihua = sorted({(e["option"], e["stem"]) for e in profile["sihua"]["sihua"]})
    assert sihua == sorted((o, s) for o in ["option1", "quanshu", "zhongzhou", "beipai"] for s in STEMS)
    assert len(profile["sihua"]["sihua"]) == 40
    assert [m["option"] for m in profile["masters"]["masters"]] == ["option1"]
    assert "placement" not in profile["manifest"]


def test_zhongzhou_swaps_tianshi_and_tianshang_for_backward_charts(profile):
    base, zz = tables(profile), tables(profile, "zhongzhou")
    for life, s, g in itertools.product(range(12), range(10), range(2)):
        values = {"anchor.life": life, "lunar.year_stem": s, "birth.gender": g}
        forward = s % 2 == g
        for star, other in [("tianshi", "tianshang"), ("tianshang", "tianshi")]:
            expected = cell(base[star if forward else other], values)
            assert cell(zz[star], values) == expected, (star, life, s, g)


def sihua_of(profile: dict, option: str) -> dict[str, tuple]:
    return {e["stem"]: (e["lu"], e["quan"], e["ke"], e["ji"])
            for e in profile["sihua"]["sihua"] if e["option"] == option}


@pytest.mark.parametrize("option, changed", [
    ("quanshu", {"geng": ("taiyang", "wuqu", "tiantong", "taiyin")}),
    ("zhongzhou", {"wu": ("tanlang", "taiyin", "taiyang", "tianji"),
                   "geng": ("taiyang", "wuqu", "tianfu", "tiantong"),
                   "ren": ("tianliang", "ziwei", "tianfu", "wuqu")}),
    ("beipai", {"geng": ("taiyang", "wuqu", "tiantong", "tianxiang")}),
])
def test_sihua_schools_differ_from_option1_only_where_stated(profile, option, changed):
    base, school = sihua_of(profile, option="option1"), sihua_of(profile, option)
    assert {s: v for s, v in school.items() if v != base[s]} == changed


# --- the reference charts ------------------------------------------------------------------

@dataclass
class Chart:
    name: str
    facts: dict
    gender: int
    life: int
    body: int
    bureau: int
    ziwei: int
    tianfu: int
    life_master: str
    body_master: str
    sihua: tuple
    palace_stems: list
    stars: list  # per branch, zi first


CHARTS = [Chart(name=name, **{f.name: chart[f.name] for f in fields(Chart) if f.name != "name"})
          for name, chart in reference_charts.CHARTS.items()]


def pillar(byte: int) -> tuple[int, int]:
    return byte >> 4, byte & 15


def main_void(stem: int, branch: int) -> int:
    n = (6 * stem - 5 * branch) % 60
    even_void = (22 - 2 * (n // 10)) % 12
    return (even_void & ~1) | (stem & 1)


def palace_stem(year_stem: int, branch: int) -> int:
    return (2 * (year_stem % 5) + 2 + (branch - 2) % 12) % 10


def bureau_of(stem: int, branch: int) -> int:
    # metal4, water2, fire6, earth5, wood3 as bureau values
    return [2, 0, 4, 3, 1][(stem // 2 + (branch // 2) % 3) % 5]


def ziwei_of(bureau: int, day: int) -> int:
    number = bureau + 2
    x = (-day) % number
    q = (day + x) // number
    branch = 2 + q - 1
    return (branch - x if x % 2 else branch + x) % 12


def frame(chart: Chart) -> dict[str, int]:
    facts = chart.facts
    month, day = facts["effective_lunar_month"], facts["lunar_day"]
    year_stem, year_branch = pillar(facts["lunar_pillars"][0])
    hour = pillar(facts["lunar_pillars"][3])[1]
    life = (month + 1 - hour) % 12
    bureau = bureau_of(palace_stem(year_stem, life), life)
    ziwei = ziwei_of(bureau, day)
    return {
        "anchor.life": life,
        "anchor.body": (month + 1 + hour) % 12,
        "anchor.bureau": bureau,
        "anchor.ziwei": ziwei,
        "anchor.tianfu": (4 - ziwei) % 12,
        "lunar.year_stem": year_stem,
        "lunar.year_branch": year_branch,
        "lunar.month_index": month - 1,
        "lunar.day_index": day - 1,
        "lunar.hour_branch": hour,
        "lunar.zheng_kong": main_void(year_stem, year_branch),
        "birth.gender": chart.gender,
    }


@pytest.mark.parametrize("chart", CHARTS, ids=lambda c: c.name)
def test_reference_chart_frame(chart):
    values = frame(chart)
    assert (values["anchor.life"], values["anchor.body"], values["anchor.bureau"],
            values["anchor.ziwei"], values["anchor.tianfu"]) == (
        chart.life, chart.body, chart.bureau, chart.ziwei, chart.tianfu)
    year_stem = values["lunar.year_stem"]
    assert [palace_stem(year_stem, b) for b in range(12)] == chart.palace_stems


@pytest.mark.parametrize("chart", CHARTS, ids=lambda c: c.name)
def test_reference_chart_natal_stars(profile, chart):
    values = frame(chart)
    placed = [set() for _ in range(12)]
    for star, table in tables(profile).items():
        if not star.startswith("liu_"):
            placed[cell(table, values)].add(star)
    expected = [set(row.split()) for row in chart.stars]
    for branch in range(12):
        assert placed[branch] == expected[branch], f"chart {chart.name}, branch {branch}"


@pytest.mark.parametrize("chart", CHARTS, ids=lambda c: c.name)
def test_reference_chart_sihua_and_masters(profile, chart):
    values = frame(chart)
    assert sihua_of(profile, "option1")[STEMS[values["lunar.year_stem"]]] == chart.sihua
    masters = profile["masters"]["masters"][0]
    assert masters["life"][values["anchor.life"]] == chart.life_master
    assert masters["body"][values["lunar.year_branch"]] == chart.body_master


@pytest.mark.parametrize("layer", reference_charts.FLOW_D_LAYERS, ids=lambda layer: layer[0])
def test_flow_example_of_chart_d(profile, layer):
    _, stem, branch, expected = layer
    chart_d = next(c for c in CHARTS if c.name == "D")
    values = frame(chart_d)
    values.update({"lunar.year_stem": stem, "lunar.year_branch": branch})
    placed = [set() for _ in range(12)]
    for star, table in tables(profile).items():
        if star.startswith("liu_"):
            placed[cell(table, values)].add(star.removeprefix("liu_"))
    assert placed == [set(row.split()) for row in expected]
