#!/usr/bin/env python3
"""Checks that every #include of the library and of its clients keeps to the layers.

The layers, from the bottom up, and what each may include besides itself:

  port     nothing
  format   nothing
  reader   port, format
  extract  reader and below, and the public header (include/ombalib/ombalib.h)
  host     extract and below, and the public header: src/hostapi, src/ombalib, src/version
  writer   port/status.h and port/staging_names.h only: src/writer checks the reader and
           shares none of its code; it returns its failures as the one outcome type (a kind,
           the path, the OS's error) and names the staging names' rule, which is the seam's

and their clients: the copy from GDAL datasets (gdal_copy: the writer, and the OS seam for the
host and its processes), the tool (tools/omba:
extract and below, the public header, the writer, the copy; nothing of the host interface or of
the driver but its reading over GDAL's virtual file systems) and the driver (gdal_driver: extract
and below, the public header, the copy and the writer it shows). That reading, the files of
gdal_driver named in REMOTE, is a unit of its own on the reading core, which the driver and the
tool both use.

Every target names the library's headers from one include root, src/, so the compiler lets any
layer include any of them: this check is what keeps the layers, and ctest runs it. It reads every
source, so it also sees the includes of code the current build leaves out (the other platform's
files, GDAL's clients without GDAL) and a "../" that climbs out of a folder. It prints file:line
and the reason for each include out of place and exits 1 when there is one.
"""

import argparse
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

# Folder (relative to the root) -> the unit its files belong to.
UNITS = {
    "src/port": "port",
    "src/format": "format",
    "src/reader": "reader",
    "src/extract": "extract",
    "src/hostapi": "host",
    "src/ombalib": "host",
    "src/version": "host",
    "src/writer": "writer",
    "gdal_copy": "copy",
    "tools/omba": "tool",
    "gdal_driver": "driver",
}
# The driver's reading over VSI: its files by stem, a unit of their own in the driver's folder.
REMOTE = {"connection_budget", "fetch_pool", "range_plan", "remote_file", "remote_raster",
          "row_byte_cache", "vsi_file"}
# The first part of a "layer/x.h" name -> its unit; "ombalib/ombalib.h" is the public header.
PREFIXES = {"port": "port", "format": "format", "reader": "reader", "extract": "extract",
            "hostapi": "host", "ombalib": "host", "version": "host", "writer": "writer"}
PUBLIC_HEADER = "ombalib/ombalib.h"
# Single headers a unit may include from a unit it may not use otherwise.
ALSO = {"writer": {"port/status.h", "port/staging_names.h"}}
# Units whose headers are named without a folder ("omba_copy.h"), found in their folder.
FLAT = ["copy", "tool", "driver"]

CORE = {"port", "format", "reader", "extract"}
MAY_USE = {
    "port": set(),
    "format": set(),
    "reader": {"port", "format"},
    "extract": {"reader", "port", "format", "public"},
    "host": CORE | {"public"},
    "writer": set(),
    "copy": {"writer", "port"},
    "remote": CORE,
    "tool": CORE | {"public", "writer", "copy", "remote"},
    "driver": CORE | {"public", "writer", "copy", "remote"},
}
# Bottom up, for saying that a unit lies above the includer.
ORDER = ["port", "format", "reader", "extract", "host"]


def folder_of_unit(unit):
    return next(folder for folder, u in UNITS.items() if u == unit)


def remote_or(unit, name):
    """`unit`, or "remote" for a file of the driver's reading over VSI."""
    if unit in ("driver", "remote") and pathlib.PurePosixPath(name).stem in REMOTE:
        return "remote"
    return unit if unit != "remote" else "driver"


def unit_of(root, includer, unit, name, quoted):
    """The unit a header belongs to, None for a header outside the project.

    A quoted name is looked for beside the including file first, as the compiler does."""
    if quoted and (includer.parent / name).is_file():
        return remote_or(unit, name)
    if name == PUBLIC_HEADER:
        return "public"
    first = name.split("/", 1)[0]
    if "/" in name:
        return PREFIXES.get(first)
    for flat in FLAT:
        if (root / folder_of_unit(flat) / name).is_file():
            return remote_or(flat, name)
    return None


def describe(unit):
    if unit == "public":
        return "the public header"
    if unit == "remote":
        return "the driver's reading over VSI"
    return f"the {unit} layer" if unit in ORDER or unit == "writer" else f"the {unit}"


def problems_in(root, path, unit):
    text = path.read_text(encoding="utf-8", errors="replace")
    for number, line in enumerate(text.splitlines(), start=1):
        match = INCLUDE.match(line)
        if not match:
            continue
        quoted, name = match.group(1) == '"', match.group(2)
        where = f"{path.relative_to(root)}:{number}"
        if ".." in pathlib.PurePosixPath(name).parts:
            yield f'{where}: "{name}" climbs out of its folder; name the header as layer/x.h'
            continue
        if name in ALSO.get(unit, ()):
            continue
        target = unit_of(root, path, unit, name, quoted)
        if target is None or target == unit or target in MAY_USE[unit]:
            continue
        if unit in ORDER and target in ORDER and ORDER.index(target) > ORDER.index(unit):
            why = "which lies above it"
        else:
            why = "which it may not use"
        yield f"{where}: {describe(unit)} includes {name} of {describe(target)}, {why}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent,
                        help="the source tree (default: the one this script is in)")
    root = parser.parse_args().root.resolve()
    problems = []
    checked = 0
    for folder, unit in UNITS.items():
        for path in sorted((root / folder).rglob("*")):
            # Tests beside the code are clients of their own, not part of a layer.
            if path.suffix not in (".h", ".cc") or "tests" in path.relative_to(root).parts:
                continue
            checked += 1
            problems.extend(problems_in(root, path, remote_or(unit, path.name)))
    for problem in problems:
        print(problem)
    if problems:
        print(f"check-layers: {len(problems)} include(s) out of place in {checked} files")
        return 1
    print(f"check-layers: the includes of {checked} files keep to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
