"""Objects of the binding library that plain Python code can reach: the
function record behind every bound function (its __self__), and the classes
that its metaclass makes, which had a weak reference whose callback dropped
the class's cached bound types. Used as Python allows, they ended the
process: a C++ exception out of a slot, or a reference released twice. Each
case runs in a child interpreter, so that a crash fails its case and no
other."""

import subprocess
import sys
import textwrap

import pytest

PREAMBLE = textwrap.dedent("""
    import gc, sys, weakref
    import _stelkor
    from quaven._native import CalendarDateTime, SplitJulianDate
    sys.stdout.reconfigure(line_buffering=True)  # the lines before a crash still reach the parent
""")


def run_child(code):
    result = subprocess.run([sys.executable, "-c", PREAMBLE + textwrap.dedent(code)], capture_output=True,
                            text=True, timeout=120)
    assert (result.returncode, result.stderr) == (0, ""), result.stdout
    return result.stdout.splitlines()


# A bound function of each kind, and a call of it that must still work.
BOUND_FUNCTIONS = {
    "method": ("_stelkor.NativeZiweiDataCatalog.reload", "type(_stelkor.NativeZiweiDataCatalog.reload).__name__"),
    "constructor": ("SplitJulianDate.__init__", "SplitJulianDate(3).day"),
    "getter": ("CalendarDateTime.year.fget", "CalendarDateTime(2000).year"),
}
RECORD_USES = {
    "call the type": "type(record)()",
    "its __new__": "type(record).__new__(type(record))",
    "its __init__": "type(record).__init__(record)",
}


@pytest.mark.parametrize("use", RECORD_USES)
@pytest.mark.parametrize("function", BOUND_FUNCTIONS)
def test_a_function_record_refuses_to_be_made_or_initialized(function, use):
    reach, check = BOUND_FUNCTIONS[function]
    lines = run_child(f"""
        record = {reach}.__self__
        try:
            {RECORD_USES[use]}
            print("allowed")
        except TypeError:
            print("TypeError")
        print({check})
    """)
    assert lines == ["TypeError", {"method": "instancemethod", "constructor": "3", "getter": "2000"}[function]]


# A class of the binding library's metaclass drops the cache of its bound
# types as it is freed, after its last object: no weak reference with a
# callback is left on it for Python code to reach and call by hand, and a
# class made later where it was finds its own bound type.
@pytest.mark.parametrize("base", ["SplitJulianDate", "_stelkor.NativeZiweiDataCatalog"])
def test_a_subclass_has_no_cache_callback_and_its_cache_goes_with_it(small_profile, base):
    lines = run_child(f"""
        MAKE = {{SplitJulianDate: lambda cls: cls(5),
                 _stelkor.NativeZiweiDataCatalog: lambda cls: cls({small_profile!r})}}
        READ = {{SplitJulianDate: lambda obj: obj.day == 5,
                 _stelkor.NativeZiweiDataCatalog: lambda obj: obj.generation > 0}}

        class Sub({base}):
            pass

        obj = MAKE[{base}](Sub)
        print([w for w in weakref.getweakrefs(Sub) if w.__callback__ is not None], READ[{base}](obj))
        del obj, Sub
        gc.collect()
        # Subclasses of either base made and freed in turn, each where one of
        # the other base may have been.
        seen = []
        for _ in range(20):
            for native in ({base}, *(b for b in MAKE if b is not {base})):
                cls = type("Other", (native,), {{}})
                obj = MAKE[native](cls)
                seen.append(READ[native](obj) and type(obj) is cls)
                obj = cls.__new__(cls)
                del obj, cls
                gc.collect()
        print(all(seen), len(seen))
    """)
    assert lines == ["[] True", "True 40"]
