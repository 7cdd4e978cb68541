"""Class attributes set on the bound classes of _stelkor and quaven._native.
The binding library's metaclass asks whether the attribute there and the new
value are its static properties, and took the answer of isinstance(), which
a value's __class__ decides: an attribute whose __class__ raised or posed as
a static property had the next assignment call a setter it does not have (a
crash), and a new value whose __class__ raised left its error pending. It
also looked the name up as given: a name of a str subclass had its __hash__
and __eq__ run, and what they raised lost, where a plain class copies such a
name to an exact str and runs neither. Each case runs in a child
interpreter, so that a crash fails that case alone."""

import subprocess
import sys

import pytest

BOUND = ["NativeZiweiDataCatalog", "NativeZiweiContext", "NativeZiweiChart", "NativeCastingChart",
         "SplitJulianDate", "CalendarDateTime"]

CHILD = r"""
import gc, sys
import _stelkor
import quaven._native

name, sequence = sys.argv[1], sys.argv[2].split(",")
cls = getattr(_stelkor, name, None) or getattr(quaven._native, name)
STATIC_PROPERTY = next(t for t in property.__subclasses__() if t.__name__ == "pybind11_static_property")


class Raises:
    @property
    def __class__(self):
        raise ValueError("no class")


class PosesAsStaticProperty:
    @property
    def __class__(self):
        return STATIC_PROPERTY


class Plain:
    pass


VALUES = {"raises": Raises, "poses": PosesAsStaticProperty, "plain": Plain}
for kind in sequence:
    value = VALUES[kind]()
    try:
        cls.attr = value
        # A pending error would surface at the next call that checks for one.
        len([])
        outcome = "set" if cls.__dict__["attr"] is value and cls.attr is value else "set, reads back wrong"
    except Exception as error:
        outcome = f"{type(error).__name__}: {error}"
    print(f"{kind}: {outcome}")
del cls.attr
print("deleted:", "attr" not in cls.__dict__ and not hasattr(cls, "attr"))
gc.collect()
print("done")
"""

# The values assigned to cls.attr one after another: "raises" has a __class__
# that raises, "poses" one that gives the static property type.
SEQUENCES = [
    "raises,plain",  # the attribute there raises
    "poses,plain",  # the attribute there poses as a static property
    "poses,raises",  # the new value raises
    "raises,poses",
    "poses,poses",
    "raises,raises",
]


@pytest.mark.parametrize("sequence", SEQUENCES)
@pytest.mark.parametrize("name", BOUND)
def test_a_class_attribute_whose_class_raises_or_poses_is_set_as_any_other(name, sequence):
    result = subprocess.run([sys.executable, "-c", CHILD, name, sequence], capture_output=True, text=True,
                            timeout=60)
    assert result.stdout.splitlines() == [f"{kind}: set" for kind in sequence.split(",")] + ["deleted: True", "done"], \
        (result.returncode, result.stderr[-2000:])
    assert (result.returncode, result.stderr) == (0, "")


NAMED_CHILD = r"""
import re, sys
import _stelkor
import quaven._native

name, case = sys.argv[1], sys.argv[2]
bound = getattr(_stelkor, name, None) or getattr(quaven._native, name)
calls = []


class HashRaises(str):
    def __hash__(self):
        calls.append("__hash__")
        raise KeyboardInterrupt


class EqRaises(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        calls.append("__eq__")
        raise KeyboardInterrupt


class NotAStr:
    def __hash__(self):
        calls.append("__hash__")
        raise KeyboardInterrupt


HOOKED = {"HashRaises": HashRaises, "EqRaises": EqRaises}


def run(cls):
    calls.clear()
    if "there" in case:
        cls.attr = 0
    try:
        operation, hooked = case.split()[:2]
        if operation == "setattr":
            setattr(cls, HOOKED[hooked]("attr"), 1)
        elif operation == "delattr":
            delattr(cls, HOOKED[hooked]("attr"))
        elif operation == "meta-setattr":
            type(cls).__setattr__(cls, NotAStr(), 1)
        else:
            type(cls).__delattr__(cls, NotAStr())
        outcome = "done"
    except BaseException as error:
        # Said of the class by name.
        outcome = f"{type(error).__name__}: " + re.sub(r"^type object '[^']*'", "type object 'CLS'", str(error))
    # The name is kept as an exact str; a str subclass's hooks would run on
    # every later lookup.
    keys = [type(key).__name__ for key in cls.__dict__ if key == "attr"]
    state = f"attr={cls.__dict__['attr']!r} keys={keys}" if "attr" in cls.__dict__ else "no attr"
    if "attr" in cls.__dict__:
        del cls.attr
    return f"{outcome}; calls={calls}; {state}"


class Plain:
    pass


print("plain:", run(Plain))
print("bound:", run(bound))
"""

# An operation, the kind of name it is given, and whether the attribute is
# there before; what a plain Python class gives, where no hook of the name is
# called and a str subclass's name is stored as an exact str.
NAMED_CASES = {
    "setattr HashRaises": "done; calls=[]; attr=1 keys=['str']",
    "setattr HashRaises there": "done; calls=[]; attr=1 keys=['str']",
    "setattr EqRaises there": "done; calls=[]; attr=1 keys=['str']",
    "delattr HashRaises there": "done; calls=[]; no attr",
    "delattr EqRaises there": "done; calls=[]; no attr",
    "delattr HashRaises": "AttributeError: type object 'CLS' has no attribute 'attr'; calls=[]; no attr",
    "meta-setattr NotAStr": "TypeError: attribute name must be string, not 'NotAStr'; calls=[]; no attr",
    "meta-delattr NotAStr there": "TypeError: attribute name must be string, not 'NotAStr'; calls=[]; attr=0 keys=['str']",
}


@pytest.mark.parametrize("case", NAMED_CASES)
@pytest.mark.parametrize("name", BOUND)
def test_a_class_attribute_name_is_set_and_deleted_as_on_a_plain_class(name, case):
    result = subprocess.run([sys.executable, "-c", NAMED_CHILD, name, case], capture_output=True, text=True,
                            timeout=60)
    assert result.stdout.splitlines() == [f"plain: {NAMED_CASES[case]}", f"bound: {NAMED_CASES[case]}"], \
        (result.returncode, result.stderr[-2000:])
    assert (result.returncode, result.stderr) == (0, "")
