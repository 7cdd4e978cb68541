"""The demo's square chart and the flow below it, checked against the
reference charts rather than against the demo's own output: the demo run as
make demo runs it (its birth is reference chart D), and the drawing of every
reference chart (chart D alone has its body palace in the life palace)."""

import pathlib
import subprocess
import sys
import tomllib
import unicodedata

import pytest

import demo
from conftest import clock, natal_chart
from reference_charts import CHARTS, FLOW_D_LAYERS, FLOW_D_DECADE_INDEX, FLOW_D_SMALL_LIMIT_BRANCH

HERE = pathlib.Path(__file__).resolve().parent
PROFILE_DIR = HERE.parents[1] / "profiles" / "traditional"
CHART_D = CHARTS["D"]

BRANCHES = "子丑寅卯辰巳午未申酉戌亥"
STEMS = "甲乙丙丁戊己庚辛壬癸"
PALACES = ["命宫", "兄弟", "夫妻", "子女", "财帛", "疾厄", "迁移", "仆役", "官禄", "田宅", "福德", "父母"]
# Where each branch stands in the square, row by row.
SQUARE = ["巳午未申", "辰酉", "卯戌", "寅丑子亥"]
MARKS = "庙旺得利平不陷禄权科忌"

# Chart D's stars that carry a brightness word or a birth-year sihua mark
# (xin year: lu jumen, quan taiyang, ke wenqu, ji wenchang), from the
# brightness table of the traditional catalog at each star's branch.
DECORATED = {
    "pojun": "破军庙", "tianji": "天机陷", "ziwei": "紫微旺", "tianfu": "天府庙", "taiyin": "太阴陷",
    "tanlang": "贪狼庙", "wenqu": "文曲得科", "jumen": "巨门旺禄", "lianzhen": "廉贞平", "tianxiang": "天相庙",
    "tianliang": "天梁旺", "qisha": "七杀庙", "tuoluo": "陀罗陷", "tiantong": "天同平", "huoxing": "火星得",
    "wuqu": "武曲庙", "wenchang": "文昌陷忌", "qingyang": "擎羊庙", "lingxing": "铃星庙", "taiyang": "太阳陷权",
}
# The four transformations of each flow layer's coordinate stem.
LAYER_SIHUA = {
    0: "禄廉贞 权破军 科武曲 忌太阳", 9: "禄破军 权巨门 科太阴 忌贪狼", 3: "禄太阴 权天同 科天机 忌巨门",
    1: "禄天机 权天梁 科紫微 忌太阴", 7: "禄巨门 权太阳 科文曲 忌文昌",
}
LEVEL_NAMES = {"decadal": "大限", "yearly": "流年", "monthly": "流月", "daily": "流日", "hourly": "流时"}
STEM_NAMES = {"decadal": "宫干", "yearly": "年干", "monthly": "月干", "daily": "日干", "hourly": "时干"}


def load(name):
    with open(PROFILE_DIR / name, "rb") as f:
        return tomllib.load(f)


NAMES = load("display_names.toml")
MAJOR = {s["key"] for s in load("stars.toml")["natal_stars"] if s["category"] == "major"}


def columns(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


@pytest.fixture(scope="module")
def output():
    result = subprocess.run([sys.executable, str(HERE / "demo.py")], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    return result.stdout


@pytest.fixture(scope="module")
def drawings(context):
    """Reference chart name -> its square chart as the demo draws it."""
    out = {}
    for name, chart in CHARTS.items():
        natal = natal_chart(context, name)
        out[name] = "\n".join(demo.draw(demo.Chart(context, natal, NAMES, chart["facts"], clock(*chart["born"]))))
    return out


def grid_of(output):
    lines = output.splitlines()
    borders = [i for i, line in enumerate(lines) if line.startswith("+")]
    assert len(borders) == 5, "expected four rows of cells between five border lines"
    return lines[borders[0]:borders[-1] + 1], [b - borders[0] for b in borders]


def palaces_of(output):
    """Branch character -> (star tokens in order, footer text), found by the
    cell's place in the square."""
    lines, borders = grid_of(output)
    cells = {}
    for row, branches in enumerate(SQUARE):
        parts = [line.split("|")[1:-1] for line in lines[borders[row] + 1:borders[row + 1]]]
        picks = range(4) if len(branches) == 4 else (0, 2)
        for branch, column in zip(branches, picks):
            text = [p[column].strip() for p in parts]
            cells[branch] = ([t for line in text[:-1] for t in line.split()], text[-1])
    return cells


def names_of(tokens):
    """Star names with any brightness word and sihua mark taken off, where
    the rest is a display name (帝旺 is a name of its own)."""
    known = set(NAMES.values())
    names = []
    for token in tokens:
        while token not in known and token[-1] in MARKS:
            token = token[:-1]
        names.append(token)
    return sorted(names)


@pytest.mark.parametrize("name", CHARTS)
def test_square_has_each_branch_in_its_fixed_place(drawings, name):
    cells = palaces_of(drawings[name])
    assert len(cells) == 12
    for branch, (_, footer) in cells.items():
        assert footer.endswith(branch), (branch, footer)


@pytest.mark.parametrize("name", CHARTS)
def test_square_lines_up_in_a_plain_terminal(drawings, name):
    lines, _ = grid_of(drawings[name])
    assert len({columns(line) for line in lines}) == 1
    # Characters of ambiguous width would break the columns in a CJK locale.
    assert not [c for c in drawings[name] if unicodedata.east_asian_width(c) == "A"]


@pytest.mark.parametrize("name", CHARTS)
def test_each_palace_holds_the_reference_stars_major_first(drawings, name):
    chart = CHARTS[name]
    for branch, (tokens, _) in palaces_of(drawings[name]).items():
        keys = chart["stars"][BRANCHES.index(branch)].split()
        assert names_of(tokens) == sorted(NAMES[k] for k in keys), (name, branch)
        majors = sorted(NAMES[k] for k in keys if k in MAJOR)
        assert names_of(tokens[:len(majors)]) == majors, (name, branch, "major stars come first")


@pytest.mark.parametrize("name", CHARTS)
def test_each_palace_shows_its_name_body_mark_and_pillar(drawings, name):
    chart = CHARTS[name]
    for branch, (_, footer) in palaces_of(drawings[name]).items():
        b = BRANCHES.index(branch)
        palace = PALACES[(chart["life"] - b) % 12]
        body = " 身宫" if b == chart["body"] else ""
        assert footer.split() == (palace + body + " " + STEMS[chart["palace_stems"][b]] + branch).split(), name


def test_demo_output_begins_with_the_square(output):
    assert output.startswith("+-")


def test_demo_stars_show_brightness_and_birth_year_sihua(output):
    for branch, (tokens, _) in palaces_of(output).items():
        keys = CHART_D["stars"][BRANCHES.index(branch)].split()
        assert sorted(tokens) == sorted(DECORATED.get(k, NAMES[k]) for k in keys), branch


def test_demo_centre_shows_birth_bureau_masters_and_sihua(output):
    lines, _ = grid_of(output)
    centre = "\n".join(lines)
    for text in ["1991-02-17 00:30", "女", "辛未年 正月初三 子时", "四柱 辛未 庚寅 戊午 壬子", "木三局 wood3",
                 "命主 禄存 lucun", "身主 天相 tianxiang", "生年四化 禄巨门 权太阳 科文曲 忌文昌"]:
        assert text in centre


def test_demo_flow_shows_each_layer_with_its_palace_and_sihua(output):
    flow = output.split("流运", 1)[1].splitlines()
    for level, stem, branch, _ in FLOW_D_LAYERS:
        line = next(line for line in flow if LEVEL_NAMES[level] in line)
        assert f"{STEM_NAMES[level]}{STEMS[stem]}  命宫在{BRANCHES[branch]}" in line, line
        # Stem and branch side by side would read as a pillar, which 丁辰 or 辛戌 is not.
        assert f"{STEMS[stem]}{BRANCHES[branch]}" not in line, line
        assert LAYER_SIHUA[stem] in line, line
    decade = next(line for line in flow if "大限" in line)
    assert f"第{FLOW_D_DECADE_INDEX}限" in decade
    small = next(line for line in flow if "小限" in line)
    assert f"小限在{BRANCHES[FLOW_D_SMALL_LIMIT_BRANCH]}" in small
