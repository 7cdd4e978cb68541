"""A chart whose star sets hold one star in two palaces, which no engine path
builds, is refused by the per-star queries with status -1 and their labels.
A debugger makes such a chart: when a query first reaches the engine, it
sets the star's bit in all twelve sets of the chart or layer it was handed."""

import os
import textwrap

from debugger import marked_lines

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")

CHILD = textwrap.dedent("""
    import sys
    sys.path[:0] = sys.argv[1:3]
    import _stelkor
    import quaven.errors
    from conftest import CHARTS, clock, instant, natal_chart
    from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

    class Recorded(Exception):
        pass

    def record(*args):
        raise Recorded(*args[:2])

    quaven.errors._raise_for_status = record
    catalog = _stelkor.NativeZiweiDataCatalog(sys.argv[3])
    context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})
    chart = natal_chart(context, "D")
    chart.set_flow(dict(FLOW_D_TARGET), instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME))
    twice, other = context.find_star("lucun"), context.find_star("ziwei")
    flow_star = context.find_star("liu_lu")
    other_branch = next(b for b in range(12) if other in chart.palace_stars(b))

    def outcome(call, *args):
        try:
            return call(*args)
        except Recorded as error:
            return error.args

    # The first call reaches the debugger's breakpoint.
    print("RESULT", [outcome(chart.star_position, twice), outcome(chart.star_palace, twice),
                     outcome(chart.brightness, twice), chart.star_position(other) == other_branch,
                     outcome(chart.flow_star_position, 1, flow_star)])
""")

# Sets bit `star` in word star / 64 of each of the twelve sets, once per
# breakpoint; the sets of these small catalogs keep their words inline.
DEBUGGER = textwrap.dedent("""
    import gdb, struct

    class PlaceTwice(gdb.Breakpoint):
        def __init__(self, function, holder, field):
            super().__init__(function)
            self.holder, self.field = holder, field

        def stop(self):
            frame = gdb.selected_frame()
            try:
                star = int(frame.read_var("star"))
            except ValueError:  # the call's linkage stub, not the function
                return False
            sets = frame.read_var(self.holder)[self.field]["_M_elems"]
            memory = gdb.selected_inferior()
            for branch in range(12):
                address = int(sets[branch]["inline_"][star // 64].address)
                word = struct.unpack("<Q", memory.read_memory(address, 8).tobytes())[0]
                memory.write_memory(address, struct.pack("<Q", word | 1 << star % 64))
            self.enabled = False
            return False

    gdb.execute("set breakpoint pending on")
    gdb.execute("set startup-with-shell off")
    PlaceTwice("quaven::ziwei::star_position", "chart", "palace_sets")
    PlaceTwice("quaven::ziwei::flow_star_position", "layer", "flow_sets")
    gdb.execute("run")
""")


def test_a_star_in_two_palaces_is_refused_with_its_status_and_label(tmp_path, small_profile):
    lines = marked_lines(tmp_path, DEBUGGER, CHILD, [HERE, TOOLS, small_profile], "RESULT")
    assert lines[-1] == "RESULT " + str([("ZiweiChart.star_position", -1)] * 3 + [True]
                                        + [("ZiweiChart.flow_star_position", -1)])
