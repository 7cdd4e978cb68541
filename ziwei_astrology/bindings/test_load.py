"""Many threads at once: charts and flows while the catalog reloads, and
charts still in use after their context and catalog went away. Every result
must equal the one a single thread gets."""

import gc
import threading
import time
import weakref

import _stelkor
from conftest import CHARTS, clock, instant, natal_chart
from reference_charts import FLOW_D_TARGET, FLOW_D_TARGET_TIME

THREADS = 8
DEADLINE = 120.0  # seconds; only reached when something hangs
FLOW_TIME = instant(*FLOW_D_TARGET_TIME), clock(*FLOW_D_TARGET_TIME)


def outcome(call):
    try:
        return call()
    except Exception as error:  # noqa: BLE001 - compared, not handled
        return type(error).__name__, str(error)


def natal_results(chart):
    """Everything a chart reports, its flow layers included."""
    results = [chart.anchors(), chart.summary(), chart.placement(), [chart.palace_stars(b) for b in range(12)],
               outcome(lambda: chart.set_flow(dict(FLOW_D_TARGET), *FLOW_TIME))]
    for level in range(chart.flow_layer_count):
        results.append((chart.flow_layer_summary(level), [chart.flow_palace_stars(level, b) for b in range(12)]))
    edited = chart.modify({"day": 3}).shift_life_palace(5)
    results += [edited.anchors(), edited.placement(), [edited.palace_stars(b) for b in range(12)],
                edited.reset().anchors()]
    return results


def casting_results(cast):
    edited = cast.modify({"month": 5, "update_bureau": 1}).shift_life_palace(1)
    return [cast.summary(), [cast.palace_stars(b) for b in range(12)], edited.summary(), edited.reset().summary()]


def context_results(context):
    return ([natal_results(natal_chart(context, name)) for name in sorted(CHARTS)]
            + [casting_results(context.casting(1, number, 0, 0, -1)) for number in (0, 42, 259199)])


def run_threads(work, background):
    """Runs `work(i)` on THREADS threads while `background(stop)` runs on one
    more; returns the errors raised, as text."""
    errors = []
    stop = threading.Event()

    def guarded(function, *args):
        try:
            function(*args)
        except BaseException as error:  # reported on the main thread
            errors.append(repr(error))

    helper = threading.Thread(target=guarded, args=(background, stop))
    workers = [threading.Thread(target=guarded, args=(work, i)) for i in range(THREADS)]
    helper.start()
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(DEADLINE)
    stop.set()
    helper.join(DEADLINE)
    assert not any(thread.is_alive() for thread in workers + [helper]), "a thread hung"
    return errors


def test_threads_chart_and_flow_while_the_catalog_reloads(small_profile):
    catalog = _stelkor.NativeZiweiDataCatalog(small_profile)
    expected = context_results(_stelkor.NativeZiweiContext(catalog._core_context_capsule(), {}))
    first_generation = catalog.generation
    reloads = []

    def reload_until_stopped(stop):
        # A pause between reloads, which hold the interpreter lock throughout,
        # lets the workers on.
        while not stop.wait(0.05):
            catalog.reload()
            reloads.append(catalog.generation)

    def work(_):
        # Enough rounds that several reloads fall among them.
        rounds = 0
        started = time.monotonic()
        while rounds < 2 or (len(reloads) < 3 and time.monotonic() - started < DEADLINE):
            context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {})
            assert context_results(context) == expected
            rounds += 1

    assert run_threads(work, reload_until_stopped) == []
    assert len(reloads) >= 3
    assert reloads == sorted(reloads) and reloads[0] > first_generation


def test_charts_in_use_outlive_their_context_and_catalog(small_profile):
    owners = {"catalog": _stelkor.NativeZiweiDataCatalog(small_profile)}
    owners["context"] = _stelkor.NativeZiweiContext(owners["catalog"]._core_context_capsule(), {})
    alive = [weakref.ref(owners["catalog"]), weakref.ref(owners["context"])]
    natal = {name: natal_chart(owners["context"], name) for name in sorted(CHARTS)}
    casts = [owners["context"].casting(1, number, 0, 0, -1) for number in (0, 42, 259199)]
    # Every thread works on these same chart objects.
    expected = [natal_results(natal[name]) for name in natal] + [casting_results(cast) for cast in casts]
    in_use = threading.Barrier(THREADS + 1)
    collections = []

    def drop_owners(stop):
        in_use.wait()
        owners.clear()
        while not stop.is_set():
            gc.collect()
            collections.append(all(ref() is None for ref in alive))

    def work(_):
        in_use.wait()
        # Until the owners were collected at least twice meanwhile.
        rounds = 0
        started = time.monotonic()
        while rounds < 3 or (len(collections) < 2 and time.monotonic() - started < DEADLINE):
            results = [natal_results(natal[name]) for name in natal] + [casting_results(cast) for cast in casts]
            assert results == expected
            rounds += 1

    assert run_threads(work, drop_owners) == []
    # The catalog and the context were gone while the charts were still used.
    assert len(collections) >= 2 and all(collections)
    assert all(ref() is None for ref in alive)
