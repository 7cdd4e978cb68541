"""Runs a child interpreter under gdb, driven by a Python script of the
debugger's, for the tests that watch or change the engine from outside."""

import os
import shutil
import subprocess
import sys

import pytest


def marked_lines(tmp_path, script, child, args, marker):
    """Runs `child` (the text of a Python program) with `args` under the
    debugger running `script`; returns the lines of its output that start
    with `marker`. Skips where there is no debugger or it may not trace."""
    gdb = shutil.which("gdb")
    if gdb is None:
        pytest.skip("gdb is not installed")
    script_path, child_path = tmp_path / "debugger_script.py", tmp_path / "child.py"
    script_path.write_text(script)
    child_path.write_text(child)
    # A preloaded runtime (the sanitizers') is for the child, not the debugger.
    environment = dict(os.environ)
    preload = environment.pop("LD_PRELOAD", None)
    setup = ["-ex", f"set environment LD_PRELOAD {preload}"] if preload else []
    done = subprocess.run([gdb, "-q", "-batch", "-nx", *setup, "-x", str(script_path), "--args", sys.executable,
                           str(child_path), *args], env=environment, capture_output=True, text=True, timeout=300)
    lines = [line for line in done.stdout.splitlines() if line.startswith(marker)]
    if not lines and "ptrace" in done.stdout + done.stderr:
        pytest.skip("the debugger may not trace here")
    assert lines and done.returncode == 0, done.stdout + done.stderr
    return lines
