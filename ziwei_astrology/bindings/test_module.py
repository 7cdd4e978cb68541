"""The module itself: import, docstring, classes and the argument
conversions of the generated signatures."""

import importlib
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import _stelkor
from conftest import CHARTS, PROFILE, clock, instant, natal_chart
from quaven._native import CalendarDateTime, SplitJulianDate
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

CLASSES = ["NativeZiweiDataCatalog", "NativeZiweiContext", "NativeZiweiChart", "NativeCastingChart"]


def test_docstring_and_public_names():
    assert _stelkor.__doc__ == "Direct pybind11 bindings for the optional Quaven Ziwei extension"
    assert [name for name in vars(_stelkor) if not name.startswith("_")] == CLASSES


def test_import_again_gives_the_same_module_and_classes():
    classes = [getattr(_stelkor, name) for name in CLASSES]
    del sys.modules["_stelkor"]
    try:
        again = importlib.import_module("_stelkor")
        assert again is _stelkor
        assert [getattr(again, name) for name in CLASSES] == classes
    finally:
        sys.modules["_stelkor"] = _stelkor


def test_import_fails_without_the_core_module(tmp_path):
    # A quaven package without _native, ahead of the real one on the path.
    (tmp_path / "quaven").mkdir()
    (tmp_path / "quaven" / "__init__.py").write_text("", encoding="utf-8")
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import _stelkor
        except ImportError as error:
            cause = error.__cause__
            print(type(error).__name__, "|", error, "|", type(cause).__name__, "|", getattr(cause, "name", None))
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ.copy(),
                            check=True)
    assert result.stdout.strip() == "ImportError | initialization failed | ModuleNotFoundError | quaven._native"


def test_methods_carry_only_their_signature_line():
    for name in CLASSES:
        cls = getattr(_stelkor, name)
        assert cls.__doc__ is None
        for member, value in vars(cls).items():
            if member.startswith("_") or isinstance(value, property):
                continue
            lines = value.__doc__.strip().splitlines()
            assert len(lines) == 1 and lines[0].startswith(member + "("), (name, member)


def test_signatures_name_the_classes_and_time_types():
    doc = _stelkor.NativeZiweiContext.create_chart.__doc__
    assert "instant_utc: quaven._native.SplitJulianDate" in doc
    assert "virtual_time: quaven._native.CalendarDateTime" in doc
    assert doc.rstrip().endswith("-> _stelkor.NativeZiweiChart")
    assert _stelkor.NativeZiweiContext.casting.__doc__.rstrip().endswith("-> _stelkor.NativeCastingChart")
    assert "catalog: typing_extensions.CapsuleType" in _stelkor.NativeZiweiContext.__init__.__doc__


def test_chart_classes_have_no_constructor(context):
    for cls in (_stelkor.NativeZiweiChart, _stelkor.NativeCastingChart):
        with pytest.raises(TypeError):
            cls()


def test_properties_are_read_only_and_instances_have_no_dict(catalog, context):
    chart = natal_chart(context, "A")
    for obj, name in ((catalog, "generation"), (context, "generation"), (context, "star_count"),
                      (chart, "flow_layer_count")):
        with pytest.raises(AttributeError):
            setattr(obj, name, 0)
    with pytest.raises(AttributeError):
        chart.note = "x"


def test_classes_can_be_subclassed(catalog):
    class Catalog(_stelkor.NativeZiweiDataCatalog):
        pass

    assert Catalog(str(PROFILE)).generation > 0


def test_keyword_arguments_and_defaults(context):
    a = CHARTS["A"]
    chart = context.create_chart(dict(a["facts"]), instant(*a["born"]), clock(*a["born"]), 0, chart_mode=1)
    assert chart.summary()["gender"] == 0
    # The modules default is an empty list.
    catalog = _stelkor.NativeZiweiDataCatalog(str(PROFILE))
    assert _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {}).star_count == context.star_count


@pytest.mark.parametrize("call", [
    lambda ctx, natal, cast: ctx.find_star(key="ziwei"),
    lambda ctx, natal, cast: ctx.find_star(5),
    lambda ctx, natal, cast: ctx.star_metadata(65536),
    lambda ctx, natal, cast: ctx.star_metadata(-1),
    lambda ctx, natal, cast: ctx.star_metadata(1.0),
    lambda ctx, natal, cast: ctx.casting(method=1, input=42),
    lambda ctx, natal, cast: ctx.create_chart({}, None, None, 0),
    lambda ctx, natal, cast: natal.palace_stars(256),
    lambda ctx, natal, cast: natal.palace_stars(-1),
    lambda ctx, natal, cast: natal.star_position(65536),
    lambda ctx, natal, cast: natal.modify(overrides={}),
    lambda ctx, natal, cast: natal.modify([("day", 3)]),
    lambda ctx, natal, cast: natal.shift_life_palace(2 ** 31),
    lambda ctx, natal, cast: natal.shift_life_palace(1.5),
    lambda ctx, natal, cast: natal.has_transform(0),
    lambda ctx, natal, cast: natal.flow_palace_stars(0, 256),
    lambda ctx, natal, cast: cast.star_position(65536),
    lambda ctx, natal, cast: cast.modify(None),
    lambda ctx, natal, cast: _stelkor.NativeZiweiContext({}, {}),
    lambda ctx, natal, cast: _stelkor.NativeZiweiDataCatalog(5),
])
def test_arguments_that_do_not_convert_raise_type_error(context, call):
    natal = natal_chart(context, "A")
    cast = context.casting(1, 42, 0, 0, -1)
    with pytest.raises(TypeError):
        call(context, natal, cast)


def test_casting_palace_stars_takes_any_int_and_checks_it_itself(context):
    with pytest.raises(ValueError, match=r"^branch must be 0\.\.11$"):
        context.casting(1, 42, 0, 0, -1).palace_stars(256)


def required_argument_count(function):
    """The positional arguments after self that `function` needs, from its
    generated signature line."""
    line = function.__doc__.strip().splitlines()[0]
    params = line[line.index("(") + 1:line.rindex(") ->")].split(", ")[1:]
    return sum("=" not in param for param in params)


def unbuilt_members(native):
    """(name, call) for every method and property of the native class, with
    as many arguments as it takes; pybind11's conduit is left out."""
    calls = []
    for member, value in vars(native).items():
        if member.startswith("__") or member.startswith("_pybind11"):
            continue
        if isinstance(value, property):
            calls.append((member, lambda obj, name=member: getattr(obj, name)))
        else:
            count = required_argument_count(value)
            calls.append((member, lambda obj, name=member, n=count: getattr(obj, name)(*[None] * n)))
    return calls


class SubContext(_stelkor.NativeZiweiContext):
    pass


@pytest.mark.parametrize("cls", [getattr(_stelkor, name) for name in CLASSES] + [SubContext],
                         ids=CLASSES + ["subclass"])
def test_objects_made_without_init_refuse_every_member(cls):
    native = cls.__mro__[-3]  # the class below pybind11's object
    members = unbuilt_members(native)
    assert len(members) >= 3
    for name, call in members:
        obj = cls.__new__(cls)
        for _ in range(2):  # nothing is allocated behind the refusal
            with pytest.raises(TypeError, match=f"^_stelkor.{native.__name__} object is not initialized$"):
                call(obj)


def test_a_failed_init_leaves_an_object_that_refuses_members_and_may_init_again(small_profile):
    catalog = _stelkor.NativeZiweiDataCatalog.__new__(_stelkor.NativeZiweiDataCatalog)
    with pytest.raises(RuntimeError):
        catalog.__init__(small_profile + ".none")
    with pytest.raises(TypeError, match="not initialized"):
        catalog.generation
    catalog.__init__(small_profile)
    assert catalog.generation > 0


def test_init_on_a_live_object_is_refused_and_changes_nothing(tmp_path, catalog, context):
    generation, stars = catalog.generation, context.star_count
    with pytest.raises(TypeError, match="^_stelkor.NativeZiweiDataCatalog object is already initialized$"):
        catalog.__init__(str(tmp_path / "none.toml"))
    module = {"label": "x", "stars_json": '[{"key": "x", "category": "minor", "rule": {"type": "constant",'
                                          ' "branch": 1}}]',
              "brightness_json": "", "sihua_json": "", "flow_json": "", "masters_json": ""}
    for init in (lambda: context.__init__(catalog._core_context_capsule(), {}, [module]),
                 lambda: _stelkor.NativeZiweiContext.__init__(context, catalog._core_context_capsule(), {})):
        with pytest.raises(TypeError, match="^_stelkor.NativeZiweiContext object is already initialized$"):
            init()
    assert (catalog.generation, context.star_count) == (generation, stars)
    for cls in (_stelkor.NativeZiweiChart, _stelkor.NativeCastingChart):
        chart = natal_chart(context, "A") if cls is _stelkor.NativeZiweiChart else context.casting(1, 42, 0, 0, -1)
        with pytest.raises(TypeError):
            chart.__init__()


# Every way Python code can reach a class's constructor: the bound method, the
# class's own entry and what hangs off it (__func__, __self__), what the
# garbage collector lists as its referents, and the constructor functions among
# all objects the collector tracks. Each is called as cls.__init__ would be.
ROUTES_TO_INIT = r"""
import gc, types


def routes_to_init(cls, obj):
    entry = cls.__dict__["__init__"]

    def unbound(candidates):
        return [c for c in candidates if callable(c) and not isinstance(c, type)]

    def chained(start):
        found, todo = [], [start]
        while todo:
            item = todo.pop()
            if any(item is f for f in found):
                continue
            found.append(item)
            todo += [getattr(item, name) for name in ("__func__", "__self__") if hasattr(item, name)]
        return found

    def referents(start, depth=2):
        level, found = [start], []
        for _ in range(depth):
            level = [r for item in level for r in gc.get_referents(item)]
            found += level
        return found

    def tracked():
        signature = f"__init__(self: {cls.__module__}.{cls.__name__}"
        return [o for o in gc.get_objects() if isinstance(o, types.BuiltinFunctionType)
                and o.__name__ == "__init__" and (o.__doc__ or "").lstrip().startswith(signature)]

    return {
        "attribute": [lambda *args: obj.__init__(*args)],
        "__self__": [lambda *args, c=c: c(obj, *args) for c in unbound(chained(entry))],
        "gc.get_referents": [lambda *args, c=c: c(obj, *args) for c in unbound(referents(entry))],
        "gc.get_objects": [lambda *args, c=c: c(obj, *args) for c in tracked()],
    }
"""
INIT_ROUTES = ["attribute", "__self__", "gc.get_referents", "gc.get_objects"]

# A second __init__ that starts while the first still runs Python code, from
# that code itself or from another thread while the first waits, used to
# build the object again; freeing it then aborted the process. Each case
# runs in a child of its own, so that such an abort fails only the case.
SECOND_INIT_CHILD = ROUTES_TO_INIT + r"""
import sys, threading
sys.path[:0] = sys.argv[1:2]
import _stelkor
from quaven._native import CalendarDateTime, SplitJulianDate

name, how, profile, route = sys.argv[2:6]
capsule = _stelkor.NativeZiweiDataCatalog(profile)._core_context_capsule()
MODULE = dict(label="m", stars_json='[{"key": "x", "category": "minor", "rule": {"type": "constant", "branch": 1}}]',
              brightness_json="", sihua_json="", flow_json="", masters_json="")


class HookedSelection(dict):
    def get(self, *args):
        hook()
        return dict.get(self, *args)


class HookedIndex:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        hook()
        return self.value


# class, the first __init__'s arguments with and without the hook, the
# second's, and what the object holds.
CASES = {
    "NativeZiweiContext": (_stelkor.NativeZiweiContext, lambda: (capsule, HookedSelection()), (capsule, {}),
                           (capsule, {}, [MODULE]), lambda obj: obj.star_count),
    "SplitJulianDate": (SplitJulianDate, lambda: (HookedIndex(2443073), 0.5), (2443073, 0.5), (7, 0.25),
                        lambda obj: (obj.day, obj.fraction)),
    "CalendarDateTime": (CalendarDateTime, lambda: (HookedIndex(1976), 10, 21, 11), (1976, 10, 21, 11), (2000, 1, 2),
                         lambda obj: (obj.year, obj.month, obj.day, obj.hour)),
}
cls, hooked, plain, second, held = CASES[name]
obj = cls.__new__(cls)
outcomes = []


def second_init():
    calls = routes_to_init(cls, obj)[route]
    if not calls:
        outcomes.append("no way in")
    for call in calls:
        try:
            call(*second)
            outcomes.append("built again")
        except TypeError as error:
            outcomes.append(str(error))


def hook():
    if outcomes or getattr(hook, "ran", False):
        return
    hook.ran = True
    if how == "reentrant":
        second_init()
    else:
        other = threading.Thread(target=second_init)
        other.start()
        other.join()


obj.__init__(*hooked())
print(*sorted(set(outcomes)), sep="\n")
print(held(obj) == held(cls(*plain)) != held(cls(*second)))
del obj
gc.collect()
print("freed")
"""


@pytest.mark.parametrize("route", INIT_ROUTES)
@pytest.mark.parametrize("how", ["reentrant", "concurrent"])
@pytest.mark.parametrize("name, module", [("NativeZiweiContext", "_stelkor"), ("SplitJulianDate", "quaven._native"),
                                          ("CalendarDateTime", "quaven._native")])
def test_a_second_init_while_the_first_runs_is_refused(small_profile, name, module, how, route):
    here = pathlib.Path(__file__).resolve().parent
    result = subprocess.run([sys.executable, "-c", SECOND_INIT_CHILD, str(here), name, how, small_profile, route],
                            capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.splitlines() == [f"{module}.{name} object is already being initialized", "True", "freed"]


# The catalog's __init__ runs no Python code, so nothing starts a second one
# while it runs; once built, every class refuses one by every route.
BUILT_OBJECTS = {
    "NativeZiweiDataCatalog": lambda catalog, context: (catalog, ("nope.toml",)),
    "NativeZiweiContext": lambda catalog, context: (context, (catalog._core_context_capsule(), {})),
    "SplitJulianDate": lambda catalog, context: (SplitJulianDate(2443073, 0.5), (7, 0.25)),
    "CalendarDateTime": lambda catalog, context: (CalendarDateTime(1976, 10, 21), (2000,)),
}


@pytest.mark.parametrize("route", INIT_ROUTES)
@pytest.mark.parametrize("name", BUILT_OBJECTS)
def test_a_second_init_of_a_built_object_is_refused_by_every_route(catalog, context, name, route):
    namespace = {}
    exec(ROUTES_TO_INIT, namespace)
    obj, second = BUILT_OBJECTS[name](catalog, context)
    fields = {_stelkor.NativeZiweiDataCatalog: ("generation",), _stelkor.NativeZiweiContext: ("star_count",),
              **TIME_FIELDS}[type(obj)]
    before = [getattr(obj, field) for field in fields]
    calls = namespace["routes_to_init"](type(obj), obj)[route]
    assert calls
    for call in calls:
        with pytest.raises(TypeError, match=f"^{type(obj).__module__}.{name} object is already initialized$"):
            call(*second)
    assert [getattr(obj, field) for field in fields] == before


def test_init_keeps_its_signature_keywords_and_self_check(catalog):
    doc = _stelkor.NativeZiweiDataCatalog.__init__.__doc__
    assert doc.strip() == "__init__(self: _stelkor.NativeZiweiDataCatalog, profile_path: str) -> None"
    context = _stelkor.NativeZiweiContext.__new__(_stelkor.NativeZiweiContext)
    context.__init__(catalog=catalog._core_context_capsule(), selection={})
    assert context.star_count > 0
    with pytest.raises(TypeError, match="invalid or missing `self`"):
        _stelkor.NativeZiweiContext.__init__(catalog, catalog._core_context_capsule(), {})


# The time types of quaven._native are guarded as the module's own classes:
# an object __new__ made without __init__ held unset memory that create_chart
# read, and a second __init__ went unnoticed.

class SubSplitJulianDate(SplitJulianDate):
    pass


TIME_FIELDS = {SplitJulianDate: ("day", "fraction"),
               CalendarDateTime: ("year", "month", "day", "hour", "minute", "second")}


@pytest.mark.parametrize("cls", [SplitJulianDate, CalendarDateTime, SubSplitJulianDate],
                         ids=["SplitJulianDate", "CalendarDateTime", "subclass"])
def test_time_objects_made_without_init_refuse_every_member(cls):
    native = cls.__mro__[-3]
    members = unbuilt_members(native)
    assert sorted(name for name, _ in members) == sorted(TIME_FIELDS[native])
    for name, call in members:
        obj = cls.__new__(cls)
        for _ in range(2):
            with pytest.raises(TypeError, match=f"^quaven._native.{native.__name__} object is not initialized$"):
                call(obj)


def test_unbuilt_time_objects_reach_neither_create_chart_nor_set_flow(context):
    d = CHARTS["D"]
    born = [instant(*d["born"]), clock(*d["born"])]
    target = [instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME)]
    target_facts = dict(FLOW_D_TARGET, lunar_month_building_branch=None)
    chart = natal_chart(context, "D")
    chart.set_flow(dict(target_facts), *target)
    layers = [chart.flow_layer_summary(i) for i in range(chart.flow_layer_count)]
    for slot, cls in enumerate((SplitJulianDate, CalendarDateTime)):
        unbuilt = f"^quaven._native.{cls.__name__} object is not initialized$"
        with pytest.raises(TypeError, match=unbuilt):
            context.create_chart(dict(d["facts"]), *[cls.__new__(cls) if i == slot else t for i, t in enumerate(born)],
                                 d["gender"])
        with pytest.raises(TypeError, match=unbuilt):
            chart.set_flow(dict(target_facts), *[cls.__new__(cls) if i == slot else t for i, t in enumerate(target)])
    assert [chart.flow_layer_summary(i) for i in range(chart.flow_layer_count)] == layers


@pytest.mark.parametrize("cls, args, kwargs, other", [
    (SplitJulianDate, (2443073,), {"fraction": 0.5}, (7, 0.25)),
    (CalendarDateTime, (1976, 10, 21), {"hour": 11, "minute": 30, "second": 15.5}, (2000,)),
])
def test_time_object_inits_once_and_a_second_init_is_refused(cls, args, kwargs, other):
    obj = cls.__new__(cls)
    # A failed __init__ builds nothing and leaves the object to a later one.
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        obj.__init__("x")
    with pytest.raises(TypeError, match="not initialized"):
        getattr(obj, TIME_FIELDS[cls][0])
    obj.__init__(*args, **kwargs)
    values = {name: getattr(obj, name) for name in TIME_FIELDS[cls]}
    assert values == {name: getattr(cls(*args, **kwargs), name) for name in TIME_FIELDS[cls]}
    assert values[TIME_FIELDS[cls][0]] == args[0] != other[0]
    for init in (lambda: obj.__init__(*other), lambda: cls.__init__(obj, *args, **kwargs), lambda: obj.__init__()):
        with pytest.raises(TypeError, match=f"^quaven._native.{cls.__name__} object is already initialized$"):
            init()
    assert {name: getattr(obj, name) for name in TIME_FIELDS[cls]} == values
