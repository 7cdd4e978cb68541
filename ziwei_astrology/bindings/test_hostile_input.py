"""Rule files and modules that used to freeze, crash or flood the process.
Each case runs in a child interpreter with a time limit, so a regression
fails the test instead of hanging the suite."""

import ast
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

TIME_LIMIT = 60  # seconds; every case takes well under one, even under the sanitizers


def run_child(code, *args):
    """Runs `code` in a child interpreter with this one's environment and
    returns its standard output; fails on a crash, a hang or a traceback."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args], capture_output=True, text=True,
                            timeout=TIME_LIMIT)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


LOAD = """
    import sys, _stelkor
    try:
        _stelkor.NativeZiweiDataCatalog(sys.argv[1])
    except RuntimeError as error:
        print(error)
"""


def replace_file(profile, name, data):
    path = pathlib.Path(profile).parent / name
    path.write_bytes(data)
    return str(path)


@pytest.mark.parametrize("data, message", [
    (b"#\x01\n#\n", "TOML file '{file}' line 1: control character in comment"),
    (b"junk = " + b"[" * 5000 + b"]" * 5000 + b"\n",
     "TOML file '{file}': arrays and inline tables nested deeper than 128 levels"),
])
def test_rule_files_that_froze_or_crashed_the_loader(small_profile, data, message):
    path = replace_file(small_profile, "stars.toml", data)
    assert run_child(LOAD, small_profile) == f"{small_profile}: " + message.format(file=path)


TIMED_LOAD = """
    import resource, sys, time, _stelkor
    start = time.monotonic()
    try:
        _stelkor.NativeZiweiDataCatalog(sys.argv[1])
    except RuntimeError as error:
        print(repr(str(error)))
    print(time.monotonic() - start)
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)  # KiB
"""


@pytest.mark.parametrize("data, title, line", [
    # The five bytes that hung for good, Ctrl-C included.
    (b"#\x80\n#\n", None, 1),
    # toml11's recovery of an array or inline table reached a '#'.
    (b"a=[[1[#", "toml::parse_array: expected value-separator `,` or closing `]`", 1),
    (b"junk = [ [1 [ # c\n] ] ]\n", "toml::parse_array: expected value-separator `,` or closing `]`", 1),
    (b"junk = [ {a = 1 { # c\n} } ]\n", "toml::parse_inline_table: expected value-separator `,` or closing `}`", 1),
    # After a fault, the recovery resumed at "[t]" inside a string the
    # pre-check had skipped: 20,000 brackets, or a key of 300,000 dots.
    (b'err = 1 x\nnote = """\n[t]\nb = ' + b"[" * 20000 + b"]" * 20000 + b'\n"""\n',
     "toml::parse_table: newline (LF / CRLF) or EOF is expected", 1),
    (b'junk = 1 """\n[t]\na' + b".a" * 300000 + b" = 1\n", "toml::parse_table: newline (LF / CRLF) or EOF is expected", 1),
    # Four million bytes of faults: every one was kept and formatted.
    (b"=\n" * 2000000, "toml::parse_simple_key: invalid key: key must be", 1),
], ids=["invalid-utf8-comment", "array-comment", "array-comment-lines", "inline-table-comment",
        "brackets-in-string", "dots-in-string", "every-line-a-fault"])
def test_rule_files_that_hung_or_crashed_the_parser(small_profile, data, title, line):
    path = replace_file(small_profile, "stars.toml", data)
    message, seconds, max_rss_kib = run_child(TIMED_LOAD, small_profile).splitlines()
    message = ast.literal_eval(message)
    if title is None:
        assert message == f"{small_profile}: TOML file '{path}' line {line}: invalid UTF-8"
    else:
        # The first fault alone, as toml11 reports it.
        assert message.startswith(f"{small_profile}: [error] {title}"), message
        assert f" --> {path}\n" in message and f"\n {line} | " in message, message
        assert message.count("[error]") == 1 and len(message) < 1000, message
    assert float(seconds) < 5
    assert int(max_rss_kib) < 1024 * 1024  # the flood of reports took 4.9 GB


def test_nesting_is_bounded_for_threads_with_small_stacks(small_profile):
    # toml11 copies and destroys a document recursively. A key of 128 dots
    # in each of 127 nested inline tables: about 16,600 levels in 34 KB.
    deepest = "{" + ".".join(["k"] * 129) + " = "
    stars = pathlib.Path(small_profile).parent / "stars.toml"
    base = stars.read_text()
    at_limit = base + "[junk]\nx = " + "{a.a = " * 63 + "[1]" + "}" * 63 + "\n"  # 1 + 63 * 2 + 1 levels
    too_deep = base + "x = " + deepest * 127 + "1" + "}" * 127 + "\n"
    code = """
        import sys, threading, _stelkor
        threading.stack_size(2 << 20)
        def load():
            try:
                _stelkor.NativeZiweiDataCatalog(sys.argv[1])
                print("loaded")
            except RuntimeError as error:
                print(error)
        thread = threading.Thread(target=load)
        thread.start()
        thread.join()
    """
    stars.write_text(at_limit)
    assert run_child(code, small_profile) == "loaded"
    stars.write_text(too_deep)
    assert run_child(code, small_profile) == (
        f"{small_profile}: TOML file '{stars}' line {base.count(chr(10)) + 1}: "
        "tables, arrays and dotted keys nested deeper than 128 levels")


def test_reload_of_a_file_that_froze_the_loader(small_profile):
    code = """
        import pathlib, sys, _stelkor
        catalog = _stelkor.NativeZiweiDataCatalog(sys.argv[1])
        generation = catalog.generation
        pathlib.Path(sys.argv[2]).write_bytes(b"#\\x01\\n#\\n")
        try:
            catalog.reload()
        except RuntimeError as error:
            print(error)
        print(catalog.generation == generation)
    """
    stars = str(pathlib.Path(small_profile).parent / "stars.toml")
    assert run_child(code, small_profile, stars).splitlines() == [
        f"{small_profile}: TOML file '{stars}' line 1: control character in comment", "True"]


def test_fifo_and_devices_are_refused_without_blocking(small_profile, tmp_path):
    fifo = tmp_path / "stars.fifo"
    os.mkfifo(fifo)
    for rule_file in (str(fifo), "/dev/zero"):
        manifest = pathlib.Path(small_profile).read_text().replace('"stars.toml"', f'"{rule_file}"')
        pathlib.Path(small_profile).write_text(manifest)
        assert run_child(LOAD, small_profile) == f"{small_profile}: failed to open TOML file '{rule_file}'"
        manifest = manifest.replace(f'"{rule_file}"', '"stars.toml"')
        pathlib.Path(small_profile).write_text(manifest)
    for profile in (str(fifo), "/dev/zero", "/proc/self/status"):
        assert run_child(LOAD, profile) == f"{profile}: failed to open TOML file '{profile}'"


def test_oversized_rule_file_is_refused_unread(small_profile):
    path = pathlib.Path(small_profile).parent / "stars.toml"
    with open(path, "r+b") as stars:
        stars.truncate(1 << 30)  # sparse: a gigabyte that costs no disk
    assert run_child(LOAD, small_profile) == f"{small_profile}: TOML file '{path}' is larger than 4194304 bytes"


def wide_rule(*anchors):
    steps = ",".join(f'{{"type":"anchor_offset","anchor":"{anchor}"}}' for anchor in anchors)
    return f'{{"type":"pipeline","steps":[{steps}]}}'


MODULE = """
    import sys, _stelkor
    catalog = _stelkor.NativeZiweiDataCatalog(sys.argv[1])
    module = {"label": "m", "stars_json": sys.argv[2], "brightness_json": "", "sihua_json": sys.argv[3],
              "flow_json": "", "masters_json": ""}
    try:
        _stelkor.NativeZiweiContext(catalog._core_context_capsule(), {}, [module])
    except RuntimeError as error:
        print(error)
"""


@pytest.mark.parametrize("stars, sihua, message", [
    # A few hundred bytes that compiled for minutes into gigabytes.
    (f'[{{"key":"big","rule":{wide_rule("ming", "hour", "day", "month", "year_stem", "wuxingjv")}}}]', "",
     "JSON rule module 'm': star 'big': rule table of 2592000 cells exceeds the limit of 1048576 cells"),
    (f'[{{"key":"huge","rule":{wide_rule("ming", "hour", "day", "month", "year_stem", "wuxingjv", "ziwei", "tianfu", "year_branch", "month_stem")}}}]',
     "", "JSON rule module 'm': star 'huge': rule table of 44789760000 cells exceeds the limit of 1048576 cells"),
    # An underflow loaded as star 0.
    ("", '{"jia": {"lu": 1e-400}}', "JSON rule module 'm': JSON byte 21: non-finite or invalid number"),
])
def test_rule_modules_that_flooded_or_misread(small_profile, stars, sihua, message):
    assert run_child(MODULE, small_profile, stars, sihua) == message


# Pickling and sub-interpreters, where the binding library's defaults aborted
# or hung the process.

PICKLE = """
    import copy, pickle, sys
    sys.path.insert(0, sys.argv[1])
    import _stelkor
    from quaven._native import CalendarDateTime, SplitJulianDate
    from reference_charts import CHARTS

    class Context(_stelkor.NativeZiweiContext):
        pass

    def context(cls=_stelkor.NativeZiweiContext):
        return cls(_stelkor.NativeZiweiDataCatalog(sys.argv[2])._core_context_capsule(), {})

    objects = {
        "NativeZiweiDataCatalog": lambda: _stelkor.NativeZiweiDataCatalog(sys.argv[2]),
        "NativeZiweiContext": context,
        "NativeZiweiChart": lambda: context().create_chart(dict(CHARTS["A"]["facts"]), SplitJulianDate(2443073, 0.5),
                                                           CalendarDateTime(1976, 10, 21, 11), 0),
        "NativeCastingChart": lambda: context().casting(1, 42, 0, 0, -1),
        "SplitJulianDate": lambda: SplitJulianDate(2451545, 0.5),
        "CalendarDateTime": lambda: CalendarDateTime(2000, 1, 1, 12),
        "subclass": lambda: context(Context),
    }
    operations = {"copy": copy.copy, "deepcopy": copy.deepcopy, "reduce": lambda obj: obj.__reduce__(),
                  **{f"protocol {p}": lambda obj, p=p: pickle.dumps(obj, p) for p in range(6)}}
    obj = objects[sys.argv[3]]()
    try:
        operations[sys.argv[4]](obj)
    except TypeError as error:
        print(error)
"""

PICKLED_TYPES = {
    "NativeZiweiDataCatalog": "_stelkor.NativeZiweiDataCatalog",
    "NativeZiweiContext": "_stelkor.NativeZiweiContext",
    "NativeZiweiChart": "_stelkor.NativeZiweiChart",
    "NativeCastingChart": "_stelkor.NativeCastingChart",
    "SplitJulianDate": "quaven._native.SplitJulianDate",
    "CalendarDateTime": "quaven._native.CalendarDateTime",
    "subclass": "Context",
}


@pytest.mark.parametrize("operation", [f"protocol {p}" for p in range(6)] + ["copy", "deepcopy", "reduce"])
@pytest.mark.parametrize("kind", PICKLED_TYPES)
def test_pickling_and_copying_are_refused(small_profile, kind, operation):
    # Protocols 0 and 1 and a direct __reduce__ aborted the process.
    tools = str(pathlib.Path(__file__).resolve().parents[2] / "tools")
    assert run_child(PICKLE, tools, small_profile, kind, operation) == f"cannot pickle '{PICKLED_TYPES[kind]}' object"


SUBINTERPRETER = """
    import importlib, sys, _testcapi
    name = sys.argv[1]
    if sys.argv[2] == "main first":
        importlib.import_module(name)
    _testcapi.run_in_subinterp(f"try:\\n import {name}\\nexcept ImportError as error:\\n print(error, flush=True)")
    # The main interpreter imports the module as before.
    print(importlib.import_module(name).__doc__)
"""


MODULE_DOCS = {
    "_stelkor": "Direct pybind11 bindings for the optional Quaven Ziwei extension",
    "quaven._native": "Stand-in for the core module of the quaven package: time types only",
}


@pytest.mark.parametrize("order", ["main first", "sub-interpreter first"])
@pytest.mark.parametrize("name", MODULE_DOCS)
def test_import_in_a_sub_interpreter_is_refused(name, order):
    # The import waited for good for the interpreter lock it held.
    assert run_child(SUBINTERPRETER, name, order).splitlines() == [
        f"module {name.rpartition('.')[2]} does not support loading in subinterpreters", MODULE_DOCS[name]]


def test_the_binding_library_base_class_refuses_instances():
    # Its __new__ threw a C++ exception through the interpreter: an abort.
    code = """
        import _stelkor
        base = _stelkor.NativeZiweiChart.__mro__[1]
        for make in (base, type("Derived", (base,), {})):
            try:
                make()
            except TypeError as error:
                print(error)
    """
    assert run_child(code).splitlines() == ["cannot create 'pybind11_object' instances",
                                            "cannot create 'Derived' instances"]
