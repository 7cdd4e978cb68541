"""Objects of the binding library that plain Python code can reach: the
function record behind every bound function (its __self__) and the weak
reference that drops a class's cached bound types when the class goes. Used
as Python allows, they ended the process: a C++ exception out of a slot, or
a reference released twice. Each case runs in a child interpreter, so that a
crash fails its case and no other."""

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


# What the callback is handed: its own weak reference, a dead one of another
# object, or anything else at all.
CALLBACK_ARGUMENTS = {
    "its own weak reference": "own",
    "another dead weak reference": "dead",
    "an int": "12345",
    "None": "None",
}


@pytest.mark.parametrize("argument", CALLBACK_ARGUMENTS)
@pytest.mark.parametrize("base", ["SplitJulianDate", "_stelkor.NativeZiweiDataCatalog"])
def test_the_class_cache_callback_called_by_hand_changes_nothing(small_profile, base, argument):
    make = {"SplitJulianDate": "Sub(5)", "_stelkor.NativeZiweiDataCatalog": f"Sub({small_profile!r})"}[base]
    read = {"SplitJulianDate": "obj.day", "_stelkor.NativeZiweiDataCatalog": "obj.generation > 0"}[base]
    lines = run_child(f"""
        class Sub({base}):
            pass

        class Gone:
            pass

        obj = {make}
        own = next(w for w in weakref.getweakrefs(Sub) if w.__callback__ is not None)
        callback = own.__callback__
        dead = weakref.ref(Gone)
        del Gone
        gc.collect()
        assert dead() is None
        for _ in range(5):
            callback({CALLBACK_ARGUMENTS[argument]})
        print({read})
        # The class still finds its bound type, makes and frees objects, and goes cleanly.
        obj = {make}
        print({read})
        del obj
        gc.collect()
        del Sub
        gc.collect()
        callback({CALLBACK_ARGUMENTS[argument]})
        for _ in range(3):
            Other = type("Other", ({base},), {{}})
            obj = Other.__new__(Other)
            del obj, Other
            gc.collect()
        print("freed")
    """)
    expected = "5" if base == "SplitJulianDate" else "True"
    assert lines == [expected, expected, "freed"]
