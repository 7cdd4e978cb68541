"""Assigning __class__ or __bases__ across the bound classes of _stelkor and
quaven._native. All six shared one object layout, so CPython let an object
be relabelled as another bound class, whose methods then read its C++ object
as the wrong type: wrong values or a crash. Each table runs in a child
interpreter, so that a crash fails its test and no other."""

import json
import pathlib
import subprocess
import sys

import pytest

BOUND = ["NativeZiweiDataCatalog", "NativeZiweiContext", "NativeZiweiChart", "NativeCastingChart",
         "SplitJulianDate", "CalendarDateTime"]
BUILDABLE = [name for name in BOUND if not name.endswith("Chart")]  # the charts come only from a context
# A class is [kind, bound class name]: the bound class itself, a Python
# subclass of it, or a Python subclass with __slots__ = ().
KINDS = ["bound", "sub", "slots"]
MIXIN = ["mixin", None]
ROUTES = ["statement", "setattr", "base __setattr__", "descriptor __set__"]
TOOLS = str(pathlib.Path(__file__).resolve().parents[2] / "tools")

CHILD = r"""
import contextlib, gc, json, sys
sys.stdout.reconfigure(line_buffering=True)  # the lines before a crash still reach the parent
tools, profile, route, table, cases = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], json.loads(sys.argv[5])
sys.path.insert(0, tools)
import _stelkor
from quaven._native import CalendarDateTime, SplitJulianDate
from reference_charts import CHARTS

catalog = _stelkor.NativeZiweiDataCatalog(profile)
context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})
BOUND = {cls.__name__: cls for cls in (_stelkor.NativeZiweiDataCatalog, _stelkor.NativeZiweiContext,
                                       _stelkor.NativeZiweiChart, _stelkor.NativeCastingChart, SplitJulianDate,
                                       CalendarDateTime)}
CLASSES = {"bound": BOUND,
           "sub": {name: type("Sub" + name, (cls,), {}) for name, cls in BOUND.items()},
           "slots": {name: type("Slots" + name, (cls,), {"__slots__": ()}) for name, cls in BOUND.items()},
           "sub2": {name: type("OtherSub" + name, (cls,), {}) for name, cls in BOUND.items()},
           "slots2": {name: type("OtherSlots" + name, (cls,), {"__slots__": ()}) for name, cls in BOUND.items()}}
Mixin = type("Mixin", (), {})
ARGS = {"NativeZiweiDataCatalog": lambda: (profile,),
        "NativeZiweiContext": lambda: (catalog._core_context_capsule(), {}),
        "SplitJulianDate": lambda: (2448304, 0.1875),
        "CalendarDateTime": lambda: (1991, 2, 17, 0, 30)}
READ = {"NativeZiweiDataCatalog": lambda o: o.generation,
        "NativeZiweiContext": lambda o: o.star_count,
        "NativeZiweiChart": lambda o: o.anchors(),
        "NativeCastingChart": lambda o: o.summary(),
        "SplitJulianDate": lambda o: (o.day, o.fraction),
        "CalendarDateTime": lambda o: (o.year, o.month, o.day, o.hour, o.minute)}


# Objects and classes are made once and shared by the cases: a refused
# assignment leaves them as they were, and an allowed one is undone. A
# catalog takes a while to load under the sanitizers.
OBJECTS, SUBCLASSES = {}, {}


def make(kind, name):
    if (kind, name) not in OBJECTS:
        OBJECTS[kind, name] = build(kind, name)
    return OBJECTS[kind, name]


def build(kind, name):
    if name == "NativeZiweiChart":
        a = CHARTS["A"]
        return context.create_chart(dict(a["facts"]), SplitJulianDate(2443073, 0.5), CalendarDateTime(*a["born"]),
                                    a["gender"])
    if name == "NativeCastingChart":
        return context.casting(1, 42, 0, 0, -1)
    return CLASSES[kind][name](*ARGS[name]())


def resolve(spec):
    return Mixin if spec[0] == "mixin" else CLASSES[spec[0]][spec[1]]


# __class__ of an object or __bases__ of a class, by the route under test.
def assign(target, attr, value):
    base = object if attr == "__class__" else type
    if route == "statement" and attr == "__class__":
        target.__class__ = value
    elif route == "statement":
        target.__bases__ = value
    elif route == "setattr":
        setattr(target, attr, value)
    elif route == "base __setattr__":
        base.__setattr__(target, attr, value)
    else:
        base.__dict__[attr].__set__(target, value)


def assign_class(obj, cls):
    assign(obj, "__class__", cls)


def assign_bases(cls, bases):
    assign(cls, "__bases__", bases)


def bound_classes_of(cls):
    return {name for name, native in BOUND.items() if native in cls.__mro__}


def class_case(source, target):
    name = source[1]
    obj = make(*source)
    original, before = type(obj), READ[name](obj)
    new = resolve(target)
    try:
        assign_class(obj, new)
    except TypeError:
        return "refused, " + ("unchanged" if type(obj) is original and READ[name](obj) == before else "changed")
    if bound_classes_of(new) != {name}:
        # Read as another class now: put it back before anything reads or frees it.
        with contextlib.suppress(TypeError):
            assign_class(obj, original)
        return "allowed"
    right = type(obj) is new and READ[name](obj) == before
    assign_class(obj, original)
    return "allowed, " + ("reads right" if right else "misread")


def bases_case(kind, name, bases):
    if (kind, name) not in SUBCLASSES:
        cls = type("C", (BOUND[name],), {"__slots__": ()} if kind == "slots" else {})
        SUBCLASSES[kind, name] = cls, cls(*ARGS[name]()) if name in ARGS else None
    cls, obj = SUBCLASSES[kind, name]
    before = None if obj is None else READ[name](obj)
    original = cls.__bases__
    new = tuple(resolve(spec) for spec in bases)
    try:
        assign_bases(cls, new)
    except TypeError:
        kept = cls.__bases__ == original and (obj is None or (type(obj) is cls and READ[name](obj) == before))
        return "refused, " + ("unchanged" if kept else "changed")
    if bound_classes_of(cls) != {name}:
        with contextlib.suppress(TypeError):
            assign_bases(cls, original)
        return "allowed"
    right = cls.__bases__ == new and (obj is None or (type(obj) is cls and READ[name](obj) == before))
    assign_bases(cls, original)
    return "allowed, " + ("reads right" if right else "misread")


def derive_case(bases):
    try:
        type("M", tuple(resolve(spec) for spec in bases), {})
    except TypeError:
        return "refused"
    return "created"


for label, case in cases:
    if table == "class":
        outcome = class_case(*case)
    elif table == "bases":
        outcome = bases_case(*case)
    else:
        outcome = derive_case(case)
    print(f"{label}: {outcome}")
del catalog, context, OBJECTS, SUBCLASSES
gc.collect()
print("freed")
"""


def label(spec):
    kind, name = spec
    return "Mixin" if kind == "mixin" else name if kind == "bound" else f"{kind}({name})"


def run_table(small_profile, route, table, cases):
    """Runs the (label, case, expected outcome) rows in a child and checks
    each row's line, then that the child exited cleanly."""
    rows = [[name, case] for name, case, _ in cases]
    result = subprocess.run([sys.executable, "-c", CHILD, TOOLS, small_profile, route, table, json.dumps(rows)],
                            capture_output=True, text=True, timeout=120)
    assert result.stdout.splitlines() == [f"{name}: {expected}" for name, _, expected in cases] + ["freed"], \
        (result.returncode, result.stderr[-2000:])
    assert (result.returncode, result.stderr) == (0, "")


def class_cases(source_kind):
    sources = BOUND if source_kind == "bound" else BUILDABLE  # Python subclasses of a chart have no objects
    return [(f"{label([source_kind, a])} -> {label([kind, b])}", [[source_kind, a], [kind, b]], "refused, unchanged")
            for a in sources for b in BOUND if b != a for kind in KINDS]


@pytest.mark.parametrize("source_kind", KINDS)
@pytest.mark.parametrize("route", ROUTES)
def test_class_assignment_to_another_bound_class_is_refused(small_profile, route, source_kind):
    # Every object to every other bound class, and to Python subclasses of it.
    run_table(small_profile, route, "class", class_cases(source_kind))


@pytest.mark.parametrize("route", ROUTES)
def test_class_assignment_between_subclasses_of_one_bound_class_keeps_working(small_profile, route):
    cases = [(f"{kind}({a}) -> {kind}2({a})", [[kind, a], [kind + "2", a]], "allowed, reads right")
             for a in BUILDABLE for kind in ("sub", "slots")]
    run_table(small_profile, route, "class", cases)


def bases_cases(kind):
    cases = []
    for a in BOUND:
        for b in BOUND:
            if b == a:
                continue
            for bases in ([["bound", b]], [MIXIN, ["bound", b]], [["sub", b]], [["slots", b]],
                          [["bound", a], ["bound", b]], [["bound", b], ["bound", a]]):
                cases.append((f"{label([kind, a])}.__bases__ = ({', '.join(map(label, bases))})", [kind, a, bases],
                              "refused, unchanged"))
    return cases


@pytest.mark.parametrize("kind", ["sub", "slots"])
@pytest.mark.parametrize("route", ROUTES)
def test_bases_assignment_that_brings_in_another_bound_class_is_refused(small_profile, route, kind):
    run_table(small_profile, route, "bases", bases_cases(kind))


# type.__setattr__ is refused for every class of the binding library's
# metaclass (it overrides __setattr__ in C), so it has no change to keep.
@pytest.mark.parametrize("kind", ["sub", "slots"])
@pytest.mark.parametrize("route", [route for route in ROUTES if route != "base __setattr__"])
def test_bases_assignment_that_keeps_the_bound_class_keeps_working(small_profile, route, kind):
    cases = [(f"{label([kind, a])}.__bases__ = ({', '.join(map(label, bases))})", [kind, a, bases],
              "allowed, reads right")
             for a in BOUND for bases in ([MIXIN, ["bound", a]], [["bound", a], MIXIN])]
    run_table(small_profile, route, "bases", cases)


@pytest.mark.parametrize("kinds", [("bound", "bound"), ("sub", "sub"), ("slots", "bound"), ("bound", "sub")],
                         ids="-".join)
def test_a_class_deriving_from_two_bound_classes_is_refused(small_profile, kinds):
    cases = [(f"class M({label([kinds[0], a])}, {label([kinds[1], b])})", [[kinds[0], a], [kinds[1], b]], "refused")
             for a in BOUND for b in BOUND if b != a]
    run_table(small_profile, "statement", "derive", cases)
