"""Class attributes set on the bound classes of _stelkor and quaven._native.
The binding library's metaclass asks whether the attribute there and the new
value are its static properties, and took the answer of isinstance(), which
a value's __class__ decides: an attribute whose __class__ raised or posed as
a static property had the next assignment call a setter it does not have (a
crash), and a new value whose __class__ raised left its error pending. Each
case runs in a child interpreter, so that a crash fails that case alone."""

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
