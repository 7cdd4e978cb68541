"""The facts dictionary reader, through create_chart and set_flow: refusals
with their exact texts, the derived effective month, the computed lunar
pillars, the order of the reads, and dict subclasses and other spellings of
the values read as plain dicts and ints are."""

import collections.abc

import pytest

from conftest import CHARTS, clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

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
    # The leap flag converts as a bool; a str or a list is not read for its truth.
    (dict(A, lunar_is_leap="no"), RuntimeError, None),
    (dict(A, lunar_is_leap=[0]), RuntimeError, None),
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


class Facts(dict):
    """A dict subclass: read through its own methods, not the dict's."""


@pytest.mark.parametrize("facts,error,message", REFUSALS)
def test_a_dict_subclass_is_refused_alike(context, facts, error, message):
    refusals = []
    for given in (dict(facts), Facts(facts)):
        with pytest.raises(error) as raised:
            natal_chart(context, "A", given)
        refusals.append((type(raised.value), raised.value.args))
    assert refusals[0] == refusals[1]


class Int(int):
    pass


class Index:
    def __init__(self, value, log=None, name=None):
        self.value, self.log, self.name = value, log, name

    def __index__(self):
        if self.log is not None:
            self.log.append(self.name)
        return self.value


class Truth:
    def __init__(self, value, log, name):
        self.value, self.log, self.name = value, log, name

    def __bool__(self):
        self.log.append(self.name)
        return self.value


def palace_sets(chart):
    return [chart.palace_stars(branch) for branch in range(12)]


# Values that the plain ones stand for: other sequences, int subclasses,
# objects with __index__, an int for the leap flag.
SPELLINGS = [
    dict(solar_pillars=tuple(A["solar_pillars"])),
    dict(lunar_pillars=tuple(A["lunar_pillars"])),
    dict(solar_pillars=[Int(v) for v in A["solar_pillars"]]),
    dict(lunar_pillars=[Index(v) for v in A["lunar_pillars"]]),
    dict(lunar_year=Int(A["lunar_year"]), lunar_day=Index(A["lunar_day"])),
    dict(lunar_month=Int(A["lunar_month"]), lunar_month_name=Index(A["lunar_month_name"])),
    dict(lunar_is_leap=int(A["lunar_is_leap"])),
    dict(solar_day_from_previous_jie=Int(A["solar_day_from_previous_jie"])),
    dict(effective_lunar_year=Index(A["effective_lunar_year"]), effective_lunar_month=Int(A["effective_lunar_month"])),
]


@pytest.mark.parametrize("changes", SPELLINGS)
def test_other_spellings_of_the_same_facts(context, changes):
    plain = natal_chart(context, "A")
    for facts in (dict(A, **changes), Facts(A, **changes)):
        chart = natal_chart(context, "A", facts)
        assert chart.anchors() == plain.anchors()
        assert palace_sets(chart) == palace_sets(plain)


def test_values_are_converted_in_reading_order(context):
    log = []
    facts = {}
    for key, value in A.items():
        if isinstance(value, bool):
            facts[key] = Truth(value, log, key)
        elif isinstance(value, list):
            facts[key] = [Index(v, log, f"{key}[{i}]") for i, v in enumerate(value)]
        else:
            facts[key] = Index(value, log, key)
    assert natal_chart(context, "A", facts).anchors() == natal_chart(context, "A").anchors()
    assert log == [f"solar_pillars[{i}]" for i in range(4)] + [
        "lunar_year", "lunar_month", "lunar_day", "lunar_is_leap", "lunar_month_name", "solar_day_from_previous_jie",
        "effective_lunar_year", "effective_lunar_month"] + [f"lunar_pillars[{i}]" for i in range(4)]


class LoggedFacts(dict):
    """Records each subscription and get(); a missing lunar_year comes from
    __missing__, which only subscription consults."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.log = []

    def __getitem__(self, key):
        self.log.append(f"[{key}]")
        return super().__getitem__(key)

    def get(self, key, default=None):
        self.log.append(f"get {key}")
        return super().get(key, default)

    def __missing__(self, key):
        if key == "lunar_year":
            return A["lunar_year"]
        raise KeyError(key)


FACTS_LOOKUPS = ["[solar_pillars]", "[lunar_year]", "[lunar_month]", "[lunar_day]", "[lunar_is_leap]",
                 "[lunar_month_name]", "[solar_day_from_previous_jie]", "get effective_lunar_year",
                 "get effective_lunar_month", "get lunar_pillars"]


def test_a_dict_subclass_is_asked_through_its_own_methods(context):
    facts = LoggedFacts(without(A, "lunar_year"))
    assert natal_chart(context, "A", facts).anchors() == natal_chart(context, "A").anchors()
    assert facts.log == FACTS_LOOKUPS


def flow_target_times():
    return instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME)


def test_set_flow_reads_its_own_two_keys_last(context):
    chart = natal_chart(context, "D")
    expected = chart.set_flow(dict(FLOW_D_TARGET), *flow_target_times())
    target = LoggedFacts(FLOW_D_TARGET)
    assert chart.set_flow(target, *flow_target_times()) == expected
    assert target.log == FACTS_LOOKUPS + ["get lunar_month_building_branch", "[lunar_month_sequence]"]
    spelled = dict(FLOW_D_TARGET, lunar_month_sequence=Int(FLOW_D_TARGET["lunar_month_sequence"]),
                   lunar_month_building_branch=Index(FLOW_D_TARGET["lunar_month_building_branch"]))
    assert chart.set_flow(spelled, *flow_target_times()) == expected


@pytest.mark.parametrize("changes,error", [
    ({"lunar_month_sequence": None}, RuntimeError),
    ({"lunar_month_sequence": 256}, RuntimeError),
    ({"lunar_month_building_branch": "5"}, RuntimeError),
    ({"lunar_month_building_branch": 2 ** 31}, RuntimeError),
    ({"lunar_month_building_branch": 12}, ValueError),
])
def test_set_flow_refuses_its_own_keys_alike_through_a_subclass(context, changes, error):
    chart = natal_chart(context, "D")
    refusals = []
    no_sequence = without(FLOW_D_TARGET, "lunar_month_sequence")
    for target in (dict(FLOW_D_TARGET, **changes), Facts(FLOW_D_TARGET, **changes), no_sequence, Facts(no_sequence)):
        with pytest.raises(Exception) as raised:
            chart.set_flow(target, *flow_target_times())
        refusals.append((type(raised.value), raised.value.args))
    assert refusals[0][0] is error
    assert refusals[0] == refusals[1]
    assert refusals[2] == refusals[3] == (KeyError, ("lunar_month_sequence",))
    assert chart.flow_layer_count == 0


class PillarList(list):
    pass


class PillarTuple(tuple):
    pass


class PillarSequence(collections.abc.Sequence):
    """Only the sequence protocol: __getitem__ and __len__."""

    def __init__(self, values):
        self.values = list(values)

    def __getitem__(self, index):
        return self.values[index]

    def __len__(self):
        return len(self.values)


# (pillar value made from the four bytes, accepted): a sequence other than a
# str or bytes is read; any other iterable is refused, not read in its own
# order (a set's is its hash order) nor consumed.
PILLAR_CONTAINERS = {
    "list": (list, True),
    "tuple": (tuple, True),
    "list subclass": (PillarList, True),
    "tuple subclass": (PillarTuple, True),
    "sequence": (PillarSequence, True),
    "bytearray": (bytearray, True),
    "set": (set, False),
    "frozenset": (frozenset, False),
    "generator": (lambda values: (v for v in values), False),
    "iterator": (iter, False),
    "dict": (dict.fromkeys, False),
    "dict keys": (lambda values: dict.fromkeys(values).keys(), False),
    "dict values": (lambda values: dict(enumerate(values)).values(), False),
    "map": (lambda values: map(int, values), False),
    "zip": (zip, False),
    "str": (lambda values: "".join(map(chr, values)), False),
    "bytes": (bytes, False),
}

PILLAR_FACTS = {"create_chart": A, "set_flow": FLOW_D_TARGET}


def pillar_call(context, call, facts):
    """What create_chart or set_flow makes of `facts`."""
    if call == "create_chart":
        chart = natal_chart(context, "A", facts)
        return chart.anchors(), palace_sets(chart)
    return natal_chart(context, "D").set_flow(facts, *flow_target_times())


@pytest.fixture(scope="module")
def cast_error(context):
    """pybind11's refusal of a value of a type, worded as this build words
    its refusal of a str."""
    with pytest.raises(RuntimeError) as raised:
        natal_chart(context, "A", dict(A, solar_pillars="abcd"))
    (text,) = raised.value.args
    assert text.startswith("Unable to cast Python instance of type <class 'str'> to C++ type '")
    return lambda value_type: text.replace("<class 'str'>", str(value_type), 1)


@pytest.mark.parametrize("call", PILLAR_FACTS)
@pytest.mark.parametrize("key", ["solar_pillars", "lunar_pillars"])
@pytest.mark.parametrize("container", PILLAR_CONTAINERS)
def test_pillars_are_read_from_sequences_only(context, cast_error, call, key, container):
    make, accepted = PILLAR_CONTAINERS[container]
    base = PILLAR_FACTS[call]
    if accepted:
        assert pillar_call(context, call, dict(base, **{key: make(base[key])})) == pillar_call(context, call, dict(base))
        return
    for facts_type in (dict, LoggedFacts):
        value = make(base[key])
        facts = facts_type(base, **{key: value})
        with pytest.raises(RuntimeError) as raised:
            pillar_call(context, call, facts)
        assert raised.value.args == (cast_error(type(value)),)
        if isinstance(value, collections.abc.Iterator):
            assert list(value) == list(make(base[key]))
        if facts_type is LoggedFacts:
            # Refused as soon as read: the solar pillars first, the lunar ones last.
            read = FACTS_LOOKUPS.index("[solar_pillars]" if key == "solar_pillars" else "get lunar_pillars")
            assert facts.log == FACTS_LOOKUPS[:read + 1]
