"""Shared fixtures of the _stelkor tests: the traditional profile, a default
context, the reference charts, a small profile and a recorder for the status
raiser."""

import datetime
import math
import pathlib
import sys

import pytest

import _stelkor
import quaven.errors
from quaven._native import CalendarDateTime, SplitJulianDate

# The reference charts are shared with the profile generator's tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
from reference_charts import CHARTS  # noqa: E402

PROFILE = pathlib.Path(__file__).resolve().parents[2] / "profiles" / "traditional" / "profile.toml"
NATAL_STAR_COUNT = 114
STAR_COUNT = 149


def instant(year, month, day, hour=0, minute=0):
    """The SplitJulianDate of a civil moment (taken as UTC)."""
    jd = datetime.date(year, month, day).toordinal() + 1721424.5 + (hour + minute / 60) / 24
    whole = math.floor(jd)
    return SplitJulianDate(whole, jd - whole)


def clock(year, month, day, hour=0, minute=0):
    return CalendarDateTime(year, month, day, hour, minute)


def natal_chart(context, name, facts=None, **options):
    """The reference chart `name`, or its birth moment with other facts."""
    chart = CHARTS[name]
    return context.create_chart(dict(chart["facts"]) if facts is None else facts,
                                instant(*chart["born"]), clock(*chart["born"]), chart["gender"], **options)


@pytest.fixture(scope="session")
def catalog():
    return _stelkor.NativeZiweiDataCatalog(str(PROFILE))


@pytest.fixture(scope="session")
def context(catalog):
    return _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})


@pytest.fixture(scope="session")
def star_id(context):
    """Star key -> id in the default context."""
    return {context.star_metadata(i)["key"]: i for i in range(context.star_count)}


LIFE_STAGES = ["changsheng", "muyu", "guandai", "linguan", "diwang", "shuai", "bing", "si", "mu", "jue", "tai",
               "yang"]
SMALL_STAR_COUNT = 17


def placement(star, source, radix, cells):
    return (f'[[placements]]\nstar = "{star}"\noption = "option1"\ninputs = ["{source}"]\nshape = [{radix}]\n'
            f"positions = {cells}\n")


@pytest.fixture
def small_profile(tmp_path):
    """The path of a profile of four natal stars, the twelve life stages and
    one flow star: it loads in milliseconds even under the sanitizers."""
    lucun = [2, 3, 5, 6, 5, 6, 8, 9, 11, 0]
    keys = ["ziwei", "tianfu", "lucun", "qingyang"]
    categories = ["major", "major", "lucky", "malefic"]
    stars = "".join(f'  {{ key = "{k}", category = "{c}" }},\n' for k, c in zip(keys, categories))
    stars += "".join(f'  {{ key = "{k}", category = "cycle" }},\n' for k in LIFE_STAGES)
    placements = (placement("ziwei", "anchor.ziwei", 12, list(range(12)))
                  + placement("tianfu", "anchor.tianfu", 12, list(range(12)))
                  + placement("lucun", "lunar.year_stem", 10, lucun)
                  + placement("qingyang", "lunar.year_stem", 10, [(b + 1) % 12 for b in lucun])
                  + "".join(placement(k, "anchor.life", 12, [(b + i) % 12 for b in range(12)])
                            for i, k in enumerate(LIFE_STAGES))
                  + placement("liu_lu", "lunar.year_stem", 10, lucun))
    levels = [6, 5, 4, 3, 2, 1, 0, -1, 0, 1, 2, 3]
    brightness = "".join(f'  {{ star = "{k}", values = {levels} }},\n' for k in keys + ["liu_lu"])
    brightness += "".join(f'  {{ star = "{k}", values = {[-1] * 12} }},\n' for k in LIFE_STAGES)
    sihua = "".join(f'[[sihua]]\nstem = "{stem}"\nlu = "lucun"\nquan = "ziwei"\nke = "tianfu"\nji = "qingyang"\n'
                    for stem in ("jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"))
    files = {
        "main.toml": 'stars = "stars.toml"\nplacement_rules = "placements.toml"\n'
                     'brightness_rules = "brightness.toml"\nsihua_rules = "sihua.toml"\n',
        "stars.toml": f'natal_stars = [\n{stars}]\nflow_stars = [ {{ key = "liu_lu", category = "other" }} ]\n',
        "placements.toml": placements,
        "brightness.toml": f"brightness = [\n{brightness}]\n",
        "sihua.toml": sihua,
    }
    for name, text in files.items():
        (tmp_path / name).write_text("format_version = 1\n" + text, encoding="utf-8")
    return str(tmp_path / "main.toml")


class RecordedStatus(Exception):
    pass


@pytest.fixture
def raised_statuses(monkeypatch):
    """Replaces the package's status raiser by one that records its
    arguments and raises RecordedStatus."""
    calls = []

    def record(*args, **kwargs):
        calls.append((args, kwargs))
        raise RecordedStatus(*args)

    monkeypatch.setattr(quaven.errors, "_raise_for_status", record)
    return calls
