"""The facts dictionary reader, through create_chart: refusals with their
exact texts, the derived effective month and the computed lunar pillars."""

import pytest

from conftest import CHARTS, natal_chart

A = CHARTS["A"]["facts"]


def without(facts, *keys):
    return {k: v for k, v in facts.items() if k not in keys}


# (facts, exception, exact message or None for the library's own)
REFUSALS = [
    (without(A, "solar_pillars"), KeyError, None),
    (dict(A, solar_pillars=[36, 74, 38]), ValueError, "solar_pillars must have four values"),
    (dict(A, solar_pillars=[36, 74, 38, 6, 6]), ValueError, "solar_pillars must have four values"),
    (dict(A, solar_pillars=[36, 74, 38, 256]), RuntimeError, None),
    (dict(A, solar_pillars=[36, 74, 38, 0x01]), ValueError, "solar_pillars contains invalid Ganzhi values"),
    (dict(A, solar_pillars=[36, 74, 0x0C, 6]), ValueError, "solar_pillars contains invalid Ganzhi values"),
    (dict(A, solar_pillars=[0xA0, 74, 38, 6]), ValueError, "solar_pillars contains invalid Ganzhi values"),
    (dict(A, solar_pillars=bytes([36, 74, 38, 6])), RuntimeError, None),
    (dict(A, solar_pillars="$J&\x06"), RuntimeError, None),
    # Nothing else is read before the solar pillars pass.
    (without(dict(A, solar_pillars=[1, 74, 38, 6]), "lunar_year"), ValueError,
     "solar_pillars contains invalid Ganzhi values"),
    (without(A, "lunar_year"), KeyError, None),
    (without(A, "lunar_is_leap"), KeyError, None),
    (without(A, "solar_day_from_previous_jie"), KeyError, None),
    (dict(A, lunar_year=2 ** 31), RuntimeError, None),
    (dict(A, lunar_month=256), RuntimeError, None),
    (dict(A, lunar_day=-1), RuntimeError, None),
    (dict(A, lunar_month_name="8"), RuntimeError, None),
    (dict(A, solar_day_from_previous_jie=65536), RuntimeError, None),
    (dict(A, effective_lunar_month=None), ValueError,
     "effective_lunar_year and effective_lunar_month must be supplied together"),
    (without(A, "effective_lunar_year"), ValueError,
     "effective_lunar_year and effective_lunar_month must be supplied together"),
    # The effective pair is settled before the lunar pillars are looked at.
    (dict(without(A, "effective_lunar_month"), lunar_pillars=[1, 2, 3]), ValueError,
     "effective_lunar_year and effective_lunar_month must be supplied together"),
    (dict(A, effective_lunar_month=0), ValueError, "effective_lunar_month must be from 1 through 12"),
    (dict(A, effective_lunar_month=13), ValueError, "effective_lunar_month must be from 1 through 12"),
    (dict(A, effective_lunar_month=300), RuntimeError, None),
    (dict(A, lunar_pillars=[36, 74, 38]), ValueError, "lunar_pillars must contain four valid Ganzhi values"),
    (dict(A, lunar_pillars=[36, 74, 38, 0x01]), ValueError, "lunar_pillars must contain four valid Ganzhi values"),
    (dict(A, lunar_pillars=[36, 74, 38, 300]), RuntimeError, None),
]


@pytest.mark.parametrize("facts,error,message", REFUSALS)
def test_refused_facts(context, facts, error, message):
    with pytest.raises(error) as raised:
        natal_chart(context, "A", facts)
    if message is not None:
        assert str(raised.value) == message
    if error is KeyError:
        missing = set(A) - set(facts)
        assert raised.value.args == (missing.pop(),)


def test_effective_pair_of_none_is_derived_with_the_leap_strategy(context):
    # Chart A: leap eighth month, day 28, hour wu (6).
    derived = dict(A, effective_lunar_year=None, effective_lunar_month=None)
    life = {}
    for strategy in (0, 1, 2):
        chart = natal_chart(context, "A", dict(derived), leap_month_strategy=strategy)
        life[strategy] = chart.anchors()[19]
        if strategy == 2:
            assert chart.placement() == natal_chart(context, "A").placement()
    # Life palace = effective month + 1 - hour: the repeated month 8, else 9.
    assert life == {0: 3, 1: 4, 2: 4}
    assert natal_chart(context, "A", without(A, "effective_lunar_year", "effective_lunar_month"),
                       leap_month_strategy=0).anchors()[19] == 3


@pytest.mark.parametrize("year,month,lunar_year_month", [
    (1984, 1, [0, 0, 2, 2]),    # jia zi year, bing yin month
    (-1, 1, [5, 7, 2, 2]),      # ji wei year: its first month is bing yin
    (1976, 9, [2, 4, 4, 10]),   # bing chen year, wu xu month
    (1976, 12, [2, 4, 7, 1]),   # the twelfth month is xin chou
])
def test_lunar_pillars_are_computed_when_absent(context, year, month, lunar_year_month):
    facts = dict(without(A, "lunar_pillars"), effective_lunar_year=year, effective_lunar_month=month)
    anchors = natal_chart(context, "A", facts).anchors()
    assert anchors[8:12] == lunar_year_month
    # Day and hour come from the solar pillars (bing yin day 38, jia wu hour 6).
    assert anchors[12:16] == [2, 6, 0, 6]


def test_lunar_pillars_none_is_absent(context):
    computed = natal_chart(context, "A", dict(A, lunar_pillars=None)).anchors()
    assert computed[8:16] == natal_chart(context, "A").anchors()[8:16]


def test_given_effective_pair_is_not_compared_with_the_lunar_date(context):
    chart = natal_chart(context, "A", dict(A, effective_lunar_month=3))
    assert chart.placement()["input"]["month"] == 3


def test_lunar_month_13_passes_the_reader(context):
    facts = dict(A, lunar_month=13, lunar_is_leap=False, effective_lunar_year=None, effective_lunar_month=None)
    assert natal_chart(context, "A", facts).placement()["input"]["month"] == 12


def test_unknown_keys_are_ignored_and_dict_subclasses_accepted(context):
    class Facts(dict):
        pass

    chart = natal_chart(context, "A", Facts(A, note="ignored", lunar_month_sequence="x"))
    assert chart.anchors() == natal_chart(context, "A").anchors()
