"""Shared fixtures of the _stelkor tests: the traditional profile, a default
context, the reference charts and a recorder for the status raiser."""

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
