"""Draws a natal chart of the default profile as the traditional square
chart, then the flow of a target moment below it.

Every value shown comes from the module's results; this script only looks
names up and lays the cells out. Run from a build tree:

    PYTHONPATH=build/python /usr/bin/python3 ziwei_astrology/bindings/demo.py
"""

import pathlib
import tomllib
import unicodedata

import _stelkor
from quaven._native import CalendarDateTime, SplitJulianDate

PROFILE_DIR = pathlib.Path(__file__).resolve().parents[2] / "profiles" / "traditional"

STEMS = "甲乙丙丁戊己庚辛壬癸"
BRANCHES = "子丑寅卯辰巳午未申酉戌亥"
PALACES = ["命宫", "兄弟", "夫妻", "子女", "财帛", "疾厄", "迁移", "仆役", "官禄", "田宅", "福德", "父母"]
BRIGHTNESS = "庙旺得利平不陷"
SIHUA = "禄权科忌"
BUREAUS = [("水二局", "water2"), ("木三局", "wood3"), ("金四局", "metal4"), ("土五局", "earth5"), ("火六局", "fire6")]
# Each layer's name, and the name of its coordinate stem: the decade palace's
# stem, or the stem of the target's year, month, day or hour.
LEVELS = [("大限", "decade", "宫干"), ("流年", "yearly", "年干"), ("流月", "monthly", "月干"), ("流日", "daily", "日干"),
          ("流时", "hourly", "时干")]
GENDERS = ["男", "女"]
LUNAR_MONTHS = ["正", "二", "三", "四", "五", "六", "七", "八", "九", "十", "冬", "腊"]
DIGITS = "一二三四五六七八九十"

# Star categories by the line of a cell they go on: major stars first, then
# the lucky and bad auxiliaries (both have brightness), the minor stars, and
# last the four twelve-star cycles, one star of each per palace.
CELL_LINES = {0: 0, 1: 1, 3: 1, 2: 2, 4: 3, 5: 2}

# The square: branches fixed, row by row from the top; None is the centre.
GRID = [[5, 6, 7, 8], [4, None, None, 9], [3, None, None, 10], [2, 1, 0, 11]]
CELL_WIDTH = 22  # display columns inside a cell

# Born 1991-02-17 00:30 local clock (UTC+8), gender 1. A pillar byte is
# stem * 16 + branch; the instants are Julian days in UTC.
BIRTH_TIME = CalendarDateTime(1991, 2, 17, 0, 30)
BIRTH_INSTANT = SplitJulianDate(2448304, 0.1875)
GENDER = 1
BIRTH = {
    "solar_pillars": [119, 98, 70, 128], "lunar_year": 1991, "lunar_month": 1, "lunar_day": 3,
    "lunar_is_leap": False, "lunar_month_name": 1, "solar_day_from_previous_jie": 14,
    "effective_lunar_year": 1991, "effective_lunar_month": 1, "lunar_pillars": [119, 98, 70, 128],
}
# 2033-05-24 10:00, lunar 2033-04-26.
TARGET_TIME = CalendarDateTime(2033, 5, 24, 10, 0)
TARGET_INSTANT = SplitJulianDate(2463741, 0.5833)
TARGET = {
    "solar_pillars": [145, 53, 27, 117], "lunar_year": 2033, "lunar_month": 4, "lunar_day": 26,
    "lunar_is_leap": False, "lunar_month_name": 4, "solar_day_from_previous_jie": 20,
    "effective_lunar_year": 2033, "effective_lunar_month": 4, "lunar_pillars": [145, 53, 27, 117],
    "lunar_month_sequence": 4, "lunar_month_building_branch": 5,
}


def width(text):
    """Columns in a plain terminal: wide and full-width characters take two."""
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def fit(text, columns):
    """text cut to at most `columns` and padded to exactly that many."""
    out, used = "", 0
    for c in text:
        if used + width(c) > columns:
            break
        out += c
        used += width(c)
    return out + " " * (columns - used)


def wrap(tokens, columns):
    lines = []
    for token in tokens:
        if lines and width(lines[-1]) + 1 + width(token) <= columns:
            lines[-1] += " " + token
        else:
            lines.append(token)
    return lines


def pillar(stem, branch):
    return STEMS[stem] + BRANCHES[branch]


def lunar_day(day):
    if day <= 10:
        return "初" + DIGITS[day - 1]
    if day < 20:
        return "十" + DIGITS[day - 11]
    if day == 20:
        return "二十"
    if day < 30:
        return "廿" + DIGITS[day - 21]
    return "三十"


def lunar_date(facts):
    leap = "闰" if facts["lunar_is_leap"] else ""
    return f"{leap}{LUNAR_MONTHS[(facts['lunar_month'] - 1) % 12]}月{lunar_day(facts['lunar_day'])}"


class Chart:
    """The module's view of one natal chart, with names for display; facts
    and time are the birth as it was given to create_chart."""

    def __init__(self, context, chart, names, facts, time):
        self.context = context
        self.chart = chart
        self.names = names
        self.facts = facts
        self.time = time
        self.summary = chart.summary()
        self.anchors = chart.anchors()
        self.frame = self.anchors[19:31]  # palace branches by palace index, life palace first
        self.keys = [context.star_metadata(i)["key"] for i in range(context.star_count)]

    def name(self, star):
        if star >= len(self.keys):
            return "无"
        return self.names.get(self.keys[star], self.keys[star])

    def named(self, star):
        """Display name with the pinyin key, for lines outside the grid."""
        if star >= len(self.keys):
            return "无"
        return f"{self.name(star)} {self.keys[star]}"

    def palace_name(self, branch):
        return PALACES[self.frame.index(branch)]

    def star_token(self, star):
        token = self.name(star)
        level = self.chart.brightness(star)
        if level >= 0:
            token += BRIGHTNESS[level]
        for mark in range(4):  # birth-year lu, quan, ke, ji
            if self.chart.has_transform(star, mark):
                token += SIHUA[mark]
        return token

    def cell(self, branch):
        groups = [[], [], [], []]
        for star in self.chart.palace_stars(branch):
            category = self.context.star_metadata(star)["category"]
            groups[CELL_LINES.get(category, 2)].append(self.star_token(star))
        lines = [line for group in groups for line in wrap(group, CELL_WIDTH)]
        label = self.palace_name(branch)
        if branch == self.summary["body_palace"]:
            label += " 身宫"
        stem = self.summary["palace_stems"][branch]
        footer = fit(label, CELL_WIDTH - 4) + pillar(stem, branch)
        return lines, footer

    def centre(self):
        s, a = self.summary, self.anchors
        bureau, key = BUREAUS[s["bureau"]]
        sihua = " ".join(SIHUA[i] + self.name(star) for i, star in enumerate(s["transforms"].values()))
        t = self.time
        return [
            f"阳历 {t.year:04}-{t.month:02}-{t.day:02} {t.hour:02}:{t.minute:02}  "
            f"{GENDERS[s['gender']]} (gender {s['gender']})",
            f"农历 {pillar(a[8], a[9])}年 {lunar_date(self.facts)} {BRANCHES[a[15]]}时",
            "四柱 " + " ".join(pillar(a[i], a[i + 1]) for i in range(0, 8, 2)),
            f"{bureau} {key}",
            f"命主 {self.named(s['life_master'])}",
            f"身主 {self.named(s['body_master'])}",
            f"生年四化 {sihua}",
        ]


def draw(chart):
    """The square chart as lines of text."""
    cells = {b: chart.cell(b) for row in GRID for b in row if b is not None}
    centre_text = chart.centre()
    # Every cell as tall as the fullest one, and the centre's two rows tall enough for its text.
    height = max(max(len(lines) for lines, _ in cells.values()) + 1, len(centre_text) // 2)
    column = CELL_WIDTH + 2
    middle = 2 * column + 1

    def body(branch):
        lines, footer = cells[branch]
        return [f" {fit(line, CELL_WIDTH)} " for line in lines + [""] * (height - 1 - len(lines))] + [f" {footer} "]

    top = (2 * height + 1 - len(centre_text)) // 2
    centre = [""] * top + centre_text + [""] * (2 * height + 1 - top - len(centre_text))
    centre = [" " + fit(line, middle - 2) + " " for line in centre]

    full = "+" + "+".join(["-" * column] * 4) + "+"
    around = "+" + "-" * column + "+" + "-" * middle + "+" + "-" * column + "+"
    out = [full]
    for b in zip(*(body(b) for b in GRID[0])):
        out.append("|" + "|".join(b) + "|")
    out.append(around)
    left = body(GRID[1][0]) + ["-" * column] + body(GRID[2][0])
    right = body(GRID[1][3]) + ["-" * column] + body(GRID[2][3])
    for i, (l, c, r) in enumerate(zip(left, centre, right)):
        edge = "+" if i == height else "|"
        out.append(edge + l + edge + c + edge + r + edge)
    out.append(around)
    for b in zip(*(body(b) for b in GRID[3])):
        out.append("|" + "|".join(b) + "|")
    out.append(full)
    return out


def flow_lines(chart, flow):
    """Each flow layer's coordinate stem, life palace and sihua, with the small
    limit. The stem is shown apart from the palace's branch: the two need not
    make a sexagenary pillar."""
    t = TARGET_TIME
    out = [f"流运 {t.year:04}-{t.month:02}-{t.day:02} {t.hour:02}:{t.minute:02}  农历 {lunar_date(TARGET)}"]
    decade, small = flow["decade"], flow["small_limit"]

    def line(name, key, stem_name, stem, where, palace, rest):
        return (f"  {name} {key:<11}  {stem_name}{STEMS[stem]}  {where}在{BRANCHES[palace]} "
                f"本命{chart.palace_name(palace)}  {rest}")

    for level in range(chart.chart.flow_layer_count):
        layer = chart.chart.flow_layer_summary(level)
        sihua = " ".join(SIHUA[i] + chart.name(star) for i, star in enumerate(layer["transforms"].values()))
        if layer["level"] == 0:
            span = "童限" if decade["is_childhood"] else f"第{decade['index']}限"
            sihua += f"  {span} {decade['start_age']}-{decade['end_age']}岁 ({decade['start_year']}-{decade['end_year']})"
        out.append(line(*LEVELS[layer["level"]], layer["coordinate_stem"], "命宫", layer["life_palace"], sihua))
        if layer["level"] == 0:
            out.append(line("小限", "small_limit", "宫干", small["stem"], "小限", small["branch"],
                            f"虚岁 {small['virtual_age']}"))
    return out


LEGEND = ("亮度 brightness: 庙 0  旺 1  得 2  利 3  平 4  不 5  陷 6;  "
          "生年四化 birth-year sihua: 禄 lu  权 quan  科 ke  忌 ji")


def main():
    with open(PROFILE_DIR / "display_names.toml", "rb") as f:
        names = tomllib.load(f)
    catalog = _stelkor.NativeZiweiDataCatalog(str(PROFILE_DIR / "profile.toml"))
    context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})
    natal = context.create_chart(BIRTH, BIRTH_INSTANT, BIRTH_TIME, GENDER)
    flow = natal.set_flow(TARGET, TARGET_INSTANT, TARGET_TIME, flow_month_palace_strategy=1)
    chart = Chart(context, natal, names, BIRTH, BIRTH_TIME)
    print("\n".join(draw(chart)))
    print(LEGEND)
    print()
    print("\n".join(flow_lines(chart, flow)))


if __name__ == "__main__":
    main()
