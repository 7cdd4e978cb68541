"""The tables are validated when a context is built, and not again by the
calls on it: create_chart, a five-level set_flow, casting and the edits reach
the engine through the handle forms, which take tables only validation can
hand out. Counted directly: a debugger counts the calls of the validation
function while a child interpreter runs each phase, and a signal marks the
end of a phase."""

import os
import textwrap

from debugger import marked_lines

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")

CHILD = textwrap.dedent("""
    import os, signal, sys
    sys.path[:0] = sys.argv[1:]
    import _stelkor
    from conftest import CHARTS, clock, instant, natal_chart
    from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

    def phase_done():
        os.kill(os.getpid(), signal.SIGUSR1)

    catalog = _stelkor.NativeZiweiDataCatalog(sys.argv[3])
    context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})
    phase_done()
    charts = [natal_chart(context, name) for name in CHARTS for _ in range(3)]
    phase_done()
    chart = natal_chart(context, "D")
    moment = instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME)
    for _ in range(3):
        chart.set_flow(dict(FLOW_D_TARGET), *moment, deepest_level=4)
    assert chart.flow_layer_count == 5
    phase_done()
    pillars = {"year_stem": 2, "year_branch": 4, "month": 9, "day": 28, "hour_branch": 6}
    casts = [context.casting(0, pillars, 0, 0, -1), context.casting(0, pillars, 1, 0, 2),
             context.casting(1, 4242, 0, 1, -1), context.casting(2, "004242", 1, 2, -1),
             context.casting(3, None, 0, 0, -1)]
    phase_done()
    edited = [chart.modify({"day": 3}), chart.modify({"year_stem": 1, "update_bureau": True}),
              chart.shift_life_palace(5), chart.reset()]
    edited += [cast.modify({"month": 2, "update_bureau": True}).shift_life_palace(1).reset() for cast in casts]
    phase_done()
""")

# Counts the breakpoint's hits without stopping there, and records the
# count at each phase mark.
COUNTER = textwrap.dedent("""
    import gdb

    hits = [0]
    marks = []

    class Counter(gdb.Breakpoint):
        def stop(self):
            hits[0] += 1
            return False

    gdb.execute("set breakpoint pending on")
    gdb.execute("set startup-with-shell off")
    gdb.execute("handle SIGUSR1 stop print nopass")
    Counter("quaven::ziwei::validate_compiled_tables")
    gdb.execute("run")
    while gdb.selected_inferior().pid != 0:
        marks.append(hits[0])
        gdb.execute("continue")
    print("MARKS", *marks)
""")


def phase_counts(tmp_path):
    profile = os.path.join(os.path.dirname(os.path.dirname(HERE)), "profiles", "traditional", "profile.toml")
    lines = marked_lines(tmp_path, COUNTER, CHILD, [HERE, TOOLS, profile], "MARKS")
    marks = [int(value) for value in lines[-1].split()[1:]]
    assert len(marks) == 5, lines
    return [marks[0]] + [after - before for before, after in zip(marks, marks[1:])]


def test_only_building_the_context_validates_the_tables(tmp_path):
    building, charts, flows, casts, edits = phase_counts(tmp_path)
    # The counter works: building the context validates.
    assert building > 0
    assert (charts, flows, casts, edits) == (0, 0, 0, 0)
