"""The births of the Python benchmark and its allocation counter."""

import datetime
import pathlib
import subprocess
import sys
import textwrap

import pytest

import quaven
import python_bench as bench

sys.path.insert(0, str(bench.REPO / "tools"))
from reference_charts import CHARTS, FLOW_D_TARGET, FLOW_D_TARGET_TIME  # noqa: E402

COUNTER = pathlib.Path(quaven.__file__).resolve().parents[2] / bench.COUNTER


def local_moment(year, month, day, hour, minute):
    """(Julian day number, minute of the day) of a moment on the clock of the births."""
    return datetime.date(year, month, day).toordinal() + bench.JDN_OF_ORDINAL_0, hour * 60 + minute


# The reference charts hold almanac facts, leap months (A, B), a birth before
# lichun and before the lunar new year (C) and the last day of a month (E).
@pytest.mark.parametrize("name", sorted(CHARTS))
def test_births_agree_with_the_reference_facts(name):
    facts, (instant, clock), _ = bench.moment_facts(*local_moment(*CHARTS[name]["born"]))
    assert facts == CHARTS[name]["facts"]
    born = datetime.datetime(*CHARTS[name]["born"]) - datetime.timedelta(hours=8)
    assert instant.day + instant.fraction == pytest.approx(
        born.toordinal() + 1721424.5 + (born.hour * 60 + born.minute) / 1440, abs=1e-6)
    assert (clock.year, clock.month, clock.day, clock.hour, clock.minute) == CHARTS[name]["born"]


def test_flow_target_agrees_with_the_reference_facts():
    facts, _, extra = bench.moment_facts(*local_moment(*FLOW_D_TARGET_TIME))
    assert {**facts, **extra} == FLOW_D_TARGET


@pytest.mark.parametrize("moment,sequence,building", [
    ((1976, 10, 21, 11, 30), 9, None),   # leap eighth month: sequence counts it, no building branch
    ((1976, 11, 5, 12, 0), 10, 10),      # the ninth month after it
    ((1923, 2, 5, 7, 30), 13, 1),        # twelfth month of a year with a leap month
    ((1991, 2, 17, 0, 30), 1, 2),
])
def test_month_sequence_and_building_branch(moment, sequence, building):
    _, _, extra = bench.moment_facts(*local_moment(*moment))
    assert extra["lunar_month_sequence"] == sequence
    assert extra.get("lunar_month_building_branch") == building


def test_births_are_reproducible_and_distinct():
    first, second = bench.make_births(40), bench.make_births(40)
    assert [b["facts"] for b in first] == [b["facts"] for b in second]
    assert [b["target"] for b in first] == [b["target"] for b in second]
    assert len({str(b["facts"]) for b in first}) == 40
    assert all(b["target_times"][0].day > b["times"][0].day for b in first)


def test_births_cover_leap_months_and_both_genders():
    births = bench.make_births(300)
    assert any(b["facts"]["lunar_is_leap"] for b in births)
    assert any(b["facts"]["lunar_is_leap"] and b["facts"]["lunar_day"] >= 16 for b in births)
    assert {b["gender"] for b in births} == {0, 1}


@pytest.mark.skipif(not COUNTER.is_file(), reason="no malloc counter in this build")
def test_counter_counts_every_allocating_call():
    # Each C library entry point, called once through ctypes, adds exactly
    # one to the count and still behaves as the C library's own.
    script = textwrap.dedent("""
        import ctypes, sys
        libc = ctypes.CDLL(None)
        count = ctypes.CDLL(sys.argv[1]).stelkor_allocation_count
        count.restype = ctypes.c_uint64
        for name in ("malloc", "calloc", "realloc", "aligned_alloc", "memalign", "valloc", "pvalloc"):
            getattr(libc, name).restype = ctypes.c_void_p
        libc.free.argtypes = [ctypes.c_void_p]
        libc.realloc.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
        out = ctypes.c_void_p()
        calls = [
            lambda: libc.malloc(100),
            lambda: libc.calloc(10, 10),
            lambda: libc.realloc(None, 100),
            lambda: libc.aligned_alloc(64, 128),
            lambda: libc.memalign(64, 100),
            lambda: libc.valloc(100),
            lambda: libc.pvalloc(100),
        ]
        for call in calls:
            before = count()
            pointer = call()
            assert count() - before == 1, call
            assert pointer and pointer % 16 == 0
            libc.free(pointer)
        before = count()
        assert libc.posix_memalign(ctypes.byref(out), 4096, 10) == 0 and out.value % 4096 == 0
        libc.free(out)
        assert libc.posix_memalign(ctypes.byref(out), 24, 10) == 22  # EINVAL
        assert count() - before == 2
        zeroed = libc.calloc(1000, 1)
        assert ctypes.string_at(zeroed, 1000) == bytes(1000)
        ctypes.memmove(zeroed, b"kept", 4)
        grown = libc.realloc(zeroed, 100000)
        assert ctypes.string_at(grown, 4) == b"kept"
        libc.free(grown)
        before = count()
        blocks = [bytearray(4096) for _ in range(1000)]
        assert 1000 <= count() - before < 1100
        print("ok")
    """)
    done = subprocess.run([sys.executable, "-c", script, str(COUNTER)], capture_output=True, text=True,
                          env={"LD_PRELOAD": str(COUNTER), "PATH": "/usr/bin:/bin"})
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok\n"


@pytest.fixture(scope="module")
def capsule():
    catalog = bench.load_context()[0]
    yield catalog._core_context_capsule()


@pytest.mark.parametrize("kind,stars_each", [("empty", 0), ("one-star", 1)])
def test_module_kinds_build_contexts_as_named(capsule, kind, stars_each):
    import _stelkor

    base = _stelkor.NativeZiweiContext(capsule, {})
    modules = [bench.MODULE_KINDS[kind](i) for i in range(30)]
    assert len({m["label"] for m in modules}) == 30
    context = _stelkor.NativeZiweiContext(capsule, {}, modules)
    assert context.star_count == base.star_count + 30 * stars_each
    if stars_each:
        # Each star stands where its rule puts it and shines by its own row.
        birth = bench.make_births(1)[0]
        chart = context.create_chart(birth["facts"], *birth["times"], birth["gender"])
        for i in range(30):
            star = context.find_star(f"bench_star_{i}")
            assert chart.star_position(star) == i % 12
            assert chart.brightness(star) == i % 7


class RecordingChart:
    """Palaces of given stars; records every query made of it."""

    def __init__(self, palaces):
        self.palaces, self.calls = palaces, []

    def palace_stars(self, branch):
        self.calls.append(("palace_stars", branch))
        return list(self.palaces.get(branch, []))

    def brightness(self, star):
        self.calls.append(("brightness", star))

    def transform_mask(self, star):
        self.calls.append(("transform_mask", star))


def test_read_out_asks_for_every_palace_and_each_star_in_it_and_counts_its_calls():
    chart = RecordingChart({0: [5, 9], 7: [2], 11: [1, 3, 4]})
    assert bench.read_out(chart) == len(chart.calls) == 12 + 2 * 6
    assert [c for c in chart.calls if c[0] == "palace_stars"] == [("palace_stars", b) for b in range(12)]
    for star in (5, 9, 2, 1, 3, 4):
        assert ("brightness", star) in chart.calls and ("transform_mask", star) in chart.calls


def test_star_queries_cover_every_star_and_every_flow_layer(capsule):
    import _stelkor

    context = _stelkor.NativeZiweiContext(capsule, {})
    birth = bench.make_births(1)[0]
    chart = context.create_chart(birth["facts"], *birth["times"], birth["gender"])
    chart.set_flow(birth["target"], *birth["target_times"], deepest_level=4)
    assert chart.flow_layer_count == 5
    queries = {name: arguments for name, _, arguments in bench.star_queries(chart, context.star_count)}
    assert set(queries) == {"star_position", "star_palace", "brightness", "flow_star_position", bench.BASELINE_QUERY}
    layer_queries = {name: arguments for name, _, arguments in bench.layer_queries(chart)}
    assert sorted(zip(*layer_queries["flow_palace_stars"])) == [(l, b) for l in range(5) for b in range(12)]
    assert layer_queries["flow_layer_summary"] == [list(range(5))]
    stars = list(range(context.star_count))
    for name, arguments in queries.items():
        calls = sorted(zip(*arguments))
        if name == "flow_star_position":
            assert calls == [(level, star) for level in range(5) for star in stars]
        else:
            assert calls == [(star,) for star in stars]
