"""Charts share the compiled tables of their context instead of copying
them: a chart held costs a small fraction of what a context's tables do."""

import json
import os
import subprocess
import sys
import textwrap

# Measured in a fresh interpreter, where the heap has no freed memory yet
# that new objects could reuse unseen.
MEASURE = textwrap.dedent("""
    import gc, json, os, sys
    sys.path[:0] = sys.argv[1:]
    import _stelkor
    from conftest import PROFILE, natal_chart

    def resident():
        with open("/proc/self/statm") as statm:
            return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    def growth(make, count):
        gc.collect()
        before = resident()
        kept = [make() for _ in range(count)]
        return resident() - before, kept

    catalog = _stelkor.NativeZiweiDataCatalog(str(PROFILE))
    capsule = catalog._core_context_capsule()
    context = _stelkor.NativeZiweiContext(capsule, {})
    natal_chart(context, "A")
    charts, kept = growth(lambda: natal_chart(context, "A"), 5000)
    contexts, held = growth(lambda: _stelkor.NativeZiweiContext(capsule, {}), 200)
    print(json.dumps({"charts": charts, "contexts": contexts}))
""")

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")


def test_five_thousand_charts_share_one_contexts_tables():
    done = subprocess.run([sys.executable, "-c", MEASURE, HERE, TOOLS], capture_output=True, text=True, check=True)
    grown = json.loads(done.stdout)
    per_chart, per_context = grown["charts"] / 5000, grown["contexts"] / 200
    # Each new context compiles tables of its own; a chart that copied them
    # would cost at least as much.
    assert per_chart * 20 < per_context, grown
    if "asan" not in os.environ.get("LD_PRELOAD", ""):  # redzones and quarantine inflate every allocation
        assert grown["charts"] <= 10 * 2 ** 20, grown
