"""A short tour of _stelkor: load the default profile, compute a natal
chart, set a flow on it and cast a chart from a casting number.

Run from a build tree: PYTHONPATH=<build>/python python3 demo.py"""

import pathlib

import _stelkor
from quaven._native import CalendarDateTime, SplitJulianDate

PROFILE = pathlib.Path(__file__).resolve().parents[2] / "profiles" / "traditional" / "profile.toml"
STEMS = "jia yi bing ding wu ji geng xin ren gui".split()
BRANCHES = "zi chou yin mao chen si wu wei shen you xu hai".split()
BUREAUS = "water2 wood3 metal4 earth5 fire6".split()
LEVELS = "decade yearly monthly daily hourly".split()

# Born 1991-02-17 00:30 local clock (UTC+8), gender 1; a pillar byte is
# stem * 16 + branch. The instants below are Julian days in UTC.
BIRTH = {
    "solar_pillars": [119, 98, 70, 128], "lunar_year": 1991, "lunar_month": 1, "lunar_day": 3,
    "lunar_is_leap": False, "lunar_month_name": 1, "solar_day_from_previous_jie": 14,
    "effective_lunar_year": 1991, "effective_lunar_month": 1, "lunar_pillars": [119, 98, 70, 128],
}
# 2033-05-24 10:00, lunar 2033-04-26.
TARGET = {
    "solar_pillars": [145, 53, 27, 117], "lunar_year": 2033, "lunar_month": 4, "lunar_day": 26,
    "lunar_is_leap": False, "lunar_month_name": 4, "solar_day_from_previous_jie": 20,
    "effective_lunar_year": 2033, "effective_lunar_month": 4, "lunar_pillars": [145, 53, 27, 117],
    "lunar_month_sequence": 4, "lunar_month_building_branch": 5,
}


def main():
    catalog = _stelkor.NativeZiweiDataCatalog(str(PROFILE))
    context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})
    key = {i: context.star_metadata(i)["key"] for i in range(context.star_count)}
    print(f"catalog {PROFILE.parent.name}: {context.star_count} stars, generation {context.generation}")

    chart = context.create_chart(BIRTH, SplitJulianDate(2448304, 0.1875), CalendarDateTime(1991, 2, 17, 0, 30), 1)
    summary = chart.summary()
    life = chart.anchors()[19]
    print("natal chart, born 1991-02-17 00:30, gender 1")
    print(f"  bureau {BUREAUS[summary['bureau']]}, life palace {BRANCHES[life]}, "
          f"body palace {BRANCHES[summary['body_palace']]}")
    print(f"  life master {key[summary['life_master']]}, body master {key[summary['body_master']]}")
    print("  birth-year sihua: " + ", ".join(f"{slot} {key[star]}" for slot, star in summary["transforms"].items()))
    for name in ("ziwei", "tianfu", "taiyang", "taiyin", "wenchang"):
        star = context.find_star(name)
        print(f"  {name:<8} {BRANCHES[chart.star_position(star)]:<5} palace {chart.star_palace(star):>2}, "
              f"brightness {chart.brightness(star)}")

    flow = chart.set_flow(TARGET, SplitJulianDate(2463741, 0.5833), CalendarDateTime(2033, 5, 24, 10, 0),
                          flow_month_palace_strategy=1)
    decade, small = flow["decade"], flow["small_limit"]
    print("flow for 2033-05-24 10:00 (lunar 2033-04-26)")
    print(f"  decade {decade['index']}: ages {decade['start_age']}-{decade['end_age']} "
          f"({decade['start_year']}-{decade['end_year']}), life palace {BRANCHES[decade['life_palace']]}")
    print(f"  small limit: virtual age {small['virtual_age']}, {STEMS[small['stem']]} {BRANCHES[small['branch']]}")
    layers = [chart.flow_layer_summary(level) for level in range(chart.flow_layer_count)]
    print("  layers: " + ", ".join(f"{LEVELS[s['level']]} {STEMS[s['coordinate_stem']]} "
                                   f"{BRANCHES[s['coordinate_branch']]}" for s in layers))
    print(f"  yearly lu {key[layers[1]['transforms']['lu']]} at "
          f"{BRANCHES[chart.flow_star_position(1, context.find_star('liu_lucun'))]}")

    cast = context.casting(1, 123456, 0, 0, -1)
    s = cast.summary()
    pillar = s["input"]
    print(f"casting number {s['index']}: {STEMS[pillar['year_stem']]} {BRANCHES[pillar['year_branch']]} year, "
          f"month {pillar['month']}, day {pillar['day']}, hour {BRANCHES[pillar['hour_branch']]}")
    print(f"  bureau {BUREAUS[s['bureau']]}, life palace {BRANCHES[s['palace_branches'][0]]}, "
          f"ziwei {BRANCHES[s['ziwei']]}, tianfu {BRANCHES[s['tianfu']]}")
    print("  life palace stars: " + " ".join(key[i] for i in cast.palace_stars(s["palace_branches"][0])))


if __name__ == "__main__":
    main()
