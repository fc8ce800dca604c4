#!/usr/bin/env python3
"""The README's geographic example does what the README says.

Runs the commands of the README's geographic example, as they stand there,
in a fresh folder with the tool on the PATH; gdalinfo's Origin and Pixel Size
lines must be the ones the README shows, and place the grid to 1e-9 degrees.
Usage: readme_example_test.py PATH_TO_OMBA. Exits 77 (skipped) without gdalinfo.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

if shutil.which("gdalinfo") is None:
    print("skipped: gdalinfo (gdal-bin) is not installed")
    sys.exit(77)

OMBA = None  # set from the command line
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
MARKER = "<!-- The geographic example"
# Origin x, y and pixel width, height of the whole extraction, then the window's.
PLACES = [(10.25, 47.75, 0.01, -0.01), (11.0, 47.5, 0.01, -0.01)]


def example():
    """The commands of the example's sh block and the lines of the text block after it."""
    with open(README) as f:
        text = f.read()
    start = text.index(MARKER)
    blocks = re.findall(r"```(\w+)\n(.*?)```", text[start:], re.S)
    (kind, commands), (shown_kind, shown) = blocks[0], blocks[1]
    assert (kind, shown_kind) == ("sh", "text"), (kind, shown_kind)
    return commands, shown.splitlines()


class ReadmeGeographicExample(unittest.TestCase):
    def test_gdal_places_the_extractions_as_the_readme_shows(self):
        commands, shown = example()
        folder = tempfile.mkdtemp(prefix="og", dir="/tmp")
        try:
            env = dict(os.environ, PATH=os.path.dirname(OMBA) + os.pathsep + os.environ["PATH"])
            done = subprocess.run(["bash", "-euo", "pipefail", "-c", commands], cwd=folder,
                                  env=env, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        finally:
            shutil.rmtree(folder)
        printed = [line for line in done.stdout.splitlines()
                   if line.startswith(("Origin", "Pixel Size"))]
        self.assertEqual(printed, shown)
        numbers = [[float(v) for v in re.findall(r"-?\d+\.\d+", line)] for line in printed]
        self.assertEqual(len(numbers), 2 * len(PLACES))
        for i, (x, y, width, height) in enumerate(PLACES):
            origin, size = numbers[2 * i], numbers[2 * i + 1]
            for got, want in zip(origin + size, (x, y, width, height)):
                self.assertAlmostEqual(got, want, delta=1e-9)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: readme_example_test.py PATH_TO_OMBA")
    OMBA = os.path.abspath(sys.argv.pop(1))
    unittest.main()
