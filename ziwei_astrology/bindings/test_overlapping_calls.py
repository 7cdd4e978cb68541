"""Calls that overlap on one thread: each parked in a greenlet inside a
conversion hook while the calls of other greenlets begin and end, so that
they end in any order and the thread is never without a call in progress.
The binding library keeps a mark for each call in progress. A call that
ended below the newest left its mark behind until every mark above it had
gone, which greenlets taking turns never let happen: the marks grew with
every call, and each conversion that keeps a temporary alive walked all of
them. Memory and the cost of a call stay flat now, and a temporary lives
exactly as long as its own call. Each scenario runs in a child interpreter,
whose memory is its own."""

import pytest

from test_fork_and_greenlets import PRELUDE, needs_greenlet, run_child

INLINE_MARKS = 16  # the room a thread's record has before it takes any from the heap

# Greenlets whose calls park inside an __index__ hook, resumed by turns when
# there are two, else in a seeded random order: each resumption ends one
# call, and the greenlet's next call begins and parks.
POOL_PRELUDE = PRELUDE + r"""
import random
import time
import weakref
import greenlet
import _keep_temporaries

main = greenlet.getcurrent()
context = _stelkor.NativeZiweiContext(capsule, {})


def hook():
    main.switch()


# name -> the call, given how to pass its int: as int, or as HookedIndex to park inside the call.
CALLS = {
    "quaven._native": lambda w: SplitJulianDate(w(2451545), 0.25).day,
    "_stelkor": lambda w: context.star_metadata(w(2)),
    "_keep_temporaries": lambda w: _keep_temporaries.utf16_echo("t\u00e9xt\U0001f600", w(2)),
}


def pool(name, size, seed=0):
    # (how to resume `count` calls, how many results were wrong so far)
    call, wrong = CALLS[name], [0]
    expected = call(int)

    def worker():
        while True:
            if call(HookedIndex) != expected:
                wrong[0] += 1

    workers = [greenlet.greenlet(worker) for _ in range(size)]
    for worker in workers:
        worker.switch()
    pick = random.Random(seed).choice

    def resume(count):
        if size == 2:
            first, second = workers
            for _ in range(count // 2):
                first.switch()
                second.switch()
        else:
            for _ in range(count):
                pick(workers).switch()

    return resume, lambda: wrong[0]


def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
"""

RESIDENT_CHILD = POOL_PRELUDE + r"""
resume, wrong = pool(sys.argv[4], int(sys.argv[5]), seed=int(sys.argv[6]))
resume(20_000)  # the allocator's arenas and the greenlets' saved stacks reach their size
gc.collect()
before = resident()
resume(int(sys.argv[7]))
gc.collect()
print(f"wrong results: {wrong()}")
print(f"{(resident() - before) / 2 ** 20:.3f}")
"""

OVERLAPS = [
    ("quaven._native", 2, 2_000_000),
    ("_stelkor", 2, 2_000_000),
    ("quaven._native", 8, 1_000_000),
    ("_stelkor", 8, 1_000_000),
    ("quaven._native", 64, 1_000_000),
    ("_stelkor", 64, 1_000_000),
    # Every call keeps a temporary, which its frame holds in a set of its own.
    # Fewer calls: with the marks growing, each walked them all, and a
    # million took over a minute.
    ("_keep_temporaries", 64, 200_000),
]


def overlap_id(name, size, calls):
    return f"{name}, {calls:,} calls of {'two greenlets by turns' if size == 2 else f'{size} greenlets at random'}"


@needs_greenlet
@pytest.mark.parametrize("name, size, calls", OVERLAPS, ids=[overlap_id(*overlap) for overlap in OVERLAPS])
def test_overlapping_calls_keep_resident_memory_flat(small_profile, name, size, calls):
    returncode, stderr, lines = run_child(RESIDENT_CHILD, small_profile, name, str(size), "1", str(calls))
    assert (returncode, stderr, lines[:1]) == (0, "", ["wrong results: 0"])
    growth = float(lines[1])
    assert growth < 1.0, f"resident memory grew {growth:.1f} MiB over {calls:,} overlapping calls"


# Two greenlets take turns through 240,000 calls whose conversion keeps a
# temporary: each such conversion walked the marks, and so cost more with
# every call before it. Each block of 10,000 calls is timed as its fastest
# run of 1,000, which another process on the machine seldom slows; the run
# stops at the first block beyond the bound.
COST_CHILD = POOL_PRELUDE + r"""
blocks, runs, calls, bound = 24, 10, 1000, float(sys.argv[4])
resume, wrong = pool("_keep_temporaries", 2)
resume(1000)


def timed():
    start = time.perf_counter_ns()
    resume(calls)
    return (time.perf_counter_ns() - start) / calls / 1000


costs = []
while len(costs) < blocks and (not costs or costs[-1] < bound * costs[0]):
    costs.append(min(timed() for _ in range(runs)))
print(f"wrong results: {wrong()}")
print(len(costs) * runs * calls, costs[0], costs[-1])
"""

COST_BOUND = 3  # a flat cost stays well below it; the walk of every mark made it ten times as much


@needs_greenlet
def test_the_cost_of_overlapping_calls_that_keep_temporaries_stays_flat(small_profile):
    returncode, stderr, lines = run_child(COST_CHILD, small_profile, str(COST_BOUND))
    assert (returncode, stderr, lines[:1]) == (0, "", ["wrong results: 0"])
    calls, first, last = lines[1].split()
    assert (int(calls), float(last) < COST_BOUND * float(first)) == (240_000, True), \
        f"µs per call: {first} in the first block, {last} after {int(calls):,} calls"


# A pool of greenlets whose calls each keep a temporary that only the call's
# frame holds, resumed in a seeded random order. A resumed call parks again
# (its hook switches once or twice), or ends, and its greenlet begins the
# next; a hook sometimes makes a call of its own, which keeps a temporary and
# parks as well, and ends before the call around it. After every resumption
# each temporary of a call in progress is alive; a call's body reads its own
# temporary; when a call has returned, its temporary is gone. Then the
# greenlets stop in random order, and the thread's record of frames is back
# to its own room. The record's room in marks stays within twice the most
# calls in progress at once.
RELEASE_CHILD = POOL_PRELUDE + r"""
size, rounds, seed = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
rng = random.Random(seed)
kept = {}  # greenlet -> (label, weak reference) of the temporaries of its calls in progress, outermost first
stopping = set()
early, late, wrong = [], [], []
labels = iter(range(10 ** 9))


class Made:
    def __init__(self, label):
        self.label = label


class Parking:
    def __init__(self, depth):
        self.depth = depth

    def __index__(self):
        if self.depth == 0 and rng.random() < 0.25:
            call(greenlet.getcurrent(), 1)
        for _ in range(rng.choice((1, 2))):
            main.switch()
        return self.depth


def call(me, depth):
    label = next(labels)
    calls = kept.setdefault(me, [])

    def make():
        made = Made(label)
        calls.append((label, weakref.ref(made)))
        return made

    result = _keep_temporaries.hold(make, Parking(depth))
    if calls.pop()[1]() is not None:
        late.append(label)
    if result != (label, depth):
        wrong.append((label, result))


def worker():
    me = greenlet.getcurrent()
    while me not in stopping:
        call(me, 0)


room = 0


def check():
    global room
    early.extend(label for calls in kept.values() for label, temporary in calls if temporary() is None)
    room = max(room, _keep_temporaries.marks_capacity())


workers = [greenlet.greenlet(worker) for _ in range(size)]
for worker in workers:
    worker.switch()
    check()
for _ in range(rounds):
    rng.choice(workers).switch()
    check()
for worker in rng.sample(workers, size):
    stopping.add(worker)
    while not worker.dead:
        worker.switch()
        check()
print(f"released early: {early[:5]}")
print(f"released late: {late[:5]}")
print(f"wrong results: {wrong[:5]}")
print(f"left in progress: {sum(map(len, kept.values()))}")
print(f"room when idle: {_keep_temporaries.marks_capacity()}")
print(f"calls: {next(labels)}")
print(room)
"""


@needs_greenlet
@pytest.mark.parametrize("size, rounds", [(8, 20_000), (64, 20_000)], ids=["8 greenlets", "64 greenlets"])
def test_each_temporary_is_released_when_its_own_call_ends(small_profile, size, rounds):
    returncode, stderr, lines = run_child(RELEASE_CHILD, small_profile, str(size), str(rounds), "7")
    assert (returncode, stderr) == (0, ""), stderr[-3000:]
    assert lines[:5] == ["released early: []", "released late: []", "wrong results: []", "left in progress: 0",
                         f"room when idle: {INLINE_MARKS}"]
    # Each greenlet's call and the one its hook made, and the call that asks.
    assert int(lines[5].split()[1]) > rounds // 2
    most_in_progress = 2 * size + 1
    assert int(lines[6]) <= max(INLINE_MARKS, 2 * most_in_progress)
