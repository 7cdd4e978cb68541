"""The module itself: import, docstring, classes and the argument
conversions of the generated signatures."""

import importlib
import os
import subprocess
import sys
import textwrap

import pytest

import _stelkor
from conftest import CHARTS, PROFILE, clock, instant, natal_chart

CLASSES = ["NativeZiweiDataCatalog", "NativeZiweiContext", "NativeZiweiChart", "NativeCastingChart"]


def test_docstring_and_public_names():
    assert _stelkor.__doc__ == "Direct pybind11 bindings for the optional Quaven Ziwei extension"
    assert [name for name in vars(_stelkor) if not name.startswith("_")] == CLASSES


def test_import_again_gives_the_same_module_and_classes():
    classes = [getattr(_stelkor, name) for name in CLASSES]
    del sys.modules["_stelkor"]
    try:
        again = importlib.import_module("_stelkor")
        assert again is _stelkor
        assert [getattr(again, name) for name in CLASSES] == classes
    finally:
        sys.modules["_stelkor"] = _stelkor


def test_import_fails_without_the_core_module(tmp_path):
    # A quaven package without _native, ahead of the real one on the path.
    (tmp_path / "quaven").mkdir()
    (tmp_path / "quaven" / "__init__.py").write_text("", encoding="utf-8")
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import _stelkor
        except ImportError as error:
            cause = error.__cause__
            print(type(error).__name__, "|", error, "|", type(cause).__name__, "|", getattr(cause, "name", None))
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=os.environ.copy(),
                            check=True)
    assert result.stdout.strip() == "ImportError | initialization failed | ModuleNotFoundError | quaven._native"


def test_methods_carry_only_their_signature_line():
    for name in CLASSES:
        cls = getattr(_stelkor, name)
        assert cls.__doc__ is None
        for member, value in vars(cls).items():
            if member.startswith("_") or isinstance(value, property):
                continue
            lines = value.__doc__.strip().splitlines()
            assert len(lines) == 1 and lines[0].startswith(member + "("), (name, member)


def test_signatures_name_the_classes_and_time_types():
    doc = _stelkor.NativeZiweiContext.create_chart.__doc__
    assert "instant_utc: quaven._native.SplitJulianDate" in doc
    assert "virtual_time: quaven._native.CalendarDateTime" in doc
    assert doc.rstrip().endswith("-> _stelkor.NativeZiweiChart")
    assert _stelkor.NativeZiweiContext.casting.__doc__.rstrip().endswith("-> _stelkor.NativeCastingChart")
    assert "catalog: typing_extensions.CapsuleType" in _stelkor.NativeZiweiContext.__init__.__doc__


def test_chart_classes_have_no_constructor(context):
    for cls in (_stelkor.NativeZiweiChart, _stelkor.NativeCastingChart):
        with pytest.raises(TypeError):
            cls()


def test_properties_are_read_only_and_instances_have_no_dict(catalog, context):
    chart = natal_chart(context, "A")
    for obj, name in ((catalog, "generation"), (context, "generation"), (context, "star_count"),
                      (chart, "flow_layer_count")):
        with pytest.raises(AttributeError):
            setattr(obj, name, 0)
    with pytest.raises(AttributeError):
        chart.note = "x"


def test_classes_can_be_subclassed(catalog):
    class Catalog(_stelkor.NativeZiweiDataCatalog):
        pass

    assert Catalog(str(PROFILE)).generation > 0


def test_keyword_arguments_and_defaults(context):
    a = CHARTS["A"]
    chart = context.create_chart(dict(a["facts"]), instant(*a["born"]), clock(*a["born"]), 0, chart_mode=1)
    assert chart.summary()["gender"] == 0
    # The modules default is an empty list.
    catalog = _stelkor.NativeZiweiDataCatalog(str(PROFILE))
    assert _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {}).star_count == context.star_count


@pytest.mark.parametrize("call", [
    lambda ctx, natal, cast: ctx.find_star(key="ziwei"),
    lambda ctx, natal, cast: ctx.find_star(5),
    lambda ctx, natal, cast: ctx.star_metadata(65536),
    lambda ctx, natal, cast: ctx.star_metadata(-1),
    lambda ctx, natal, cast: ctx.star_metadata(1.0),
    lambda ctx, natal, cast: ctx.casting(method=1, input=42),
    lambda ctx, natal, cast: ctx.create_chart({}, None, None, 0),
    lambda ctx, natal, cast: natal.palace_stars(256),
    lambda ctx, natal, cast: natal.palace_stars(-1),
    lambda ctx, natal, cast: natal.star_position(65536),
    lambda ctx, natal, cast: natal.modify(overrides={}),
    lambda ctx, natal, cast: natal.modify([("day", 3)]),
    lambda ctx, natal, cast: natal.shift_life_palace(2 ** 31),
    lambda ctx, natal, cast: natal.shift_life_palace(1.5),
    lambda ctx, natal, cast: natal.has_transform(0),
    lambda ctx, natal, cast: natal.flow_palace_stars(0, 256),
    lambda ctx, natal, cast: cast.star_position(65536),
    lambda ctx, natal, cast: cast.modify(None),
    lambda ctx, natal, cast: _stelkor.NativeZiweiContext({}, {}),
    lambda ctx, natal, cast: _stelkor.NativeZiweiDataCatalog(5),
])
def test_arguments_that_do_not_convert_raise_type_error(context, call):
    natal = natal_chart(context, "A")
    cast = context.casting(1, 42, 0, 0, -1)
    with pytest.raises(TypeError):
        call(context, natal, cast)


def test_casting_palace_stars_takes_any_int_and_checks_it_itself(context):
    with pytest.raises(ValueError, match=r"^branch must be 0\.\.11$"):
        context.casting(1, 42, 0, 0, -1).palace_stars(256)
