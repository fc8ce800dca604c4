"""The README's geographic example does what the README says.

Runs the commands of the README's geographic example, as they stand there,
in a fresh folder with the tool on the PATH; gdalinfo's Origin and Pixel Size
lines must be the ones the README shows, and place the grid to 1e-9 degrees.
Skipped without gdalinfo.
"""
import os
import re
import subprocess

import ombatest

ombatest.require_program("gdalinfo", "gdal-bin")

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


def test_gdal_places_the_extractions_as_the_readme_shows():
    commands, shown = example()
    tool_folder = os.path.dirname(os.path.abspath(ombatest.tool()))
    with ombatest.scratch_folder("og") as folder:
        env = dict(os.environ, PATH=tool_folder + os.pathsep + os.environ["PATH"])
        done = subprocess.run(["bash", "-euo", "pipefail", "-c", commands], cwd=folder,
                              env=env, capture_output=True, text=True)
        assert done.returncode == 0, done.stdout + done.stderr
    printed = [line for line in done.stdout.splitlines()
               if line.startswith(("Origin", "Pixel Size"))]
    assert printed == shown
    numbers = [[float(v) for v in re.findall(r"-?\d+\.\d+", line)] for line in printed]
    assert len(numbers) == 2 * len(PLACES)
    for i, (x, y, width, height) in enumerate(PLACES):
        origin, size = numbers[2 * i], numbers[2 * i + 1]
        for got, want in zip(origin + size, (x, y, width, height)):
            assert abs(got - want) <= 1e-9, (got, want)
