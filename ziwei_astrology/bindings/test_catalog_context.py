"""NativeZiweiDataCatalog and NativeZiweiContext: loading and reloading a
profile, the catalog capsule, selections, rule modules and star look-ups."""

import ctypes
import gc
import json
import pathlib
import shutil
import weakref

import pytest

import _stelkor
from conftest import NATAL_STAR_COUNT, PROFILE, SMALL_STAR_COUNT, STAR_COUNT, natal_chart

CAPSULE_NAME = b"quaven_ziwei._native.NativeZiweiDataCatalog.v1"

_get_name = ctypes.pythonapi.PyCapsule_GetName
_get_name.restype, _get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype, _get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
_get_context = ctypes.pythonapi.PyCapsule_GetContext
_get_context.restype, _get_context.argtypes = ctypes.c_void_p, [ctypes.py_object]
_new_capsule = ctypes.pythonapi.PyCapsule_New
_new_capsule.restype, _new_capsule.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
_OTHER_NAME = ctypes.create_string_buffer(b"quaven_ziwei._native.NativeZiweiDataCatalog.v2")

# A module star on the rule of 龙德: lunar year branch + 7.
LONGDE_MODULE = {
    "label": " extra ",
    "stars_json": '[{"key": "longde_x", "category": "minor",'
                  ' "rule": {"type": "anchor_offset", "anchor": "year_branch", "offset": 7}}]',
    "brightness_json": "", "sihua_json": "", "flow_json": "", "masters_json": "",
}


def new_context(catalog, selection=None, *modules):
    return _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {} if selection is None else selection,
                                       list(modules))


@pytest.fixture
def profile_copy(tmp_path):
    """A private copy of the traditional profile that a test may break."""
    folder = tmp_path / "profile"
    shutil.copytree(PROFILE.parent, folder)
    return folder


def test_catalog_and_context_report_the_same_generation(catalog, context):
    assert catalog.generation > 0
    assert context.generation == catalog.generation
    assert context.star_count == STAR_COUNT


def test_reload_moves_the_catalog_on_but_not_existing_contexts(profile_copy):
    catalog = _stelkor.NativeZiweiDataCatalog(str(profile_copy / "profile.toml"))
    before = new_context(catalog)
    first = catalog.generation
    assert catalog.reload() is None
    assert catalog.generation > first
    assert before.generation == first
    assert new_context(catalog).generation == catalog.generation


def test_failed_reload_keeps_the_current_snapshot(profile_copy):
    catalog = _stelkor.NativeZiweiDataCatalog(str(profile_copy / "profile.toml"))
    generation = catalog.generation
    (profile_copy / "stars.toml").unlink()
    with pytest.raises(RuntimeError, match="^TOML file not found '.*stars.toml'$"):
        catalog.reload()
    assert catalog.generation == generation
    assert new_context(catalog).star_count == STAR_COUNT


def test_missing_profile_raises_the_loader_message(tmp_path):
    path = str(tmp_path / "none.toml")
    with pytest.raises(RuntimeError) as raised:
        _stelkor.NativeZiweiDataCatalog(path)
    assert str(raised.value) == f"TOML file not found '{path}'"


def test_profile_path_may_be_bytes():
    assert _stelkor.NativeZiweiDataCatalog(bytes(PROFILE)).generation > 0


def test_capsules_are_new_objects_with_the_same_pointer_and_name(catalog):
    first, second = catalog._core_context_capsule(), catalog._core_context_capsule()
    assert first is not second
    assert _get_name(first) == _get_name(second) == CAPSULE_NAME
    assert _get_pointer(first, CAPSULE_NAME) == _get_pointer(second, CAPSULE_NAME)


class SubCatalog(_stelkor.NativeZiweiDataCatalog):
    pass


@pytest.mark.parametrize("cls", [_stelkor.NativeZiweiDataCatalog, SubCatalog])
def test_capsule_keeps_its_catalog_alive_until_it_goes(small_profile, cls):
    catalog = cls(small_profile)
    alive = weakref.ref(catalog)
    capsule = catalog._core_context_capsule()
    assert _get_context(capsule) == id(catalog)
    del catalog
    gc.collect()
    assert alive() is not None
    assert new_context_from(capsule).star_count == SMALL_STAR_COUNT
    del capsule
    gc.collect()
    assert alive() is None


def new_context_from(capsule, selection=None):
    return _stelkor.NativeZiweiContext(capsule, {} if selection is None else selection)


def test_capsule_of_a_catalog_no_name_refers_to(small_profile):
    context = new_context_from(_stelkor.NativeZiweiDataCatalog(small_profile)._core_context_capsule())
    assert context.star_count == SMALL_STAR_COUNT
    assert context.generation > 0


def test_selection_that_drops_every_other_reference_to_the_catalog(small_profile):
    held = {"catalog": _stelkor.NativeZiweiDataCatalog(small_profile)}
    held["capsule"] = held["catalog"]._core_context_capsule()
    alive = weakref.ref(held["catalog"])

    class Dropping(dict):
        def get(self, key, default=None):
            held.clear()
            gc.collect()
            return dict.get(self, key, default)

    context = new_context_from(held["capsule"], Dropping(placement={"lucun": "option1"}))
    assert held == {}
    assert context.star_count == SMALL_STAR_COUNT
    gc.collect()
    assert alive() is None


# A profile path, a label, a selection key or an option name from the caller,
# holding a NUL byte or bytes that are not UTF-8, reaches the text whole.
WHOLE_MESSAGES = [
    (lambda cat: _stelkor.NativeZiweiDataCatalog("a\x00b.toml"), RuntimeError,
     "a\x00b.toml: failed to open TOML file 'a\x00b.toml'"),
    (lambda cat: _stelkor.NativeZiweiDataCatalog(b"\xff\x00.toml"), RuntimeError,
     "\\xff\x00.toml: TOML path is not valid UTF-8"),
    (lambda cat: new_context(cat, None, dict(LONGDE_MODULE, label="a\x00b", stars_json="[")), RuntimeError,
     "JSON rule module 'a\x00b': JSON byte 1: expected value"),
    (lambda cat: new_context(cat, None, dict(LONGDE_MODULE, label=b"\xfe\xff", stars_json="[")), RuntimeError,
     "JSON rule module '\\xfe\\xff': JSON byte 1: expected value"),
    (lambda cat: new_context(cat, None, dict(LONGDE_MODULE, label=b"\xfe"), dict(LONGDE_MODULE, label=b"\xfe")),
     ValueError, "duplicate rule module label '\\xfe'"),
    (lambda cat: new_context(cat, None, dict(LONGDE_MODULE, label=b"\xfe",
                                             brightness_json='{"nostar": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}')),
     RuntimeError, "\\xfe: brightness.nostar: unknown star key"),
    (lambda cat: new_context(cat, {"placement": {b"\xff\x00z": "option1"}}), RuntimeError,
     str(PROFILE) + ": overrides.placement.\\xff\x00z: unknown star key"),
    (lambda cat: new_context(cat, {"sihua_default": b"n\x00\xff"}), RuntimeError,
     str(PROFILE) + ": sihua.jia: missing selected option 'n\x00\\xff'"),
]


@pytest.mark.parametrize("make,error,text", WHOLE_MESSAGES)
def test_messages_reach_python_whole(catalog, make, error, text):
    with pytest.raises(error) as raised:
        make(catalog)
    assert type(raised.value) is error
    assert raised.value.args == (text,)


def test_reload_message_reaches_python_whole(small_profile):
    manifest = pathlib.Path(small_profile)
    folder = manifest.parent
    catalog = _stelkor.NativeZiweiDataCatalog(small_profile)
    text = manifest.read_text(encoding="utf-8").replace('"stars.toml"', '"st\\u0000ars.toml"', 1)
    assert text != manifest.read_text(encoding="utf-8")
    manifest.write_text(text, encoding="utf-8")
    with pytest.raises(RuntimeError) as raised:
        catalog.reload()
    assert raised.value.args == (f"{manifest}: failed to open TOML file '{folder}/st\x00ars.toml'",)


class ExplodingDict(dict):
    def get(self, *args):
        raise AssertionError("the selection was read")


def test_capsule_of_another_name_is_refused_before_the_selection_is_read(catalog):
    pointer = _get_pointer(catalog._core_context_capsule(), CAPSULE_NAME)
    other = _new_capsule(pointer, _OTHER_NAME, None)
    with pytest.raises(ValueError):
        _stelkor.NativeZiweiContext(other, ExplodingDict())


def test_context_outlives_its_catalog():
    catalog = _stelkor.NativeZiweiDataCatalog(str(PROFILE))
    context = new_context(catalog)
    del catalog
    assert context.find_star("ziwei") == 0
    assert natal_chart(context, "A").summary()["bureau"] == 0


# (selection, expected (lu, quan, ke, ji) keys of chart C, a ren year)
SELECTIONS = [
    ({}, ("tianliang", "ziwei", "zuofu", "wuqu")),
    ({"sihua_default": "zhongzhou"}, ("tianliang", "ziwei", "tianfu", "wuqu")),
    ({"sihua": {"ren": "zhongzhou"}}, ("tianliang", "ziwei", "tianfu", "wuqu")),
    ({"sihua": [("ren", "zhongzhou")]}, ("tianliang", "ziwei", "tianfu", "wuqu")),
    ({"sihua": {"geng": "zhongzhou"}}, ("tianliang", "ziwei", "zuofu", "wuqu")),
    ({"sihua_default": b"zhongzhou", "sihua": {b"ren": bytearray(b"option1")}}, ("tianliang", "ziwei", "zuofu", "wuqu")),
    ({key: None for key in ("placement_default", "brightness_default", "sihua_default", "masters", "longevity",
                            "placement", "brightness", "sihua")}, ("tianliang", "ziwei", "zuofu", "wuqu")),
    ({"unknown_key": 5}, ("tianliang", "ziwei", "zuofu", "wuqu")),
]


@pytest.mark.parametrize("selection,expected", SELECTIONS)
def test_selection_chooses_the_compiled_options(catalog, star_id, selection, expected):
    transforms = natal_chart(new_context(catalog, selection), "C").summary()["transforms"]
    assert [transforms[k] for k in ("lu", "quan", "ke", "ji")] == [star_id[key] for key in expected]


def test_effective_selection_of_a_placement_option_moves_the_star(catalog, star_id):
    # zhongzhou 天使 stands at life + 5 when sgn is -1, as for chart C (yang year, gender 1).
    default = natal_chart(new_context(catalog), "C")
    chosen = natal_chart(new_context(catalog, {"placement": {"tianshi": "zhongzhou"}}), "C")
    assert default.star_position(star_id["tianshi"]) == 4
    assert chosen.star_position(star_id["tianshi"]) == (9 + 5) % 12


@pytest.mark.parametrize("selection,error,message", [
    ({"masters": 5}, RuntimeError, None),
    ({"placement_default": ["option1"]}, RuntimeError, None),
    ({"placement": {"ziwei": 1}}, RuntimeError, None),
    ({"placement": {1: "option1"}}, RuntimeError, None),
    ({"placement": 5}, TypeError, None),
    ({"brightness": ["abc"]}, ValueError, None),
    ({"sihua_default": "nope"}, RuntimeError, r"^.*profile\.toml: sihua\.jia: missing selected option 'nope'$"),
    ({"placement": {"nostar": "option1"}}, RuntimeError, r"unknown star key"),
])
def test_bad_selections(catalog, selection, error, message):
    with pytest.raises(error, match=message):
        new_context(catalog, selection)


def test_module_adds_a_star_that_charts_place(catalog):
    context = new_context(catalog, None, LONGDE_MODULE)
    assert context.star_count == STAR_COUNT + 1
    assert context.generation == catalog.generation
    star = context.find_star("longde_x")
    assert star == STAR_COUNT
    assert context.star_metadata(star) == {"id": star, "key": "longde_x", "category": 2, "is_natal": True}
    # Chart A: lunar year branch chen (4).
    assert natal_chart(context, "A").star_position(star) == 11


@pytest.mark.parametrize("modules,error,message", [
    ([{"label": "x"}], KeyError, "stars_json"),
    ([dict(LONGDE_MODULE, masters_json=None)], RuntimeError, None),
    ([dict(LONGDE_MODULE, stars_json="[")], RuntimeError, r"^JSON rule module ' extra ': "),
    # The first failing item decides.
    ([dict(LONGDE_MODULE, stars_json="["), {"label": "y"}], RuntimeError, r"^JSON rule module ' extra ': "),
    ([LONGDE_MODULE, dict(LONGDE_MODULE, label="extra")], ValueError, r"^duplicate rule module label 'extra'$"),
    ([5], TypeError, None),
])
def test_bad_modules(catalog, modules, error, message):
    with pytest.raises(error, match=message):
        new_context(catalog, None, *modules)


# Variants are filed under "<star key>\n<option>": a star key holding a line
# feed reached the variants of the star its first line names.
def test_stars_file_key_with_a_line_feed_is_refused(small_profile):
    stars = pathlib.Path(small_profile).parent / "stars.toml"
    base = stars.read_text(encoding="utf-8")
    escaped = base.replace('{ key = "tianfu",', '{ key = "tianfu\\nx",', 1)
    raw = base.replace('flow_stars = [ { key = "liu_lu", category = "other" } ]',
                       "[[flow_stars]]\nkey = '''\nliu\nlu'''\ncategory = \"other\"", 1)
    for text, key_path in ((escaped, "natal_stars[1].key"), (raw, "flow_stars[0].key")):
        assert text != base
        stars.write_text(text, encoding="utf-8")
        with pytest.raises(RuntimeError) as raised:
            _stelkor.NativeZiweiDataCatalog(small_profile)
        assert raised.value.args == (f"{stars}: {key_path}: star key must not contain a line feed",)


def module_of(label, stars=(), brightness=None, flow=()):
    return {"label": label, "stars_json": json.dumps(list(stars)) if stars else "",
            "brightness_json": json.dumps(brightness) if brightness else "", "sihua_json": "",
            "flow_json": json.dumps(list(flow)) if flow else "", "masters_json": ""}


CONSTANT = {"type": "constant", "value": 3}
# A star "ziwei\nx" whose own brightness row was filed as ziwei's option "x\nL".
OTHER_STARS_ROW = module_of("L", [{"key": "ziwei\nx", "rule": CONSTANT}], {"ziwei\nx": [6] * 12})


@pytest.mark.parametrize("module, selection", [
    (OTHER_STARS_ROW, {"brightness": {"ziwei": "x\nL"}}),
    (OTHER_STARS_ROW, {"brightness": {"ziwei": "nosuch"}}),
    (OTHER_STARS_ROW, {}),
    (module_of("L", flow=[{"key": "liu\n", "rule": CONSTANT}]), {}),
], ids=["other star's row selected", "unknown option", "default selection", "flow star"])
def test_module_star_key_with_a_line_feed_is_refused(catalog, module, selection):
    with pytest.raises(ValueError) as raised:
        new_context(catalog, selection, module)
    assert raised.value.args == ("star key must not contain a line feed",)


def test_option_name_with_a_line_feed_is_the_stars_own_option(catalog, star_id):
    # The variant key "ziwei\nx\nL" again, now the row of ziwei's option "x\nL".
    ziwei = star_id["ziwei"]
    level = (natal_chart(new_context(catalog), "A").brightness(ziwei) + 1) % 7
    module = module_of("x\nL", brightness={"ziwei": [level] * 12})
    chart = natal_chart(new_context(catalog, {"brightness": {"ziwei": "x\nL"}}, module), "A")
    assert chart.brightness(ziwei) == level
    with pytest.raises(RuntimeError, match="brightness.ziwei: missing selected option 'x'$"):
        new_context(catalog, {"brightness": {"ziwei": "x"}}, module)


# The first flow star of the traditional profile, by key and by number.
FLOW_SIDE = json.dumps({"table": {str(b): "liu_tiankui" for b in range(12)}})
FLOW_SIDE_BY_NUMBER = json.dumps({"table": {str(b): NATAL_STAR_COUNT for b in range(12)}})


@pytest.mark.parametrize("module,picking", [
    (dict(module_of("flowy"), sihua_json='{"jia": {"ke": "liu_tiankui"}}'), {"sihua": {"jia": "flowy"}}),
    (dict(module_of("flowy"), sihua_json='{"geng": {"lu": %d}}' % NATAL_STAR_COUNT), {"sihua": {"geng": "flowy"}}),
    (dict(module_of("flowy"), masters_json='{"ming_zhu": %s}' % FLOW_SIDE), {"masters": "flowy"}),
    (dict(module_of("flowy"), masters_json='{"shen_zhu": %s}' % FLOW_SIDE_BY_NUMBER), {"masters": "flowy"}),
], ids=["transformation by key", "transformation by number", "life master by key", "body master by number"])
def test_flow_star_in_a_patch_fails_only_when_selected(catalog, module, picking):
    # Merged and unselected, the patch changes no chart.
    plain = natal_chart(new_context(catalog), "A")
    chart = natal_chart(new_context(catalog, None, module), "A")
    assert chart.summary() == plain.summary()
    assert [chart.palace_stars(b) for b in range(12)] == [plain.palace_stars(b) for b in range(12)]
    with pytest.raises(RuntimeError) as raised:
        new_context(catalog, picking, module)
    assert type(raised.value) is RuntimeError
    assert raised.value.args == (f"{PROFILE}: compiled_tables: compiled invariant validation failed",)


def numbered_module(index, stars_json=""):
    return dict(LONGDE_MODULE, label=f"m{index}", stars_json=stars_json)


@pytest.mark.parametrize("late,error,message", [
    ([numbered_module(1500)], ValueError, "duplicate rule module label 'm1500'"),
    # The first repeat in list order, not the one whose original came first.
    ([numbered_module(1700), numbered_module(5)], ValueError, "duplicate rule module label 'm1700'"),
    ([dict(numbered_module(9), label=" m9\t")], ValueError, "duplicate rule module label 'm9'"),
    # Each item is read and loaded before the next is looked at.
    ([numbered_module(1999), numbered_module(2000, stars_json="[")], ValueError,
     "duplicate rule module label 'm1999'"),
    ([numbered_module(2000, stars_json="["), numbered_module(3)], RuntimeError, "JSON rule module 'm2000': "),
    ([numbered_module(3), {"label": "y"}], ValueError, "duplicate rule module label 'm3'"),
])
def test_repeated_label_among_many_modules(catalog, late, error, message):
    modules = [numbered_module(i) for i in range(2000)] + late
    with pytest.raises(error) as raised:
        new_context(catalog, None, *modules)
    assert str(raised.value).startswith(message) if error is RuntimeError else str(raised.value) == message


def test_many_modules_each_add_their_star(catalog):
    stars = '[{"key": "star_%d", "rule": {"type": "constant", "value": %d}}]'
    context = new_context(catalog, None, *[numbered_module(i, stars % (i, i % 12)) for i in range(2000)])
    assert context.star_count == STAR_COUNT + 2000
    chart = natal_chart(context, "A")
    for i in (0, 777, 1999):
        assert context.find_star(f"star_{i}") == STAR_COUNT + i
        assert chart.star_position(STAR_COUNT + i) == i % 12


def test_modules_argument_must_be_a_list(catalog):
    with pytest.raises(TypeError):
        _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {}, (LONGDE_MODULE,))


def test_module_list_mutated_while_read_is_read_safely(catalog):
    modules = []

    class ShrinkingItem(dict):
        def __getitem__(self, key):
            modules.clear()
            return dict.__getitem__(self, key)

    modules.extend([ShrinkingItem(LONGDE_MODULE), dict(LONGDE_MODULE, label="other")])
    context = _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {}, modules)
    assert context.star_count == STAR_COUNT + 1


def test_find_star_and_star_metadata_agree(context):
    for star in range(context.star_count):
        metadata = context.star_metadata(star)
        assert list(metadata) == ["id", "key", "category", "is_natal"]
        assert metadata["id"] == star
        assert metadata["is_natal"] == (star < NATAL_STAR_COUNT)
        assert context.find_star(metadata["key"]) == star
    assert context.star_metadata(0) == {"id": 0, "key": "ziwei", "category": 0, "is_natal": True}
    assert context.star_metadata(114)["key"] == "liu_tiankui"


@pytest.mark.parametrize("key", ["", "ZIWEI", "ziwei ", "liu_", "nostar"])
def test_find_star_of_unknown_keys(context, key):
    assert context.find_star(key) == -1


def test_find_star_takes_bytes(context):
    assert context.find_star(b"tianfu") == context.find_star("tianfu")


@pytest.mark.parametrize("star", [STAR_COUNT, 999, 65535])
def test_star_metadata_beyond_the_registry(context, star):
    with pytest.raises(IndexError, match="^star id must be below star_count$"):
        context.star_metadata(star)
