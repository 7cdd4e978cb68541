"""Python code that runs inside a method may change the chart the method is
reading: a finalizer that the method's own allocation sets off, or an
argument's __index__. Every method still answers from one consistent state,
the one before the change or the one after, and never from freed memory.
Each case runs in a child interpreter, since the fault it guards against
crashes the process."""

import json
import pathlib
import subprocess
import sys
import textwrap

import pytest

TIME_LIMIT = 120  # seconds; a case takes well under one, even under the sanitizers

CHILD = r"""
import gc, json, sys
sys.path[:0] = sys.argv[1:3]
import _stelkor
from conftest import CHARTS, clock, instant
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

catalog = _stelkor.NativeZiweiDataCatalog(sys.argv[3])
capsule = catalog._core_context_capsule()
# With "wide", 300 more flow stars on branch 4, the one read: the layers' sets no longer fit inside
# the set objects and live on the heap.
WIDE = [{"key": f"wide_{i}", "rule": {"type": "constant", "value": 4}} for i in range(300)]
modules = [{"label": "wide", "stars_json": "", "brightness_json": "", "sihua_json": "",
            "flow_json": json.dumps(WIDE), "masters_json": ""}] if sys.argv[7] == "wide" else []
context = _stelkor.NativeZiweiContext(capsule, {}, modules)
birth = CHARTS["D"]
chart = context.create_chart(dict(birth["facts"]), instant(*birth["born"]), clock(*birth["born"]), birth["gender"])
# Two targets whose five layers differ at every level.
FIRST = (dict(FLOW_D_TARGET), instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME))
OTHER = (dict(birth["facts"], lunar_month_sequence=1), instant(*birth["born"]), clock(*birth["born"]))
chart.set_flow(*FIRST)
natal_id = context.find_star("lucun")
flow_id = context.find_star("liu_lu")

def layers():
    return [chart.flow_layer_summary(i) for i in range(chart.flow_layer_count)]

CHANGES = {
    "set_flow": lambda: chart.set_flow(*OTHER),
    "truncate_flow": lambda: chart.truncate_flow(1),
    "reload": lambda: catalog.reload(),
}

fired = []

scribbles = []

def change():
    fired.append(True)
    CHANGES[sys.argv[5]]()
    # Fills the blocks the change freed, so that a read of them shows.
    scribbles.extend(bytearray(b"\xa5") * size for size in range(16, 8192, 8))

class Changer:
    # Garbage in a cycle: only the collector frees it, on some allocation.
    def __del__(self):
        change()

class Index:
    def __init__(self, value):
        self.value = value
    def __index__(self):
        change()
        return self.value

# name: (bound method, arguments, what else to observe once it returned).
# The method is bound beforehand: binding allocates, and would run the
# finalizer before the call.
def chart_call(method, *args):
    return getattr(chart, method), args, lambda: None

CALLS = {
    "flow_palace_stars": chart_call("flow_palace_stars", 2, 4),
    "flow_layer_summary": chart_call("flow_layer_summary", 2),
    "flow_star_position": chart_call("flow_star_position", 2, flow_id),
    "set_flow": (chart.set_flow, FIRST, layers),
    "truncate_flow": (chart.truncate_flow, (3,), layers),
    "palace_stars": chart_call("palace_stars", 4),
    "summary": chart_call("summary"),
    "placement": chart_call("placement"),
    "anchors": chart_call("anchors"),
    "omitted_placements": chart_call("omitted_placements"),
    "star_position": chart_call("star_position", natal_id),
    "brightness": chart_call("brightness", natal_id),
    "star_metadata": (context.star_metadata, (natal_id,), lambda: None),
    "context": (_stelkor.NativeZiweiContext, (capsule, {"brightness": {}}), lambda: None),
}

def outcome(call, args):
    try:
        result = ["result", call(*args)]
    except Exception as error:
        result = ["error", type(error).__name__, str(error)]
    if isinstance(result[1], _stelkor.NativeZiweiContext):
        # Which load it was built from, against the catalog's latest.
        result[1] = result[1].generation - catalog.generation
    return result + [post()]

call, args, post = CALLS[sys.argv[4]]
trigger = sys.argv[6]
# The two orders the call and the change may take.
call_first = outcome(call, args)
CHANGES[sys.argv[5]]()
call_first[-1] = post()
chart.set_flow(*FIRST)
CHANGES[sys.argv[5]]()
change_first = outcome(call, args)
chart.set_flow(*FIRST)
if trigger == "collector":
    # The call's first tracked allocation collects the cycle.
    gc.collect()
    garbage = Changer()
    garbage.cycle = [garbage]
    del garbage
    gc.set_threshold(gc.get_count()[0] or 1)
    during = outcome(call, args)
    gc.set_threshold(700)
else:
    where = int(trigger)
    during = outcome(call, args[:where] + (Index(args[where]),) + args[where + 1:])
print(json.dumps({"fired": bool(fired), "call_first": call_first, "change_first": change_first, "during": during}))
"""

BINDINGS = pathlib.Path(__file__).resolve().parent
TOOLS = BINDINGS.parents[1] / "tools"

# (method, change, trigger): the trigger is "collector" for a finalizer the
# method's first tracked allocation runs, or the position of the argument
# whose __index__ makes the change.
CASES = [
    ("flow_palace_stars", "set_flow", "collector"),
    ("flow_palace_stars", "truncate_flow", "collector"),
    ("flow_palace_stars", "truncate_flow", "0"),
    ("flow_palace_stars", "set_flow", "1"),
    ("flow_layer_summary", "set_flow", "collector"),
    ("flow_layer_summary", "truncate_flow", "collector"),
    ("flow_layer_summary", "truncate_flow", "0"),
    ("flow_star_position", "set_flow", "1"),
    ("flow_star_position", "truncate_flow", "0"),
    ("set_flow", "truncate_flow", "collector"),
    ("set_flow", "set_flow", "collector"),
    ("truncate_flow", "set_flow", "0"),
    ("palace_stars", "set_flow", "collector"),
    ("summary", "truncate_flow", "collector"),
    ("placement", "set_flow", "collector"),
    ("anchors", "set_flow", "collector"),
    ("omitted_placements", "truncate_flow", "collector"),
    ("star_position", "set_flow", "0"),
    ("brightness", "truncate_flow", "0"),
    ("star_metadata", "reload", "collector"),
    ("context", "reload", "collector"),
]


def run_case(profile, method, change, trigger, width="narrow"):
    code = textwrap.dedent(CHILD)
    result = subprocess.run([sys.executable, "-c", code, str(BINDINGS), str(TOOLS), profile, method, change, trigger,
                             width],
                            capture_output=True, text=True, timeout=TIME_LIMIT)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("method, change, trigger", CASES, ids=["-".join(case) for case in CASES])
def test_a_change_inside_a_call_gives_the_state_before_or_after_it(small_profile, method, change, trigger):
    seen = run_case(small_profile, method, change, trigger)
    # The change must have happened inside the call, or the case shows nothing.
    assert seen["fired"]
    assert seen["during"] in (seen["call_first"], seen["change_first"]), seen


@pytest.mark.parametrize("method", ["flow_palace_stars", "flow_layer_summary"])
def test_layers_of_a_catalog_of_more_than_256_stars(small_profile, method):
    seen = run_case(small_profile, method, "set_flow", "collector", "wide")
    assert seen["fired"]
    assert seen["during"] in (seen["call_first"], seen["change_first"]), seen
    if method == "flow_palace_stars":
        assert len(seen["call_first"][1]) >= 300


def test_a_layer_removed_inside_a_call_is_either_read_whole_or_refused(small_profile):
    # The change lands before the read: the layer is gone, and the refusal is
    # the plain one for a missing layer.
    seen = run_case(small_profile, "flow_layer_summary", "truncate_flow", "0")
    assert seen["during"][:3] == ["error", "IndexError", "flow layer is not present"]
    assert seen["call_first"][0] == "result"
