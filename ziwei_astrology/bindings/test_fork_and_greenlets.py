"""Constructions and calls that stop half way inside Python code the binding
library runs, and go on somewhere else: a process forked while another thread
waits inside a constructor's hook, and greenlets that switch away from inside
a hook and are resumed in any order. The binding library kept its record of an
__init__ in progress, and the keep-alive frames of the calls, as if each
thread ran one call at a time to its end: the fork's child crashed, and the
greenlets crashed, hung or aborted. Each scenario runs in a child interpreter,
so that a crash fails its case and no other."""

import itertools
import os
import pathlib
import signal
import subprocess
import sys

import pytest

try:
    import greenlet
except ImportError:  # not installed for every interpreter
    greenlet = None

HERE = pathlib.Path(__file__).resolve().parent
TOOLS = HERE.parents[1] / "tools"
TIME_LIMIT = 60  # seconds; a child takes about one, under the sanitizers too


def needs_greenlet(test):
    test = pytest.mark.skipif(greenlet is None, reason="greenlet is not installed for this interpreter")(test)
    return pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                              reason="greenlet's copying of stacks trips AddressSanitizer")(test)

# What every child starts with: the paths, the classes and a catalog of the
# small profile.
PRELUDE = r"""
import gc, json, os, sys, threading, traceback, warnings
sys.stdout.reconfigure(line_buffering=True)  # the lines before a crash still reach the parent
sys.path[:0] = sys.argv[1:3]
import _stelkor
from quaven._native import CalendarDateTime, SplitJulianDate
from reference_charts import CHARTS

profile = sys.argv[3]
catalog = _stelkor.NativeZiweiDataCatalog(profile)
capsule = catalog._core_context_capsule()


def module(count):
    # A rule module of `count` stars: a context built with it has that many more.
    stars = [{"key": f"x{i}", "category": "minor", "rule": {"type": "constant", "branch": 1}} for i in range(count)]
    return dict(label="m", stars_json=json.dumps(stars), brightness_json="", sihua_json="", flow_json="",
                masters_json="")


def hook():
    pass  # each child says what a hook does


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


# class -> (its arguments, with the hook or not, for values 0, 1, 2; what an object holds)
CASES = {
    "NativeZiweiContext": (_stelkor.NativeZiweiContext,
                           lambda n, hooked: (capsule, HookedSelection() if hooked else {}, [module(n)]),
                           lambda obj: obj.star_count),
    "SplitJulianDate": (SplitJulianDate, lambda n, hooked: ((HookedIndex if hooked else int)(2443073 + n), n / 4),
                        lambda obj: (obj.day, obj.fraction)),
    "CalendarDateTime": (CalendarDateTime,
                         lambda n, hooked: ((HookedIndex if hooked else int)(1976 + n), 10, 21 - n, 11 + n),
                         lambda obj: (obj.year, obj.month, obj.day, obj.hour)),
}
"""

PARKED = [("NativeZiweiContext", "_stelkor"), ("SplitJulianDate", "quaven._native"),
          ("CalendarDateTime", "quaven._native")]


def run_child(code, small_profile, *args):
    # A session of its own, so that a hung child's forks end with it.
    with subprocess.Popen([sys.executable, "-c", code, str(HERE), str(TOOLS), small_profile, *args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True) as child:
        try:
            stdout, stderr = child.communicate(timeout=TIME_LIMIT)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            stdout, stderr = child.communicate()
            stderr += f"[hung: killed after {TIME_LIMIT} s]"
    return child.returncode, stderr, stdout.splitlines()


def check_child(code, small_profile, args, expected):
    returncode, stderr, lines = run_child(code, small_profile, *args)
    assert lines == expected, (returncode, stderr[-3000:])
    assert (returncode, stderr) == (0, "")


# The parent forks while a thread of its own waits inside a constructor's
# hook. In the child that thread is gone, and its construction never ends:
# the object stays unbuilt, and every class builds as before, on the main
# thread and on new ones.
FORK_CHILD = PRELUDE + r"""
# Python 3.12 warns of a fork with threads running; the thread is there on purpose.
warnings.filterwarnings("ignore", r"This process .* is multi-threaded", DeprecationWarning)
name = sys.argv[4]
cls, args, held = CASES[name]
parked, release = threading.Event(), threading.Event()


def hook():
    # The parent's thread waits here once; every later hook passes.
    if not parked.is_set():
        parked.set()
        release.wait()


def build_everything(hooked=True):
    # Every class with an __init__, one chart call, and the parked class, its hook passing.
    built = _stelkor.NativeZiweiDataCatalog(profile)
    context = _stelkor.NativeZiweiContext(built._core_context_capsule(), {})
    return [context.star_count, context.casting(1, 42, 0, 0, -1).summary(),
            CASES["SplitJulianDate"][2](SplitJulianDate(2451545, 0.5)),
            CASES["CalendarDateTime"][2](CalendarDateTime(2000, 1, 2, 3)), held(cls(*args(2, hooked)))]


expected = build_everything(hooked=False)
obj = cls.__new__(cls)
builder = threading.Thread(target=obj.__init__, args=args(1, True))
builder.start()
parked.wait()


def in_the_child():
    global obj
    try:
        held(obj)
    except TypeError as error:
        print(error)
    try:
        obj.__init__(*args(0, False))
    except TypeError as error:
        print(error)
    same = []
    for round in range(3):
        same.append(build_everything() == expected)
        print(f"round {round} main thread:", same[-1])
        seen = []
        thread = threading.Thread(target=lambda: seen.append(build_everything()))
        thread.start()
        thread.join()
        same.append(seen == [expected])
        print(f"round {round} new thread:", same[-1])
    del obj
    gc.collect()
    print("freed")
    return all(same)


pid = os.fork()
if pid == 0:
    try:
        code = 0 if in_the_child() else 2
    except BaseException:
        traceback.print_exc()
        code = 1
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code)
print("child exit:", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
release.set()
builder.join()
print("parent:", held(obj) == held(cls(*args(1, False))))
"""


@pytest.mark.parametrize("name, module", PARKED, ids=[name for name, _ in PARKED])
def test_a_fork_while_a_thread_is_inside_a_constructor_hook(small_profile, name, module):
    rounds = [f"round {i} {where}: True" for i in range(3) for where in ("main thread", "new thread")]
    check_child(FORK_CHILD, small_profile, [name],
                [f"{module}.{name} object is not initialized", f"{module}.{name} object is already being initialized",
                 *rounds, "freed", "child exit: 0", "parent: True"])


# A greenlet that switches back to the main greenlet from inside a
# constructor's hook leaves that construction parked on the same thread,
# where other constructions of the class run meanwhile.
GREENLET_PRELUDE = PRELUDE + r"""
import greenlet
name = sys.argv[4]
cls, args, held = CASES[name]
main = greenlet.getcurrent()
parked = set()
KEYWORDS = {"NativeZiweiContext": ("catalog", "selection", "modules"), "SplitJulianDate": ("day", "fraction"),
            "CalendarDateTime": ("year", "month", "day", "hour")}


def hook():
    # Parks a greenlet once, at its construction's first hook; resumed, it goes on.
    current = greenlet.getcurrent()
    if current is not main and current not in parked:
        parked.add(current)
        main.switch()


def make(n, hooked, shape="unpacked"):
    # The fault read the parked construction's stack after other calls had
    # used it: whether it showed depended on how the class was called.
    a = args(n, hooked)
    if shape == "keywords":
        return cls(**dict(zip(KEYWORDS[name], a)))
    if shape == "unpacked":
        return cls(*a)
    if len(a) == 2:
        return cls(a[0], a[1])
    if len(a) == 3:
        return cls(a[0], a[1], a[2])
    return cls(a[0], a[1], a[2], a[3])


def second_init(obj):
    try:
        obj.__init__(*args(1, False))
        return "built again"
    except TypeError as error:
        return str(error)
"""

SHAPES = ["positional", "unpacked", "keywords"]

INTERLEAVED_CHILD = GREENLET_PRELUDE + r"""
for parked_shape, other_shape in [(p, o) for p in sys.argv[5:] for o in sys.argv[5:]] * 2:
    g = greenlet.greenlet(lambda: held(make(0, True, parked_shape)))
    g.switch()
    h = greenlet.greenlet(lambda: held(make(1, False, other_shape)))
    print(parked_shape, other_shape, "parked" if not g.dead else "not parked", h.switch(),
          held(make(2, False, other_shape)), g.switch(), sep=" | ")
gc.collect()
print("freed")
"""

SECOND_INIT_WHILE_PARKED_CHILD = GREENLET_PRELUDE + r"""
obj = cls.__new__(cls)
g = greenlet.greenlet(lambda: (obj.__init__(*args(0, True)), held(obj))[1])
g.switch()
print(greenlet.greenlet(second_init).switch(obj))
print(second_init(obj))
print(g.switch())
print(second_init(obj))
del obj, g
gc.collect()
print("freed")
"""

# The parked greenlet is thrown out of its hook: the construction fails as
# any other whose hook raised, and the object is left to a later __init__.
THROWN_OUT_WHILE_PARKED_CHILD = GREENLET_PRELUDE + r"""
obj = cls.__new__(cls)
g = greenlet.greenlet(lambda: obj.__init__(*args(0, True)))
g.switch()
print(type(g.throw()).__name__, g.dead)
try:
    held(obj)
except TypeError as error:
    print(error)
obj.__init__(*args(1, False))
print(held(obj), held(make(2, False)))
del obj, g
gc.collect()
print("freed")
"""

SMALL_STAR_COUNT = 17


def held(name, n):
    """What CASES[name] holds for value n, as the child prints it."""
    return str({"NativeZiweiContext": SMALL_STAR_COUNT + n,
                "SplitJulianDate": (2443073 + n, n / 4),
                "CalendarDateTime": (1976 + n, 10, 21 - n, 11 + n)}[name])


@needs_greenlet
@pytest.mark.parametrize("name", [name for name, _ in PARKED])
def test_constructions_go_on_while_a_greenlet_is_parked_inside_one(small_profile, name):
    # Each pair of call shapes twice: the fault showed in some runs only.
    lines = [" | ".join([p, o, "parked", held(name, 1), held(name, 2), held(name, 0)]) for p in SHAPES for o in SHAPES]
    check_child(INTERLEAVED_CHILD, small_profile, [name, *SHAPES], lines * 2 + ["freed"])


@needs_greenlet
@pytest.mark.parametrize("name, module", PARKED, ids=[name for name, _ in PARKED])
def test_a_second_init_of_an_object_parked_in_a_greenlet_is_refused(small_profile, name, module):
    being = f"{module}.{name} object is already being initialized"
    check_child(SECOND_INIT_WHILE_PARKED_CHILD, small_profile, [name],
                [being, being, held(name, 0), f"{module}.{name} object is already initialized", "freed"])


@needs_greenlet
@pytest.mark.parametrize("name, module", PARKED, ids=[name for name, _ in PARKED])
def test_a_construction_thrown_out_of_its_greenlet_leaves_the_object_unbuilt(small_profile, name, module):
    check_child(THROWN_OUT_WHILE_PARKED_CHILD, small_profile, [name],
                ["GreenletExit True", f"{module}.{name} object is not initialized", f"{held(name, 1)} {held(name, 2)}",
                 "freed"])


# Calls of both modules, each started in a greenlet of its own and parked
# inside a conversion hook, then resumed in every order. Every call keeps a
# keep-alive frame on a stack of its thread; one that ended while not on top
# of it aborted the process. Each order runs in a fork of the prepared child,
# so that an abort ends only that order, and the child says which it was.
ORDERS_CHILD = PRELUDE + r"""
import itertools
import greenlet

parks, names = int(sys.argv[4]), sys.argv[5:]
context = _stelkor.NativeZiweiContext(capsule, {})
birth = CHARTS["A"]
born = SplitJulianDate(2443073, 0.979), CalendarDateTime(*birth["born"])
chart = context.create_chart(dict(birth["facts"]), *born, birth["gender"])
cast = context.casting(1, 42, 0, 0, -1)
main = greenlet.getcurrent()


def park():
    # Back to the main greenlet, `parks` times, before the hook answers.
    for _ in range(parks):
        main.switch()


hook = park  # what a HookedIndex does


class SwitchingSelection(dict):
    def get(self, *args):
        if not getattr(self, "parked", False):
            self.parked = True
            park()
        return dict.get(self, *args)


def natal(facts):
    made = context.create_chart(facts, *born, birth["gender"])
    return made.summary(), made.anchors(), made.placement()


# name -> the call, given how to pass its int: as int, or as HookedIndex to park inside the call.
CALLS = {
    "create_chart": lambda w: natal(dict(birth["facts"], lunar_day=w(birth["facts"]["lunar_day"]))),
    "create_chart gender": lambda w: context.create_chart(dict(birth["facts"]), *born, w(1)).summary(),
    "star_metadata": lambda w: context.star_metadata(w(2)),
    "star_metadata again": lambda w: context.star_metadata(w(3)),
    "star_position": lambda w: chart.star_position(w(2)),
    "palace_stars": lambda w: chart.palace_stars(w(4)),
    "casting palace_stars": lambda w: cast.palace_stars(w(5)),
    "casting": lambda w: context.casting(1, w(7), 0, 0, -1).summary(),
    "NativeZiweiContext": lambda w: _stelkor.NativeZiweiContext(capsule, {} if w is int else SwitchingSelection(),
                                                                [module(2)]).star_count,
    "SplitJulianDate": lambda w: CASES["SplitJulianDate"][2](SplitJulianDate(w(2451545), 0.25)),
    "SplitJulianDate again": lambda w: CASES["SplitJulianDate"][2](SplitJulianDate(w(2451546), 0.75)),
    "CalendarDateTime": lambda w: CASES["CalendarDateTime"][2](CalendarDateTime(w(1991), 2, 17, 0, 30)),
}
expected = {name: repr(CALLS[name](int)) for name in names}


def run(order):
    greenlets = {name: greenlet.greenlet(lambda name=name: repr(CALLS[name](HookedIndex))) for name in names}
    results = {}
    for name in names:
        greenlets[name].switch()
    for name in order:
        result = greenlets[name].switch()
        if greenlets[name].dead:
            results[name] = result
    wrong = [name for name in names if results.get(name) != expected[name]]
    return "same" if not wrong else "; ".join(f"{name} gave {results.get(name, 'nothing')}" for name in wrong)


# Every order of resumption: with calls that park twice, each name twice.
orders = sorted(set(itertools.permutations(names * parks)), key=lambda order: [names.index(n) for n in order])
for order in orders:
    label = ", ".join(order)
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            print(f"{label}: {run(order)}")
        except BaseException:
            traceback.print_exc()
            code = 1
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(code)
    status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
    if status:
        print(f"{label}: ended with {status}")
print("done")
"""


def orders_of(names, parks):
    # Sorted as the child sorts them: by the names' places in the table.
    orders = set(itertools.permutations(names * parks))
    return sorted(orders, key=lambda order: [names.index(n) for n in order])


ORDER_TABLES = [
    (1, ["create_chart", "star_metadata", "SplitJulianDate", "CalendarDateTime"]),
    (1, ["star_position", "NativeZiweiContext", "casting palace_stars"]),
    (1, ["SplitJulianDate", "SplitJulianDate again", "palace_stars"]),
    (1, ["create_chart gender", "star_metadata", "star_metadata again", "casting"]),
    # A hook that switches twice: parked, resumed, parked again before it ends.
    (2, ["create_chart", "star_metadata", "CalendarDateTime"]),
    (2, ["NativeZiweiContext", "SplitJulianDate", "star_position"]),
]


ORDER_IDS = [f"{'twice' if parks == 2 else 'once'}: {', '.join(names)}" for parks, names in ORDER_TABLES]


@needs_greenlet
@pytest.mark.parametrize("parks, names", ORDER_TABLES, ids=ORDER_IDS)
def test_calls_parked_in_greenlets_end_in_any_order(small_profile, parks, names):
    expected = [f"{', '.join(order)}: same" for order in orders_of(names, parks)]
    check_child(ORDERS_CHILD, small_profile, [str(parks), *names], expected + ["done"])
