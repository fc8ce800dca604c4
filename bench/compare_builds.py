#!/usr/bin/python3
"""Checks that two builds of `omba` extract byte-for-byte the same files.

Performance work on the decoder and the sampling loop must not change a single
output byte. This runs the same random requests (windows inside, across and
outside the raster's edges, mirrored windows, sizes that enlarge, reduce, keep
the cell size or land on rounding ties) through both builds on the benchmark
rasters and compares the raw cells and the ".hdr" files.

    bench/compare_builds.py OLD_OMBA NEW_OMBA [--requests N] [--seed S]

The rasters come from make_bench_rasters (found beside NEW_OMBA's build, or
given with --make-rasters); the outputs go to a scratch directory on /dev/shm.
Exit status 0 when every request gave the same files (or failed alike).
"""

import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys
import tempfile


def bench_rasters(make_rasters):
    """{stem: (path, rows, columns)} of the benchmark rasters."""
    out = subprocess.run([make_rasters], check=True, capture_output=True, text=True).stdout
    sizes = {"classmap": (16000, 16000), "noise": (8000, 8000), "elevation": (8000, 8000),
             "dotted": (16000, 16000)}
    rasters = {}
    for line in out.splitlines():
        stem, path = line.split()[:2]
        rasters[stem] = (path,) + sizes[stem.split("-")[0]]
    return rasters


def random_request(rng, rows, columns):
    """A window (left, top, right, bottom) in map units and a size (cols, rows)."""
    kind = rng.choice(["inside", "inside", "across", "outside", "mirrored", "whole"])
    if kind == "whole":
        left, top, right, bottom = 0, rows, columns, 0
    else:
        w = rng.uniform(1, columns / 3)
        h = rng.uniform(1, rows / 3)
        left = rng.uniform(-w / 2 if kind == "across" else 0, columns - w / 2)
        bottom = rng.uniform(-h / 2 if kind == "across" else 0, rows - h / 2)
        if kind == "outside":
            left += columns
        if rng.random() < 0.5:  # cell edges: exact steps and rounding ties
            left, bottom, w, h = round(left), round(bottom), max(1, round(w)), max(1, round(h))
        right, top = left + w, bottom + h
        if kind == "mirrored":
            left, right = right, left
    width, height = abs(right - left), abs(top - bottom)
    scale = rng.choice([1, 1, 0.25, 0.5, 2, 3, 0.37, 1.7])
    cols = max(1, min(8000, round(width * scale)))
    rws = max(1, min(8000, round(height * scale)))
    if rng.random() < 0.1:
        cols, rws = 0, 0  # the whole raster as one cell
    return (left, top, right, bottom), (cols, rws)


def run(omba, source, destination, window, size):
    args = [omba, "extract", source, destination, "--window", *map(repr, window),
            "--size", *map(str, size)]
    return subprocess.run(args, capture_output=True).returncode


def same_files(a, b):
    for suffix in ("", ".hdr"):
        pa, pb = a + suffix, b + suffix
        if os.path.exists(pa) != os.path.exists(pb):
            return False
        if os.path.exists(pa) and not filecmp.cmp(pa, pb, shallow=False):
            return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--requests", type=int, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--make-rasters",
                        help="the make_bench_rasters program (default: in NEW's build tree)")
    args = parser.parse_args()
    make_rasters = args.make_rasters or os.path.join(
        os.path.dirname(os.path.abspath(args.new)), "..", "..", "bench", "make_bench_rasters")
    rasters = bench_rasters(make_rasters)
    scratch = tempfile.mkdtemp(prefix="ombacmp", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    rng = random.Random(args.seed)
    differences = 0
    try:
        for i in range(args.requests):
            stem = rng.choice(sorted(rasters))
            path, rows, columns = rasters[stem]
            window, size = random_request(rng, rows, columns)
            old_out, new_out = os.path.join(scratch, "old.bil"), os.path.join(scratch, "new.bil")
            for f in os.listdir(scratch):
                os.remove(os.path.join(scratch, f))
            old_rc = run(args.old, path, old_out, window, size)
            new_rc = run(args.new, path, new_out, window, size)
            same = old_rc == new_rc and same_files(old_out, new_out)
            differences += not same
            print(f"{'same' if same else 'DIFFERENT'}  {stem} window {window} size {size}"
                  f" (exit {old_rc}/{new_rc})")
    finally:
        shutil.rmtree(scratch)
    print(f"{args.requests - differences} of {args.requests} requests gave the same files")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
