"""What a class conversion asks of a value it does not know, and must not
take on trust: a module-local type record under the class's key, and the
conduit method `_pybind11_conduit_v1_` with its capsule. The binding library
read the key through the type's getattr, so that a metaclass's __getattr__
answered it, and took any capsule's pointer that the value's conduit gave,
whoever made the answer: a hostile answer raised ValueError, crashed, or gave
a call a pointer to memory of another kind or already freed. Now the record
is read only from the class's own dictionaries and only as the capsule that a
module-local class stores, and the conduit only as pybind11's own method and
its capsule of the type asked for; anything else is an ordinary refusal.

_foreign_time binds the same C++ time types under internals of its own, as
another extension would: _stelkor takes its objects only through the conduit,
and they make the same charts."""

import datetime
import pyexpat
import unicodedata

import pytest

import _foreign_time
import _stelkor
import quaven._native
from conftest import CHARTS, STAR_COUNT, CalendarDateTime, SplitJulianDate, clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME
from test_flows import zi_hour_target
from test_interrupts import raised_by

BIRTH_D = CHARTS["D"]["born"]

# Where a class conversion looks for a module-local record: the key of the
# internals that _stelkor and quaven._native share, and _foreign_time's own.
SHARED_LOCAL_KEY = _foreign_time.module_local_key(_foreign_time.SHARED_INTERNALS_VERSION)
LOCAL_KEYS = [SHARED_LOCAL_KEY, _foreign_time.MODULE_LOCAL_KEY]


def check_refused(call, subjects, value, name):
    """`call` refuses `value` as no argument of its function `name` ("" for a
    property's getter)."""
    error = raised_by(call, subjects, value)
    assert type(error) is TypeError, f"{type(error).__name__}: {error}"
    first, *_, invoked = str(error).splitlines()
    assert first == f"{name}(): incompatible function arguments. The following argument types are supported:"
    assert invoked.startswith("Invoked with: ") and repr(value) in invoked, invoked


class Subjects:
    """One object of each class whose methods the sites call."""

    def __init__(self, catalog, context):
        self.catalog, self.context = catalog, context
        self.chart = natal_chart(context, "D")
        self.cast = context.casting(1, 42, 0, 0, -1)


@pytest.fixture(scope="module")
def subjects(catalog, context):
    return Subjects(catalog, context)


def create_at(s, instant_utc, virtual_time):
    chart = CHARTS["D"]
    return s.context.create_chart(dict(chart["facts"]), instant_utc, virtual_time, chart["gender"])


def flow_at(s, instant_utc, virtual_time):
    return s.chart.set_flow(dict(FLOW_D_TARGET), instant_utc, virtual_time)


def times(module, moment):
    """The SplitJulianDate and CalendarDateTime of a moment, of `module`'s classes."""
    split = instant(*moment)
    return module.SplitJulianDate(split.day, split.fraction), module.CalendarDateTime(*moment)


# (site, the function's name in a refusal, call with the value, a value of
# the class the site takes, from the subjects)
SITES = [
    ("create_chart instant_utc", "create_chart", lambda s, v: create_at(s, v, clock(*BIRTH_D)),
     lambda s: instant(*BIRTH_D)),
    ("create_chart virtual_time", "create_chart", lambda s, v: create_at(s, instant(*BIRTH_D), v),
     lambda s: clock(*BIRTH_D)),
    ("set_flow instant_utc", "set_flow", lambda s, v: flow_at(s, v, clock(*FLOW_D_TARGET_TIME)),
     lambda s: instant(*FLOW_D_TARGET_TIME)),
    ("set_flow virtual_time", "set_flow", lambda s, v: flow_at(s, instant(*FLOW_D_TARGET_TIME), v),
     lambda s: clock(*FLOW_D_TARGET_TIME)),
    ("context self of a getter", "", lambda s, v: _stelkor.NativeZiweiContext.star_count.fget(v),
     lambda s: s.context),
    ("context self of create_chart", "create_chart", lambda s, v: _stelkor.NativeZiweiContext.create_chart(
        v, dict(CHARTS["D"]["facts"]), instant(*BIRTH_D), clock(*BIRTH_D), 0), lambda s: s.context),
    ("catalog self of a getter", "", lambda s, v: _stelkor.NativeZiweiDataCatalog.generation.fget(v),
     lambda s: s.catalog),
    ("chart self of summary", "summary", lambda s, v: _stelkor.NativeZiweiChart.summary(v), lambda s: s.chart),
    ("chart self of a getter", "", lambda s, v: _stelkor.NativeZiweiChart.flow_layer_count.fget(v),
     lambda s: s.chart),
    ("casting chart self of summary", "summary", lambda s, v: _stelkor.NativeCastingChart.summary(v),
     lambda s: s.cast),
    ("quaven._native SplitJulianDate.day", "", lambda s, v: SplitJulianDate.day.fget(v),
     lambda s: SplitJulianDate(7)),
    ("quaven._native CalendarDateTime.hour", "", lambda s, v: CalendarDateTime.hour.fget(v),
     lambda s: CalendarDateTime(1991, 2, 17, 3)),
    ("_foreign_time SplitJulianDate.day", "", lambda s, v: _foreign_time.SplitJulianDate.day.fget(v),
     lambda s: _foreign_time.SplitJulianDate(7)),
]


def site_table(test):
    return pytest.mark.parametrize("name,call,genuine", [site[1:] for site in SITES],
                                   ids=[site[0] for site in SITES])(test)


@site_table
def test_each_site_takes_a_value_of_its_own_class(subjects, name, call, genuine):
    # So that a refusal below is the value's, not the call's.
    call(subjects, genuine(subjects))


# Answers a hostile value gives, from the session's catalog: none of them a
# type record, nor a C++ object of the type asked for.
ANSWERS = [
    ("None", lambda catalog: None),
    ("int", lambda catalog: 7),
    ("catalog capsule", lambda catalog: catalog._core_context_capsule()),
    ("datetime capsule", lambda catalog: datetime.datetime_CAPI),
    ("unicodedata capsule", lambda catalog: unicodedata._ucnhash_CAPI),
    ("pyexpat capsule", lambda catalog: pyexpat.expat_CAPI),
]


def by_metaclass(answer):
    """A metaclass's __getattr__ answers every name the class lacks."""
    meta = type("Answering", (type,), {"__getattr__": lambda cls, name: answer})
    return meta("ByMetaclass", (), {})()


def by_local_key(answer):
    """The answer stands in the class under every module-local key."""
    return type("ByLocalKey", (), dict.fromkeys(LOCAL_KEYS, answer))()


def by_conduit_method(answer):
    return type("ByConduitMethod", (), {"_pybind11_conduit_v1_": lambda self, *args: answer})()


def by_instance_getattr(answer):
    """__getattr__ gives a conduit for the asking."""
    return type("ByInstanceGetattr", (), {"__getattr__": lambda self, name: lambda *args: answer})()


def by_foreign_subclass(answer):
    """A subclass of _foreign_time's CalendarDateTime puts a conduit of its
    own before the inherited one. (Not of its SplitJulianDate: a site takes
    that class from _foreign_time, and there the object is its own.)"""
    cls = type("ByForeignSubclass", (_foreign_time.CalendarDateTime,),
               {"_pybind11_conduit_v1_": lambda self, *args: answer})
    return cls(1991, 2, 17)


SHAPES = [by_metaclass, by_local_key, by_conduit_method, by_instance_getattr, by_foreign_subclass]


@site_table
@pytest.mark.parametrize("answer", [row[1] for row in ANSWERS], ids=[row[0] for row in ANSWERS])
@pytest.mark.parametrize("shape", SHAPES, ids=[shape.__name__ for shape in SHAPES])
def test_a_hostile_answer_is_refused(subjects, shape, answer, name, call, genuine):
    check_refused(call, subjects, shape(answer(subjects.catalog)), name)


def forwarding(subjects):
    """Answers with what a temporary of the class asked for answers; the
    temporary is freed as the answer returns, so that its pointer dangles."""
    temporaries = [
        lambda: SplitJulianDate(2448304, 0.25),
        lambda: CalendarDateTime(1991, 2, 17, 0, 30),
        lambda: _foreign_time.SplitJulianDate(2448304, 0.25),
        lambda: _foreign_time.CalendarDateTime(1991, 2, 17, 0, 30),
        lambda: _stelkor.NativeZiweiContext(subjects.catalog._core_context_capsule(), {}),
        lambda: natal_chart(subjects.context, "D"),
    ]

    def conduit(*args):
        for make in temporaries:
            answer = make()._pybind11_conduit_v1_(*args)
            if answer is not None:
                return answer
        return None

    return conduit


def copied_conduit(cls):
    """A genuine conduit method, copied onto a class of no binding."""
    method = cls.__dict__["_pybind11_conduit_v1_"]
    return lambda subjects: type("CopiedConduit", (), {"_pybind11_conduit_v1_": method})()


def local_mark_record(subjects):
    """A genuine module-local record, of another class and internals, under every key."""
    record = _foreign_time.LocalMark.__dict__[_foreign_time.MODULE_LOCAL_KEY]
    return type("LocalMarkRecord", (), dict.fromkeys(LOCAL_KEYS, record))()


# (case, the value, from the subjects)
GENUINE_PARTS = [
    ("forwarding a temporary by a method",
     lambda s: type("Forwarding", (), {"_pybind11_conduit_v1_": lambda self, *args: forwarding(s)(*args)})()),
    ("forwarding a temporary by __getattr__",
     lambda s: type("Forwarding", (), {"__getattr__": lambda self, name: forwarding(s)})()),
    ("a foreign subclass forwarding a temporary",
     lambda s: type("Forwarding", (_foreign_time.CalendarDateTime,),
                    {"_pybind11_conduit_v1_": lambda self, *args: forwarding(s)(*args)})(1991)),
    *[(f"{cls.__module__}.{cls.__name__}'s conduit copied", copied_conduit(cls))
      for cls in (SplitJulianDate, CalendarDateTime, _foreign_time.SplitJulianDate, _stelkor.NativeZiweiContext,
                  _stelkor.NativeZiweiChart)],
    ("another class's module-local record", local_mark_record),
]


@site_table
@pytest.mark.parametrize("hostile", [row[1] for row in GENUINE_PARTS], ids=[row[0] for row in GENUINE_PARTS])
def test_a_genuine_part_out_of_place_is_refused(subjects, hostile, name, call, genuine):
    check_refused(call, subjects, hostile(subjects), name)


def test_the_foreign_classes_are_of_other_internals(subjects):
    foreign = _foreign_time.SplitJulianDate(2448304, 0.25)
    assert _foreign_time.INTERNALS_VERSION != _foreign_time.SHARED_INTERNALS_VERSION
    # Each internals makes its own metaclass and base of bound classes.
    assert type(_foreign_time.SplitJulianDate) is not type(SplitJulianDate)
    assert _foreign_time.SplitJulianDate.__base__ is not SplitJulianDate.__base__
    assert not isinstance(foreign, SplitJulianDate)
    # Without its conduit the object is refused, by either module: neither
    # registry knows the other's class.
    no_conduit = type("NoConduit", (_foreign_time.SplitJulianDate,), {"_pybind11_conduit_v1_": None})(2448304, 0.25)
    check_refused(lambda s, v: create_at(s, v, clock(*BIRTH_D)), subjects, no_conduit, "create_chart")
    check_refused(lambda s, v: SplitJulianDate.day.fget(v), subjects, no_conduit, "")
    shared = type("NoConduit", (SplitJulianDate,), {"_pybind11_conduit_v1_": None})(2448304, 0.25)
    check_refused(lambda s, v: _foreign_time.SplitJulianDate.day.fget(v), subjects, shared, "")
    # With it, it converts both ways, as an argument and as a method's self.
    create_at(subjects, foreign, clock(*BIRTH_D))
    assert SplitJulianDate.day.fget(foreign) == 2448304
    assert _foreign_time.SplitJulianDate.fraction.fget(SplitJulianDate(7, 0.75)) == 0.75


def test_the_module_local_key_is_spelled_as_the_binding_library_does():
    assert _foreign_time.module_local_key(_foreign_time.INTERNALS_VERSION) == _foreign_time.MODULE_LOCAL_KEY
    record = _foreign_time.LocalMark.__dict__[_foreign_time.MODULE_LOCAL_KEY]
    assert type(record).__name__ == "PyCapsule"
    assert SHARED_LOCAL_KEY != _foreign_time.MODULE_LOCAL_KEY


def chart_view(chart):
    return (chart.summary(), chart.anchors(), chart.placement(), chart.omitted_placements(),
            [chart.star_position(star) for star in range(STAR_COUNT)])


# Answering every name they lack with a capsule that, read as a type record,
# crashed the process.
def answering_subclass(cls):
    return type("Answering" + cls.__name__, (cls,), {"__getattr__": lambda self, name: unicodedata._ucnhash_CAPI})


def subclass_with_answering_metaclass(cls):
    meta = type("Answering", (type(cls),), {"__getattr__": lambda c, name: unicodedata._ucnhash_CAPI})
    return meta("ByAnsweringMetaclass" + cls.__name__, (cls,), {})


class Spelled:
    """The time classes of a module, each made into another class by `spell`."""

    def __init__(self, module, spell):
        self.SplitJulianDate = spell(module.SplitJulianDate)
        self.CalendarDateTime = spell(module.CalendarDateTime)


MODULES = [("quaven._native", quaven._native), ("_foreign_time", _foreign_time)]
SPELLINGS = [
    ("plain", lambda cls: cls),
    ("subclass", lambda cls: type("Sub" + cls.__name__, (cls,), {})),
    ("subclass answering every name", answering_subclass),
    ("subclass by an answering metaclass", subclass_with_answering_metaclass),
]


@pytest.fixture(params=[(module, spell) for module in MODULES for spell in SPELLINGS],
                ids=[f"{module[0]} {spell[0]}" for module in MODULES for spell in SPELLINGS])
def time_classes(request):
    (_, module), (_, spell) = request.param
    return Spelled(module, spell)


@pytest.mark.parametrize("name", sorted(CHARTS))
def test_time_values_of_either_module_make_the_reference_chart(context, time_classes, name):
    chart = CHARTS[name]
    made = context.create_chart(dict(chart["facts"]), *times(time_classes, chart["born"]), chart["gender"])
    assert chart_view(made) == chart_view(natal_chart(context, name))


def flow_view(chart, result):
    return result, [(chart.flow_layer_summary(level), [chart.flow_palace_stars(level, b) for b in range(12)])
                    for level in range(chart.flow_layer_count)]


@pytest.mark.parametrize("clock_module", [_foreign_time, None], ids=["foreign clock", "shared clock"])
@pytest.mark.parametrize("instant_module", [_foreign_time, None], ids=["foreign instant", "shared instant"])
def test_a_flow_of_foreign_times_is_the_flow_of_shared_ones(context, instant_module, clock_module):
    shared = instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME)
    foreign = times(_foreign_time, FLOW_D_TARGET_TIME)
    given = (foreign[0] if instant_module else shared[0], foreign[1] if clock_module else shared[1])
    expected_chart = natal_chart(context, "D")
    expected = flow_view(expected_chart, expected_chart.set_flow(dict(FLOW_D_TARGET), *shared))
    chart = natal_chart(context, "D")
    assert flow_view(chart, chart.set_flow(dict(FLOW_D_TARGET), *given)) == expected


def test_the_flow_reads_the_foreign_objects_own_fields(context):
    # The hour decides the rat-hour segment, the instant whether the target
    # comes before the birth: neither survives a pointer to anything else.
    chart = natal_chart(context, "D")
    segments = [chart.set_flow(zi_hour_target(), *times(_foreign_time, FLOW_D_TARGET_TIME[:3] + (hour, 0)),
                               rat_hour_mode=1)["target_rat_hour_segment"] for hour in (22, 23)]
    assert segments == [2, 3]
    born = instant(*BIRTH_D)
    target_clock = _foreign_time.CalendarDateTime(*FLOW_D_TARGET_TIME)
    chart.set_flow(dict(FLOW_D_TARGET), _foreign_time.SplitJulianDate(born.day, born.fraction), target_clock)
    with pytest.raises(ValueError, match="^invalid Ziwei flow request$"):
        chart.set_flow(dict(FLOW_D_TARGET), _foreign_time.SplitJulianDate(born.day - 1, born.fraction), target_clock)
