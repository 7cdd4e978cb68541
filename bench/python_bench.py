"""Times the Python path of _stelkor on the default profile, as a caller of
the module sees it: catalog load, context creation, create_chart, summary(),
a five-level set_flow and casting, each over a fixed set of births; the
per-star queries over every star id of those charts and a renderer's whole
read-out of a chart; context creation with many rule modules; heap
allocations per call; create_chart throughput from one and eight threads on
one context; the memory that 5,000 charts of one context hold; and the
memory that two million overlapping calls of two greenlets add.

    /usr/bin/python3 bench/python_bench.py [--build DIR ...] [--quick]

Every build is measured in child processes of its own (PYTHONPATH=DIR/python),
taking turns round by round, so that builds compared in one run share the
machine's noise. The allocation counter is the library
DIR/bench/libstelkor_malloc_counter.so, preloaded into a child; it is built
with the benchmarks, though not in sanitizer builds.
"""

import argparse
import collections
import ctypes
import datetime
import gc
import itertools
import json
import math
import os
import pathlib
import statistics
import subprocess
import sys
import threading
import time
from functools import partial

REPO = pathlib.Path(__file__).resolve().parents[1]
PROFILE = REPO / "profiles" / "traditional" / "profile.toml"
COUNTER = pathlib.Path("bench") / "libstelkor_malloc_counter.so"

FULL = dict(births=300, rounds=5, reps=5, load_reps=5, context_reps=20, thread_seconds=1.0, held_charts=5000,
            readout_reps=5, module_counts=[250, 2000], module_seconds=0.5, parked=100_000, parked_ends=200,
            overlapping=2_000_000)
QUICK = dict(births=12, rounds=1, reps=2, load_reps=1, context_reps=2, thread_seconds=0.1, held_charts=200,
             readout_reps=1, module_counts=[25, 200], module_seconds=0.0, parked=1000, parked_ends=20,
             overlapping=20_000)
THREADS = 8
# The query every other per-star query is held against: a plain look-up.
BASELINE_QUERY = "transform_mask"

# ---------------------------------------------------------------------------
# Births: calendar facts of moments on the China standard clock (UTC+8),
# from low-precision formulas for the sun's longitude and the new moons.
# They may differ from an almanac by a day near a solar term or a new moon,
# but every set of facts is consistent in itself: the pillars follow from the
# date, the lunar date from the lunations and their principal terms.

UTC_OFFSET = 8 / 24
SYNODIC_MONTH = 29.530588861
JDN_OF_ORDINAL_0 = 1721425  # Julian day number of date.fromordinal(1), minus one


def sun_longitude(jd):
    """Apparent ecliptic longitude of the sun in degrees, good to 0.01."""
    n = jd - 2451545.0
    mean = 280.460 + 0.9856474 * n
    anomaly = math.radians(357.528 + 0.9856003 * n)
    return (mean + 1.915 * math.sin(anomaly) + 0.020 * math.sin(2 * anomaly)) % 360


def new_moon(k):
    """Julian day (UTC) of new moon number k after the one of 2000-01-06,
    with the largest periodic terms; good to about an hour."""
    jd = 2451550.09766 + SYNODIC_MONTH * k
    sun = math.radians(2.5534 + 29.10535670 * k)
    moon = math.radians(201.5643 + 385.81693528 * k)
    node = math.radians(160.7108 + 390.67050284 * k)
    return jd + (-0.40720 * math.sin(moon) + 0.17241 * math.sin(sun) + 0.01608 * math.sin(2 * moon)
                 + 0.01039 * math.sin(2 * node) + 0.00739 * math.sin(moon - sun)
                 - 0.00514 * math.sin(moon + sun) + 0.00208 * math.sin(2 * sun))


def civil_day(jd):
    """Julian day number of the local date at a UTC Julian day."""
    return math.floor(jd + 0.5 + UTC_OFFSET)


def midnight(day):
    return day - 0.5 - UTC_OFFSET


def lunation_start(k):
    return civil_day(new_moon(k))


def lunation_of(day):
    k = math.floor((day - 2451550.5) / SYNODIC_MONTH)
    while lunation_start(k) > day:
        k -= 1
    while lunation_start(k + 1) <= day:
        k += 1
    return k


def lunar_month_of(k):
    """(month 1..12, leap) of lunation k: the month of the first principal
    term inside it; a lunation without one repeats the month before as leap."""
    low = sun_longitude(midnight(lunation_start(k)))
    high = sun_longitude(midnight(lunation_start(k + 1)))
    if high < low:
        high += 360
    term = math.floor(low / 30) + 1
    if term * 30 > high:
        return lunar_month_of(k - 1)[0], True
    # The term at 330 degrees (yushui) is in the first month.
    return (term % 12 - 11) % 12 + 1, False


def lunar_date(day):
    """(year, month, day, leap, sequence) of a local date; the sequence counts
    the lunations of the lunar year from 1, leap months included."""
    k = lunation_of(day)
    month, leap = lunar_month_of(k)
    first = k
    while lunar_month_of(first) != (1, False):
        first -= 1
    year = datetime.date.fromordinal(lunation_start(first) - JDN_OF_ORDINAL_0).year
    return year, month, day - lunation_start(k) + 1, leap, k - first + 1


def pillar(stem, branch):
    return stem * 16 + branch


def month_stem(year_stem, branch):
    """Stem of the month of `branch` in a year of `year_stem` (the yin month
    of a jia or ji year is bing yin)."""
    return ((year_stem % 5) * 2 + 2 + (branch - 2) % 12) % 10


def moment_facts(day, minute):
    """The facts dictionary and the two time values of a minute of a local
    date (a Julian day number). The zi hour from 23:00 is not used: it would
    need a choice of day."""
    from quaven._native import CalendarDateTime, SplitJulianDate

    assert 0 <= minute < 23 * 60
    date = datetime.date.fromordinal(day - JDN_OF_ORDINAL_0)
    hour = minute // 60
    jd = midnight(day) + minute / 1440

    longitude = sun_longitude(jd)
    solar_year = date.year - 1 if date.month <= 2 and longitude < 315 else date.year
    segment = math.floor(((longitude - 315) % 360) / 30)  # 0 from lichun on
    month_branch = (segment + 2) % 12
    # The jie that opened the solar month, by Newton steps on the longitude.
    jie, target = jd, (315 + 30 * segment) % 360
    for _ in range(4):
        jie -= ((sun_longitude(jie) - target + 180) % 360 - 180) / 0.9856
    solar_day = day - civil_day(jie) + 1

    year_stem, year_branch = (solar_year + 6) % 10, (solar_year + 8) % 12
    day_index = (day + 49) % 60
    day_stem, day_branch = day_index % 10, day_index % 12
    hour_branch = ((hour + 1) // 2) % 12
    hour_stem = ((day_stem % 5) * 2 + hour_branch) % 10
    solar = [pillar(year_stem, year_branch), pillar(month_stem(year_stem, month_branch), month_branch),
             pillar(day_stem, day_branch), pillar(hour_stem, hour_branch)]

    lunar_year, lunar_month, lunar_day, leap, sequence = lunar_date(day)
    # The default leap-month strategy: the second half of a leap month
    # counts as the next month.
    effective_year, effective_month = lunar_year, lunar_month
    if leap and lunar_day >= 16:
        effective_month += 1
        if effective_month > 12:
            effective_year, effective_month = effective_year + 1, 1
    lunar_stem, lunar_branch = (effective_year + 6) % 10, (effective_year + 8) % 12
    lunar_month_branch = (effective_month + 1) % 12
    lunar = [pillar(lunar_stem, lunar_branch),
             pillar(month_stem(lunar_stem, lunar_month_branch), lunar_month_branch), solar[2], solar[3]]

    facts = {
        "solar_pillars": solar, "lunar_year": lunar_year, "lunar_month": lunar_month, "lunar_day": lunar_day,
        "lunar_is_leap": leap, "lunar_month_name": lunar_month, "solar_day_from_previous_jie": solar_day,
        "effective_lunar_year": effective_year, "effective_lunar_month": effective_month,
        "lunar_pillars": lunar,
    }
    whole = math.floor(jd)
    times = (SplitJulianDate(whole, jd - whole),
             CalendarDateTime(date.year, date.month, date.day, hour, minute % 60))
    extra = {"lunar_month_sequence": sequence}
    # A leap month has no building branch of its own; the module takes it
    # from the sequence then.
    if not leap:
        extra["lunar_month_building_branch"] = (lunar_month + 1) % 12
    return facts, times, extra


def fraction(x):
    return x - math.floor(x)


def make_births(count):
    """`count` births from 1900 to 2050 with a flow target each, spread by
    fixed low-discrepancy sequences, so every run uses the same set."""
    first = datetime.date(1900, 2, 1).toordinal() + JDN_OF_ORDINAL_0
    span = datetime.date(2050, 12, 31).toordinal() + JDN_OF_ORDINAL_0 - first
    births = []
    for i in range(count):
        day = first + math.floor(fraction(0.5 + i * 0.6180339887) * span)
        minute = math.floor(fraction(0.5 + i * 0.4142135624) * 23 * 60)
        facts, times, _ = moment_facts(day, minute)
        years = 1 + (i * 7) % 70
        target_day = day + math.floor(years * 365.2425 + fraction(i * 0.7548776662) * 365)
        target_minute = math.floor(fraction(0.5 + i * 0.5698402910) * 23 * 60)
        target, target_times, extra = moment_facts(target_day, target_minute)
        target.update(extra)
        # Casting from the birth's lunar pillar input, its casting number and
        # that number as a text.
        year_pillar, lunar_hour = facts["lunar_pillars"][0], facts["lunar_pillars"][3]
        cast_input = {"year_stem": year_pillar >> 4, "year_branch": year_pillar & 15,
                      "month": facts["effective_lunar_month"], "day": facts["lunar_day"],
                      "hour_branch": lunar_hour & 15}
        number = (i * 104729) % 259200
        births.append({"facts": facts, "times": times, "gender": i % 2, "target": target,
                       "target_times": target_times, "cast_input": cast_input, "number": number,
                       "text": str(number).zfill(6)})
    return births


# ---------------------------------------------------------------------------
# Child processes: one kind times calls, the other counts allocations and
# measures memory. Each prints one JSON object.

def load_context():
    import _stelkor

    catalog = _stelkor.NativeZiweiDataCatalog(str(PROFILE))
    return catalog, _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})


def per_call(call, reps):
    """Microseconds per call of `reps` calls in a row."""
    start = time.perf_counter_ns()
    for _ in range(reps):
        call()
    return (time.perf_counter_ns() - start) / reps / 1000


def throughput(context, births, threads, seconds):
    """create_chart calls per second of `threads` threads on one context."""
    calls = [0] * threads
    barrier = threading.Barrier(threads + 1)
    argument_lists = [(b["facts"], *b["times"], b["gender"]) for b in births]

    def run(index):
        done = 0
        create = context.create_chart
        # Each thread starts elsewhere in the births.
        arguments = itertools.cycle(argument_lists[index:] + argument_lists[:index])
        barrier.wait()
        deadline = time.perf_counter() + seconds
        while time.perf_counter() < deadline:
            for _ in range(16):
                create(*next(arguments))
            done += 16
        calls[index] = done

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for worker in workers:
        worker.start()
    start = time.perf_counter()
    barrier.wait()
    for worker in workers:
        worker.join()
    return sum(calls) / (time.perf_counter() - start)


def operations(context):
    """(name, the call to time for a birth and its chart) of every operation
    timed birth by birth."""
    # Bound with partial, so that the harness adds as little as it can.
    create, cast = context.create_chart, context.casting
    return [
        ("create_chart", lambda b, c: partial(create, b["facts"], *b["times"], b["gender"])),
        ("summary()", lambda b, c: c.summary),
        ("set_flow, five levels", lambda b, c: partial(c.set_flow, b["target"], *b["target_times"], deepest_level=4)),
        ("casting, pillar input", lambda b, c: partial(cast, 0, b["cast_input"], b["gender"], 0, -1)),
        ("casting, number", lambda b, c: partial(cast, 1, b["number"], b["gender"], 0, -1)),
        ("casting, digit text", lambda b, c: partial(cast, 2, b["text"], b["gender"], 0, -1)),
    ]


# ---------------------------------------------------------------------------
# Reading a chart out star by star, as a renderer does.

def star_queries(chart, star_count):
    """(name, function, argument lists) of each per-star query over every
    star id; flow_star_position over every layer and every star."""
    stars = list(range(star_count))
    layers = [level for level in range(chart.flow_layer_count) for _ in stars]
    return [
        ("star_position", chart.star_position, [stars]),
        ("star_palace", chart.star_palace, [stars]),
        ("brightness", chart.brightness, [stars]),
        ("flow_star_position", chart.flow_star_position, [layers, stars * chart.flow_layer_count]),
        (BASELINE_QUERY, chart.transform_mask, [stars]),
    ]


def layer_queries(chart):
    """(name, function, argument lists) of the queries that build a result
    from one flow layer: flow_palace_stars over every layer and branch,
    flow_layer_summary over every layer."""
    layers = list(range(chart.flow_layer_count))
    return [
        ("flow_palace_stars", chart.flow_palace_stars,
         [[level for level in layers for _ in range(12)], list(range(12)) * len(layers)]),
        ("flow_layer_summary", chart.flow_layer_summary, [layers]),
    ]


def read_out(chart):
    """Every palace's stars, then each star's brightness and transformations;
    returns the number of calls made."""
    calls = 12
    palace_stars, brightness, transform_mask = chart.palace_stars, chart.brightness, chart.transform_mask
    for branch in range(12):
        for star in palace_stars(branch):
            brightness(star)
            transform_mask(star)
            calls += 2
    return calls


def min_ns(run, reps):
    """Nanoseconds of the fastest of `reps` runs."""
    best = None
    for _ in range(reps):
        start = time.perf_counter_ns()
        run()
        elapsed = time.perf_counter_ns() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def time_read_out(charts, star_count, reps):
    """Per chart: ns per call of each star query, and the whole read-out's
    time against as many calls of the baseline query."""
    times, ratios = {}, {}
    drain = partial(collections.deque, maxlen=0)  # map() drained so adds the least per call
    for chart in charts:
        per_call = {}
        for name, function, arguments in star_queries(chart, star_count):
            per_call[name] = min_ns(lambda: drain(map(function, *arguments)), reps) / len(arguments[0])
        for name, function, arguments in layer_queries(chart):
            elapsed = min_ns(lambda: drain(map(function, *arguments)), reps) / len(arguments[0])
            times.setdefault(f"{name}, ns per call", []).append(elapsed)
        calls = read_out(chart)
        whole = min_ns(partial(read_out, chart), reps)
        baseline = per_call[BASELINE_QUERY]
        for name, value in per_call.items():
            times.setdefault(f"{name}, ns per call", []).append(value)
            if name != BASELINE_QUERY:
                ratios.setdefault(f"{name} / {BASELINE_QUERY}", []).append(value / baseline)
        times.setdefault("whole read-out, µs per chart", []).append(whole / 1000)
        ratios.setdefault(f"whole read-out / as many {BASELINE_QUERY} calls", []).append(whole / (calls * baseline))
    return times, ratios


# ---------------------------------------------------------------------------
# Context creation with many rule modules.

def empty_module(index):
    return {"label": f"bench_module_{index}", "stars_json": "", "brightness_json": "", "sihua_json": "",
            "flow_json": "", "masters_json": ""}


def one_star_module(index):
    """A module declaring one natal star, on a constant branch, with a
    brightness row of its own."""
    key = f"bench_star_{index}"
    rule = {"type": "constant", "value": index % 12}
    return dict(empty_module(index), stars_json=json.dumps([{"key": key, "rule": rule}]),
                brightness_json=json.dumps({key: [index % 7] * 12}))


MODULE_KINDS = {"empty": empty_module, "one-star": one_star_module}


def time_modules(capsule, counts, seconds):
    """Seconds per context creation with each count of modules of each kind,
    repeated until `seconds` have passed (at least once)."""
    import _stelkor

    samples = {}
    for kind, make in MODULE_KINDS.items():
        for count in counts:
            modules = [make(i) for i in range(count)]
            values = samples.setdefault(f"{count:,} {kind} modules", [])
            spent = 0.0
            while not values or spent < seconds:
                start = time.perf_counter()
                _stelkor.NativeZiweiContext(capsule, {}, modules)
                values.append(time.perf_counter() - start)
                spent += values[-1]
    return samples


def greenlet_module():
    """greenlet, or None where it is missing and under AddressSanitizer,
    which takes greenlet's copying of stacks for overflows."""
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        return None
    try:
        import greenlet
    except ImportError:
        return None
    return greenlet


def time_parked_ends(count, ends):
    """Microseconds to end one of `count` calls parked in greenlets: `ends`
    of the oldest, then `ends` of the newest; None where greenlet_module()
    is."""
    greenlet = greenlet_module()
    if greenlet is None:
        return None
    from quaven._native import SplitJulianDate

    class Park:
        def __index__(self):
            greenlet.getcurrent().parent.switch()
            return 1

    parked = []
    for _ in range(count):
        call = greenlet.greenlet(lambda: SplitJulianDate(Park()))
        call.switch()
        parked.append(call)

    def end(call):
        start = time.perf_counter_ns()
        call.switch()
        return (time.perf_counter_ns() - start) / 1000

    oldest = [end(call) for call in parked[:ends]]
    newest = [end(call) for call in parked[::-1][:ends]]
    # The rest newest first, which costs every build the same.
    for call in reversed(parked):
        if not call.dead:
            call.switch()
    return {"oldest": oldest, "newest": newest}


def child_timing(settings):
    import _stelkor

    births = make_births(settings["births"])
    samples = {"catalog load": [], "context creation": []}
    for _ in range(settings["load_reps"]):
        samples["catalog load"].append(per_call(lambda: _stelkor.NativeZiweiDataCatalog(str(PROFILE)), 1))
    catalog, context = load_context()
    capsule = catalog._core_context_capsule()
    for _ in range(settings["context_reps"]):
        samples["context creation"].append(per_call(lambda: _stelkor.NativeZiweiContext(capsule, {}), 1))

    charts = [context.create_chart(b["facts"], *b["times"], b["gender"]) for b in births]
    gc.disable()
    for name, make in operations(context):
        calls = [make(b, c) for b, c in zip(births, charts)]
        for call in calls:  # warm-up, and a failing birth stops the run here
            call()
        samples[name] = [per_call(call, settings["reps"]) for call in calls]
    for chart, birth in zip(charts, births):
        chart.set_flow(birth["target"], *birth["target_times"], deepest_level=4)
    readout, readout_ratios = time_read_out(charts, context.star_count, settings["readout_reps"])
    parked = time_parked_ends(settings["parked"], settings["parked_ends"])
    gc.enable()
    modules = time_modules(capsule, settings["module_counts"], settings["module_seconds"])

    one = throughput(context, births, 1, settings["thread_seconds"])
    many = throughput(context, births, THREADS, settings["thread_seconds"])
    return {"samples": samples, "readout": readout, "readout_ratios": readout_ratios, "modules": modules,
            "threads": [one, many], "parked": parked}


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def overlapping_growth(calls):
    """Resident MB gained over `calls` calls of two greenlets that take
    turns, each call parked inside a hook while the other greenlet's call
    ends and its next begins, so that the thread never runs out of calls in
    progress; None where greenlet_module() is."""
    greenlet = greenlet_module()
    if greenlet is None:
        return None
    from quaven._native import SplitJulianDate

    main = greenlet.getcurrent()

    class Park:
        def __index__(self):
            main.switch()
            return 1

    def worker():
        while True:
            SplitJulianDate(Park())

    first, second = greenlet.greenlet(worker), greenlet.greenlet(worker)

    def turns(pairs):
        for _ in range(pairs):
            first.switch()
            second.switch()

    turns(10_000)  # the allocator's arenas and the greenlets' saved stacks reach their size
    gc.collect()
    before = resident_bytes()
    turns(calls // 2)
    gc.collect()
    return (resident_bytes() - before) / 2 ** 20


def child_once(settings, counter):
    births = make_births(settings["births"])
    catalog, context = load_context()
    charts = [context.create_chart(b["facts"], *b["times"], b["gender"]) for b in births]
    result = {}

    gc.collect()
    before = resident_bytes()
    cycle = itertools.islice(itertools.cycle(births), settings["held_charts"])
    kept = [context.create_chart(b["facts"], *b["times"], b["gender"]) for b in cycle]
    result["memory"] = (resident_bytes() - before) / 2 ** 20
    del kept
    result["overlapping"] = overlapping_growth(settings["overlapping"])

    if counter:
        count = ctypes.CDLL(counter).stelkor_allocation_count
        count.restype = ctypes.c_uint64
        allocations = {}
        gc.disable()
        for name, make in operations(context):
            calls = [make(b, c) for b, c in zip(births, charts)]
            for call in calls:
                call()
            start = count()
            for call in calls:
                call()
            allocations[name] = (count() - start) / len(calls)
        gc.enable()
        result["allocations"] = allocations
    return result


# ---------------------------------------------------------------------------
# The parent: runs the children build by build, round by round, and prints
# one table.

def module_present(build):
    return any((build / "python").glob("_stelkor*.so"))


def default_build():
    bench = REPO / "build-bench"
    return bench if module_present(bench) else REPO / "build"


def counter_of(builds):
    """The allocation counter of each build, or else of any build given."""
    found = {b: b / COUNTER for b in builds if (b / COUNTER).is_file()}
    fallback = next(iter(found.values()), None)
    return {b: found.get(b, fallback) for b in builds}


def run_child(build, kind, settings, counter=None):
    environment = dict(os.environ, PYTHONPATH=str(build / "python"), PYTHONDONTWRITEBYTECODE="1")
    if counter:
        environment["LD_PRELOAD"] = str(counter)
    command = [sys.executable, str(pathlib.Path(__file__).resolve()), "--child", kind,
               "--settings", json.dumps(settings)]
    if counter:
        command += ["--counter", str(counter)]
    done = subprocess.run(command, env=environment, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        raise SystemExit(f"python_bench: the {kind} child of {build} failed (exit {done.returncode})")
    return json.loads(done.stdout)


def label(build):
    try:
        return str(build.relative_to(REPO))
    except ValueError:
        return str(build)


def min_median(values):
    return f"{min(values):.2f} / {statistics.median(values):.2f}"


def print_table(builds, settings, timings, once):
    rows = [("operation (µs per call, min / median)", [label(b) for b in builds])]
    for name in timings[builds[0]]["samples"]:
        rows.append((name, [min_median(timings[b]["samples"][name]) for b in builds]))
    counted = [once[b]["allocations"] for b in builds if "allocations" in once[b]]
    for name in counted[0] if counted else []:
        rows.append((f"allocations per {name}",
                     [f"{once[b]['allocations'][name]:.1f}" if "allocations" in once[b] else "n/a"
                      for b in builds]))
    if not counted:
        rows.append(("allocations per call", ["n/a (no malloc counter)"] * len(builds)))
    one = {b: statistics.median(t[0] for t in timings[b]["threads"]) for b in builds}
    many = {b: statistics.median(t[1] for t in timings[b]["threads"]) for b in builds}
    ratio = {b: statistics.median(t[1] / t[0] for t in timings[b]["threads"]) for b in builds}
    rows.append(("create_chart calls/s, 1 thread", [f"{one[b]:,.0f}" for b in builds]))
    rows.append((f"create_chart calls/s, {THREADS} threads", [f"{many[b]:,.0f}" for b in builds]))
    rows.append((f"{THREADS} threads / 1 thread", [f"{ratio[b]:.2f}" for b in builds]))
    rows.append((f"RSS growth, {settings['held_charts']:,} charts (MB)", [f"{once[b]['memory']:.1f}" for b in builds]))

    rows.append(("read-out over every star id (min / median of charts)", None))
    for name in timings[builds[0]]["readout"]:
        rows.append((name, [min_median(timings[b]["readout"][name]) for b in builds]))
    for name in timings[builds[0]]["readout_ratios"]:
        rows.append((name, [f"{statistics.median(timings[b]['readout_ratios'][name]):.2f}" for b in builds]))

    rows.append(("context creation with rule modules (ms, min / median)", None))
    counts = settings["module_counts"]
    for kind in MODULE_KINDS:
        for count in counts:
            rows.append((f"{count:,} {kind} modules",
                         [min_median([v * 1000 for v in timings[b]["modules"][f"{count:,} {kind} modules"]])
                          for b in builds]))
        medians = {b: [statistics.median(timings[b]["modules"][f"{c:,} {kind} modules"]) for c in counts]
                   for b in builds}
        rows.append((f"{counts[-1]:,} / {counts[0]:,} {kind} modules (linear: {counts[-1] / counts[0]:g})",
                     [f"{medians[b][-1] / medians[b][0]:.1f}" for b in builds]))

    if all(timings[b]["parked"] for b in builds):
        rows.append((f"ending one of {settings['parked']:,} calls parked in greenlets (µs, min / median)", None))
        for end in ("oldest", "newest"):
            rows.append((f"the {end}", [min_median(timings[b]["parked"][end]) for b in builds]))
        rows.append(("oldest / newest (medians)",
                     [f"{statistics.median(timings[b]['parked']['oldest']) / statistics.median(timings[b]['parked']['newest']):.2f}"
                      for b in builds]))
    if all(once[b]["overlapping"] is not None for b in builds):
        rows.append((f"RSS growth, {settings['overlapping']:,} overlapping calls (MB)",
                     [f"{once[b]['overlapping']:.2f}" for b in builds]))

    # A row without cells heads a section of its own.
    width = max(len(name) for name, cells in rows if cells)
    columns = [max(len(cells[i]) for _, cells in rows if cells) for i in range(len(builds))]
    print(f"{settings['births']} births, {settings['rounds']} rounds, {settings['reps']} calls per sample, "
          f"{os.cpu_count()} cpus, load average {os.getloadavg()[0]:.1f}")
    for number, (name, cells) in enumerate(rows):
        if cells is None:
            print(f"\n{name}")
            continue
        print(f"{name:<{width}}  " + "  ".join(f"{c:>{w}}" for c, w in zip(cells, columns)))
        if number == 0:
            print("-" * (width + sum(w + 2 for w in columns)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", type=pathlib.Path,
                        help="a build tree with python/_stelkor; repeat to compare builds (default: "
                             "build-bench if built, else build)")
    parser.add_argument("--quick", action="store_true", help="a few births and one round, for a smoke test")
    parser.add_argument("--rounds", type=int, help="rounds of timing children per build")
    parser.add_argument("--births", type=int, help="number of births")
    parser.add_argument("--child", choices=("timing", "once"), help=argparse.SUPPRESS)
    parser.add_argument("--settings", help=argparse.SUPPRESS)
    parser.add_argument("--counter", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.child:
        settings = json.loads(args.settings)
        result = child_timing(settings) if args.child == "timing" else child_once(settings, args.counter)
        json.dump(result, sys.stdout)
        return

    settings = dict(QUICK if args.quick else FULL)
    for key in ("rounds", "births"):
        if getattr(args, key) is not None:
            if getattr(args, key) < 1:
                parser.error(f"--{key} must be at least 1")
            settings[key] = getattr(args, key)
    builds = [b.resolve() for b in (args.build or [default_build()])]
    for build in builds:
        if not module_present(build):
            parser.error(f"no python/_stelkor module in {build}")
    counters = counter_of(builds)
    if "LD_PRELOAD" in os.environ:
        # Another preloaded allocator (the sanitizer runtime) owns malloc.
        counters = dict.fromkeys(builds)

    sampled = ("samples", "readout", "readout_ratios", "modules")
    timings = {b: {**{kind: {} for kind in sampled}, "threads": [], "parked": {}} for b in builds}
    for round_number in range(settings["rounds"]):
        # Alternate the order so that no build always runs first.
        for build in builds if round_number % 2 == 0 else builds[::-1]:
            result = run_child(build, "timing", settings)
            for kind in sampled:
                for name, values in result[kind].items():
                    timings[build][kind].setdefault(name, []).extend(values)
            timings[build]["threads"].append(result["threads"])
            if result["parked"] is None:
                timings[build]["parked"] = None
            elif timings[build]["parked"] is not None:
                for end, values in result["parked"].items():
                    timings[build]["parked"].setdefault(end, []).extend(values)
    once = {b: run_child(b, "once", settings, counters[b]) for b in builds}
    print_table(builds, settings, timings, once)


if __name__ == "__main__":
    main()
