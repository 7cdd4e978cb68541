"""Freeing an object when no memory is left. The binding library keeps, for
each Python subclass of a bound class, a cache of the bound classes below it,
made when the subclass is first used. An object moved by __class__ to a
subclass that never made an object of its own had the cache made while the
object was freed: with memory exhausted that threw out of the deallocation,
and the process aborted. So did an object freed in the class being made, by
its __set_name__ or __init_subclass__, and one freed by the collector with
its class, whose cache was dropped first. Each case runs in a child
interpreter with a limited address space, so that an abort fails its case
alone."""

import os
import subprocess
import sys

import pytest

COMMON = r"""
import gc, resource, sys
import _stelkor
from quaven._native import CalendarDateTime, SplitJulianDate

profile, name, how = sys.argv[1:4]
capsule = _stelkor.NativeZiweiDataCatalog(profile)._core_context_capsule()
BOUND = {cls.__name__: cls for cls in (_stelkor.NativeZiweiDataCatalog, _stelkor.NativeZiweiContext,
                                       _stelkor.NativeZiweiChart, _stelkor.NativeCastingChart, SplitJulianDate,
                                       CalendarDateTime)}


def unbuilt(obj):
    try:
        obj.summary()
    except TypeError as error:
        return str(error)


# How an object of a subclass is made and what it holds. A chart is built by
# a context only, as the bound class, which keeps its class: an object of a
# chart's subclass is one __new__ made, unbuilt, freed as any other.
MAKE = {
    "NativeZiweiDataCatalog": lambda cls: cls(profile),
    "NativeZiweiContext": lambda cls: cls(capsule, {}),
    "NativeZiweiChart": lambda cls: cls.__new__(cls),
    "NativeCastingChart": lambda cls: cls.__new__(cls),
    "SplitJulianDate": lambda cls: cls(2443073, 0.5),
    "CalendarDateTime": lambda cls: cls(1976, 10, 21, 11, 30),
}
READ = {
    "NativeZiweiDataCatalog": lambda obj: _stelkor.NativeZiweiContext(obj._core_context_capsule(), {}).star_count,
    "NativeZiweiContext": lambda obj: obj.star_count,
    "NativeZiweiChart": unbuilt,
    "NativeCastingChart": unbuilt,
    "SplitJulianDate": lambda obj: (obj.day, obj.fraction),
    "CalendarDateTime": lambda obj: (obj.year, obj.month, obj.day, obj.hour, obj.minute),
}
native = BOUND[name]
make, read = MAKE[name], READ[name]


def have_exception_state():
    # A thread's first C++ exception allocates its exception state: have it
    # now, as any process that saw one before memory ran out.
    try:
        _stelkor.NativeZiweiDataCatalog(profile + ".missing")
    except RuntimeError:
        pass


# Every size of block the allocators hand out, largest first, until none is
# left: bytes of each length up to a kilobyte, then bare objects for the
# smallest. They go into a list that has room for them all beforehand: a
# list that grew, or a cell made for each, would need blocks of its own on
# the way, and stop the filling of the smaller sizes.
SIZES = (1 << 20, 1 << 16, 1 << 12, *range(1 << 10, 0, -1), None)
LIMITS = resource.getrlimit(resource.RLIMIT_AS)


def use_up_memory():
    filler = [None] * (1 << 18)
    del filler[1 << 17:]  # to half: the list keeps its room
    keep = filler.append
    with open("/proc/self/statm") as statm:
        in_use = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (in_use + (64 << 20), LIMITS[1]))
    for _ in (0, 1):
        for size in SIZES:
            try:
                while True:
                    keep(object() if size is None else bytes(size))
            except MemoryError:
                pass
    return filler


def give_memory_back(filler):
    filler.clear()
    resource.setrlimit(resource.RLIMIT_AS, LIMITS)
"""

CHILD = COMMON + r"""
Used = type("Used", (native,), {})
Fresh = type("Fresh", (native,), {})


def moved():
    obj = make(Used)
    obj.__class__ = Fresh
    return obj


# Read before the move: a method of the moved object would make the cache.
held = read(make(Used))
obj = moved()
if how == "collector":
    # In a cycle, so that the collector frees it, not the last reference going.
    obj = [obj]
    obj.append(obj)
have_exception_state()
filler = use_up_memory()
del obj
gc.collect()
give_memory_back(filler)
del filler
print("freed")
# The subclass works as before: its objects read as they did.
again = moved()
print(read(again) == held, type(again).__name__)
del again
print(read(make(Fresh)) == held)
gc.collect()
print("done")
"""

# A class freed by the collector together with an object of its own, held in
# a class attribute; or an object moved by __class__ to a class that is being
# made, and freed there, in the class body's __set_name__ or a base's
# __init_subclass__: memory is used up before each object is freed.
CLASS_CHILD = COMMON + r"""
held = read(make(native))
have_exception_state()
used_up = [None]  # room kept beforehand: a finalizer's list could not grow


class UsesMemoryUp:
    def __del__(self):
        used_up[0] = use_up_memory()


if how in ("memory used up before", "memory used up by a finalizer"):
    class Sub(native):
        pass

    Sub.default = make(Sub)
    assert read(Sub.default) == held
    if how == "memory used up by a finalizer":
        Sub.finalizer = UsesMemoryUp()
    else:
        used_up[0] = use_up_memory()
    del Sub
    gc.collect()
    give_memory_back(used_up[0])
else:
    class Base(native):
        def __init_subclass__(cls, **kwargs):
            super().__init_subclass__(**kwargs)
            if how == "__init_subclass__":
                move_and_free(cls)

    class FreesOnSetName:
        def __set_name__(self, owner, attribute):
            move_and_free(owner)

    moving = [make(Base)]

    def move_and_free(cls):
        obj = moving.pop()
        obj.__class__ = cls
        filler = use_up_memory()
        del obj
        give_memory_back(filler)

    class Made(Base):
        if how == "__set_name__":
            frees = FreesOnSetName()

    assert not moving
    del Made
    gc.collect()
print("freed")
# Classes are made and freed as before, their objects read as they did.
for _ in range(3):
    class Again(native):
        pass

    obj = make(Again)
    print(read(obj) == held)
    Again.default = obj
    del obj, Again
    gc.collect()
print("done")
"""

BOUND = ["NativeZiweiDataCatalog", "NativeZiweiContext", "NativeZiweiChart", "NativeCastingChart",
         "SplitJulianDate", "CalendarDateTime"]


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's allocator does not survive an address-space limit")
@pytest.mark.parametrize("how", ["del", "collector"])
@pytest.mark.parametrize("name", BOUND)
def test_an_object_moved_to_a_fresh_subclass_is_freed_when_memory_is_exhausted(small_profile, name, how):
    result = subprocess.run([sys.executable, "-c", CHILD, small_profile, name, how], capture_output=True, text=True,
                            timeout=60)
    assert result.stdout.splitlines() == ["freed", "True Fresh", "True", "done"], \
        (result.returncode, result.stderr[-2000:])
    assert (result.returncode, result.stderr) == (0, "")


@pytest.mark.skipif("asan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer's allocator does not survive an address-space limit")
@pytest.mark.parametrize("how", ["memory used up before", "memory used up by a finalizer", "__init_subclass__",
                                 "__set_name__"])
@pytest.mark.parametrize("name", BOUND)
def test_an_object_of_a_class_being_made_or_collected_is_freed_when_memory_is_exhausted(small_profile, name, how):
    result = subprocess.run([sys.executable, "-c", CLASS_CHILD, small_profile, name, how], capture_output=True,
                            text=True, timeout=60)
    assert result.stdout.splitlines() == ["freed", "True", "True", "True", "done"], \
        (result.returncode, result.stderr[-2000:])
    assert (result.returncode, result.stderr) == (0, "")
