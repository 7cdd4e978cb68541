"""The README's Python example runs against the build and prints what the
README says it prints."""

import os
import pathlib
import re
import subprocess
import sys

import _stelkor

REPO = pathlib.Path(__file__).resolve().parents[2]


def example():
    """The section's python block and the text block after it."""
    readme = (REPO / "README.md").read_text(encoding="utf-8")
    section = readme.split("\n## Using the module from Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"^```(\w+)\n(.*?)^```$", section, re.M | re.S)
    assert [lang for lang, _ in blocks] == ["python", "text"]
    return blocks[0][1], blocks[1][1]


def test_readme_example_prints_what_the_readme_shows():
    code, shown = example()
    # From the repository root, as the README says, against the build's
    # python folder (the module and the quaven stand-in sit side by side).
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(_stelkor.__file__).resolve().parent))
    result = subprocess.run([sys.executable, "-c", code], cwd=REPO, env=env, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == shown
