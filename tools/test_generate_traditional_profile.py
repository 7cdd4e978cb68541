"""Tests of the traditional default profile and its generator.

The reference charts below are worked examples of the traditional rules; the
charts are recomputed here from the committed TOML tables alone, so a wrong
rule, a wrong vector or a wrong table layout shows up as a misplaced star.
"""

from __future__ import annotations

import itertools
import subprocess
import sys
import tomllib
from dataclasses import dataclass
from pathlib import Path

import pytest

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


CHARTS = [
    Chart(
        name='A',  # born 1976-10-21 11:30 local clock, gender 0
        facts={'solar_pillars': [36, 74, 38, 6], 'lunar_year': 1976, 'lunar_month': 8, 'lunar_day': 28, 'lunar_is_leap': True, 'lunar_month_name': 8, 'solar_day_from_previous_jie': 14, 'effective_lunar_year': 1976, 'effective_lunar_month': 9, 'lunar_pillars': [36, 74, 38, 6]},
        gender=0, life=4, body=4, bureau=0, ziwei=3, tianfu=1,
        life_master='lianzhen', body_master='wenchang', sihua=('tiantong', 'tianji', 'wenchang', 'lianzhen'),
        palace_stems=[6, 7, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5],
        stars=[
            'taiyang zuofu tiangui taifu za_tianfu tianchu xunkong diwang boshi_xishen jiangqian_jiangxing suiqian_baihu',
            'tianfu tiande guasu posui shuai boshi_bingfu jiangqian_panan suiqian_tiande',
            'tianji taiyin youbi tianma za_tianyue tianku bing boshi_dahao jiangqian_suiyi suiqian_diaoke',
            'ziwei tanlang santai si boshi_fubing jiangqian_xishen suiqian_bingfu',
            'jumen wenchang tuoluo lingxing jieshen huagai jielu mu boshi_guanfu jiangqian_huagai suiqian_suijian',
            'tianxiang lucun dikong dijie tianxi tianwu tianguan tiankong kongwang guchen tianxing jue boshi_boshi jiangqian_jiesha suiqian_huiqi',
            'tianliang qingyang enguang fengge feilian nianjie tai boshi_lishi jiangqian_zaisha suiqian_sangmen',
            'lianzhen qisha yang boshi_qinglong jiangqian_tiansha suiqian_guansuo',
            'huoxing longchi tiancai tianshou fenggao changsheng boshi_xiaohao jiangqian_zhibei suiqian_guanfu',
            'tianyue tianyao xianchi yuede tianshang muyu boshi_jiangjun jiangqian_xianchi suiqian_xiaohao',
            'tiantong wenqu yinsha tianxu guandai boshi_zhoushu jiangqian_yuesha suiqian_dahao',
            'wuqu pojun tiankui hongluan bazuo tianshi linguan boshi_feilian jiangqian_wangshen suiqian_longde',
        ]),
    Chart(
        name='B',  # born 2031-04-23 17:30 local clock, gender 0
        facts={'solar_pillars': [123, 132, 149, 121], 'lunar_year': 2031, 'lunar_month': 3, 'lunar_day': 2, 'lunar_is_leap': True, 'lunar_month_name': 3, 'solar_day_from_previous_jie': 19, 'effective_lunar_year': 2031, 'effective_lunar_month': 3, 'lunar_pillars': [123, 132, 149, 121]},
        gender=0, life=7, body=1, bureau=2, ziwei=4, tianfu=0,
        life_master='wuqu', body_master='tianji', sihua=('jumen', 'taiyang', 'wenqu', 'wenchang'),
        palace_stems=[6, 7, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5],
        stars=[
            'wuqu tianfu xianchi tianshou tiankong tianshang shuai boshi_dahao jiangqian_xianchi suiqian_huiqi',
            'taiyang taiyin wenchang wenqu enguang tiangui feilian diwang boshi_bingfu jiangqian_yuesha suiqian_sangmen',
            'tanlang tianyue dikong tianwu guchen tianshi linguan boshi_xishen jiangqian_wangshen suiqian_guansuo',
            'tianji jumen tianyao longchi taifu xunkong guandai boshi_feilian jiangqian_jiangxing suiqian_guanfu',
            'ziwei tianxiang hongluan za_tianyue yuede jielu muyu boshi_zhoushu jiangqian_panan suiqian_xiaohao',
            'tianliang tianma za_tianfu kongwang tianxu changsheng boshi_jiangjun jiangqian_suiyi suiqian_dahao',
            'qisha zuofu tiankui huoxing tiancai tianchu yang boshi_xiaohao jiangqian_xishen suiqian_longde',
            'lingxing santai bazuo huagai tianku tai boshi_qinglong jiangqian_huagai suiqian_baihu',
            'lianzhen youbi tuoluo dijie tiande jue boshi_lishi jiangqian_jiesha suiqian_tiande',
            'lucun tianguan posui mu boshi_boshi jiangqian_zaisha suiqian_diaoke',
            'pojun qingyang tianxi jieshen guasu yinsha si boshi_guanfu jiangqian_tiansha suiqian_bingfu',
            'tiantong fengge fenggao tianxing nianjie bing boshi_fubing jiangqian_zhibei suiqian_suijian',
        ]),
    Chart(
        name='C',  # born 1923-02-05 07:30 local clock, gender 1
        facts={'solar_pillars': [155, 2, 89, 68], 'lunar_year': 1922, 'lunar_month': 12, 'lunar_day': 20, 'lunar_is_leap': False, 'lunar_month_name': 12, 'solar_day_from_previous_jie': 1, 'effective_lunar_year': 1922, 'effective_lunar_month': 12, 'lunar_pillars': [138, 145, 89, 68]},
        gender=1, life=9, body=5, bureau=3, ziwei=5, tianfu=11,
        life_master='wenqu', body_master='wenchang', sihua=('tianliang', 'ziwei', 'zuofu', 'wuqu'),
        palace_stems=[8, 9, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7],
        stars=[
            'tiantong taiyin qingyang tianyao enguang fengge xunkong feilian nianjie mu boshi_guanfu jiangqian_zaisha suiqian_sangmen',
            'wuqu tanlang posui si boshi_fubing jiangqian_tiansha suiqian_guansuo',
            'taiyang jumen tiangui longchi za_tianyue jielu tianshang bing boshi_dahao jiangqian_zhibei suiqian_guanfu',
            'tianxiang zuofu tiankui dijie xianchi tianshou yuede kongwang shuai boshi_bingfu jiangqian_xianchi suiqian_xiaohao',
            'tianji tianliang bazuo yinsha tianxu tianshi diwang boshi_xishen jiangqian_yuesha suiqian_dahao',
            'ziwei qisha tianyue huoxing hongluan linguan boshi_feilian jiangqian_wangshen suiqian_longde',
            'wenchang jieshen fenggao za_tianfu guandai boshi_zhoushu jiangqian_jiangxing suiqian_baihu',
            'lingxing dikong tiancai tiande guasu muyu boshi_jiangjun jiangqian_panan suiqian_tiande',
            'wenqu tianma tianxing tianku changsheng boshi_xiaohao jiangqian_suiyi suiqian_diaoke',
            'lianzhen pojun tianchu yang boshi_qinglong jiangqian_xishen suiqian_bingfu',
            'tuoluo santai taifu huagai tianguan tai boshi_lishi jiangqian_huagai suiqian_suijian',
            'tianfu youbi lucun tianxi tianwu tiankong guchen jue boshi_boshi jiangqian_jiesha suiqian_huiqi',
        ]),
    Chart(
        name='D',  # born 1991-02-17 00:30 local clock, gender 1
        facts={'solar_pillars': [119, 98, 70, 128], 'lunar_year': 1991, 'lunar_month': 1, 'lunar_day': 3, 'lunar_is_leap': False, 'lunar_month_name': 1, 'solar_day_from_previous_jie': 14, 'effective_lunar_year': 1991, 'effective_lunar_month': 1, 'lunar_pillars': [119, 98, 70, 128]},
        gender=1, life=2, body=2, bureau=1, ziwei=2, tianfu=2,
        life_master='lucun', body_master='tianxiang', sihua=('jumen', 'taiyang', 'wenqu', 'wenchang'),
        palace_stems=[6, 7, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5],
        stars=[
            'pojun xianchi yuede muyu boshi_xiaohao jiangqian_xianchi suiqian_xiaohao',
            'tianji tianyao posui tianxu guandai boshi_jiangjun jiangqian_yuesha suiqian_dahao',
            'ziwei tianfu tianyue tianxi fenggao yinsha linguan boshi_zhoushu jiangqian_wangshen suiqian_longde',
            'taiyin fengge feilian nianjie diwang boshi_feilian jiangqian_jiangxing suiqian_baihu',
            'tanlang zuofu wenqu tiande jielu guasu shuai boshi_xishen jiangqian_panan suiqian_tiande',
            'jumen tianma tiangui tianwu za_tianfu kongwang bing boshi_bingfu jiangqian_suiyi suiqian_diaoke',
            'lianzhen tianxiang tiankui santai taifu tianchu si boshi_dahao jiangqian_xishen suiqian_bingfu',
            'tianliang huagai tianshang mu boshi_fubing jiangqian_huagai suiqian_suijian',
            'qisha tuoluo hongluan jieshen bazuo tiankong guchen jue boshi_guanfu jiangqian_jiesha suiqian_huiqi',
            'tiantong lucun huoxing tiancai tianshou tianguan tianxing tianshi tai boshi_boshi jiangqian_zaisha suiqian_sangmen',
            'wuqu youbi wenchang qingyang lingxing za_tianyue yang boshi_lishi jiangqian_tiansha suiqian_guansuo',
            'taiyang dikong dijie enguang longchi xunkong tianku changsheng boshi_qinglong jiangqian_zhibei suiqian_guanfu',
        ]),
    Chart(
        name='E',  # born 2059-11-04 21:30 local clock, gender 1
        facts={'solar_pillars': [83, 10, 27, 59], 'lunar_year': 2059, 'lunar_month': 9, 'lunar_day': 30, 'lunar_is_leap': False, 'lunar_month_name': 9, 'solar_day_from_previous_jie': 28, 'effective_lunar_year': 2059, 'effective_lunar_month': 9, 'lunar_pillars': [83, 10, 27, 59]},
        gender=1, life=11, body=9, bureau=4, ziwei=6, tianfu=10,
        life_master='jumen', body_master='tiantong', sihua=('wuqu', 'tanlang', 'tianliang', 'wenqu'),
        palace_stems=[2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1],
        stars=[
            'tanlang zuofu tiankui dikong hongluan xianchi tianshou tiande tai boshi_feilian jiangqian_xianchi suiqian_tiande',
            'tiantong jumen fenggao guasu yang boshi_xishen jiangqian_yuesha suiqian_diaoke',
            'wuqu tianxiang youbi tiancai za_tianfu za_tianyue changsheng boshi_bingfu jiangqian_wangshen suiqian_bingfu',
            'taiyang tianliang wenqu enguang tianku muyu boshi_dahao jiangqian_jiangxing suiqian_suijian',
            'qisha jieshen tiankong tianshang guandai boshi_fubing jiangqian_panan suiqian_huiqi',
            'tianji tianma tuoluo santai taifu tianwu guchen feilian posui tianxing linguan boshi_guanfu jiangqian_suiyi suiqian_sangmen',
            'ziwei lucun tianxi tianshi diwang boshi_boshi jiangqian_xishen suiqian_guansuo',
            'qingyang tiangui longchi fengge huagai nianjie shuai boshi_lishi jiangqian_huagai suiqian_guanfu',
            'pojun tianyue huoxing tianchu yuede jielu bing boshi_qinglong jiangqian_jiesha suiqian_xiaohao',
            'lingxing tianyao bazuo tianguan xunkong kongwang tianxu si boshi_xiaohao jiangqian_zaisha suiqian_dahao',
            'lianzhen tianfu dijie yinsha mu boshi_jiangjun jiangqian_tiansha suiqian_longde',
            'taiyin wenchang jue boshi_zhoushu jiangqian_zhibei suiqian_baihu',
        ]),
]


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


# Flow layers of chart D: coordinate stem and branch, then the flow stars by
# branch (keys without the liu_ prefix).
FLOW_LAYERS = [
    ('decadal', 0, 6, [
        'suiqian_dahao jiangqian_zaisha',
        'tiankui tuoluo suiqian_longde jiangqian_tiansha',
        'lucun suiqian_baihu jiangqian_zhibei',
        'qingyang tianxi suiqian_tiande jiangqian_xianchi',
        'nianjie suiqian_diaoke jiangqian_yuesha',
        'wenchang suiqian_bingfu jiangqian_wangshen',
        'suiqian_suijian jiangqian_jiangxing',
        'tianyue suiqian_huiqi jiangqian_panan',
        'tianma suiqian_sangmen jiangqian_suiyi',
        'wenqu hongluan suiqian_guansuo jiangqian_xishen',
        'suiqian_guanfu jiangqian_huagai',
        'suiqian_xiaohao jiangqian_jiesha',
    ]),
    ('yearly', 9, 1, [
        'lucun suiqian_bingfu jiangqian_xishen',
        'qingyang suiqian_suijian jiangqian_huagai',
        'hongluan suiqian_huiqi jiangqian_jiesha',
        'tiankui wenchang suiqian_sangmen jiangqian_zaisha',
        'suiqian_guansuo jiangqian_tiansha',
        'tianyue suiqian_guanfu jiangqian_zhibei',
        'suiqian_xiaohao jiangqian_xianchi',
        'suiqian_dahao jiangqian_yuesha',
        'tianxi suiqian_longde jiangqian_wangshen',
        'nianjie suiqian_baihu jiangqian_jiangxing',
        'suiqian_tiande jiangqian_panan',
        'wenqu tuoluo tianma suiqian_diaoke jiangqian_suiyi',
    ]),
    ('monthly', 3, 4, [
        'suiqian_baihu jiangqian_jiangxing',
        'suiqian_tiande jiangqian_panan',
        'tianma suiqian_diaoke jiangqian_suiyi',
        'suiqian_bingfu jiangqian_xishen',
        'suiqian_suijian jiangqian_huagai',
        'wenqu tuoluo tianxi suiqian_huiqi jiangqian_jiesha',
        'lucun nianjie suiqian_sangmen jiangqian_zaisha',
        'qingyang suiqian_guansuo jiangqian_tiansha',
        'suiqian_guanfu jiangqian_zhibei',
        'tianyue wenchang suiqian_xiaohao jiangqian_xianchi',
        'suiqian_dahao jiangqian_yuesha',
        'tiankui hongluan suiqian_longde jiangqian_wangshen',
    ]),
    ('daily', 1, 5, [
        'tiankui suiqian_longde jiangqian_xishen',
        'suiqian_baihu jiangqian_huagai',
        'tuoluo suiqian_tiande jiangqian_jiesha',
        'lucun suiqian_diaoke jiangqian_zaisha',
        'qingyang tianxi suiqian_bingfu jiangqian_tiansha',
        'nianjie suiqian_suijian jiangqian_zhibei',
        'wenchang suiqian_huiqi jiangqian_xianchi',
        'suiqian_sangmen jiangqian_yuesha',
        'tianyue wenqu suiqian_guansuo jiangqian_wangshen',
        'suiqian_guanfu jiangqian_jiangxing',
        'hongluan suiqian_xiaohao jiangqian_panan',
        'tianma suiqian_dahao jiangqian_suiyi',
    ]),
    ('hourly', 7, 10, [
        'wenchang nianjie suiqian_sangmen jiangqian_zaisha',
        'suiqian_guansuo jiangqian_tiansha',
        'tianyue wenqu suiqian_guanfu jiangqian_zhibei',
        'suiqian_xiaohao jiangqian_xianchi',
        'suiqian_dahao jiangqian_yuesha',
        'hongluan suiqian_longde jiangqian_wangshen',
        'tiankui suiqian_baihu jiangqian_jiangxing',
        'suiqian_tiande jiangqian_panan',
        'tuoluo tianma suiqian_diaoke jiangqian_suiyi',
        'lucun suiqian_bingfu jiangqian_xishen',
        'qingyang suiqian_suijian jiangqian_huagai',
        'tianxi suiqian_huiqi jiangqian_jiesha',
    ]),
]


@pytest.mark.parametrize("layer", FLOW_LAYERS, ids=lambda layer: layer[0])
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
