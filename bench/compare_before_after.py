#!/usr/bin/python3
"""Times two builds against each other with compare_gdal.py, in one run.

A change that must not slow anything down is measured here: the `views`
(GetImage) or `driver` (the GDAL driver's ReadRaster) benchmark of
compare_gdal.py runs once per round on each build, in alternating order
(before, after; then after, before; ...), each round a fresh process, so that
the load of a shared machine falls on both alike. It prints, per raster and
view, the median over the rounds of each build's own median, and their
ratio.

    bench/compare_before_after.py views|driver BEFORE_BUILD AFTER_BUILD
                                  [--rounds N] [--repeat N] [--make-rasters PATH]

BEFORE_BUILD and AFTER_BUILD are build directories of the bench preset
(cmake --preset bench), such as one of a worktree of the earlier commit; both
read the rasters that AFTER_BUILD's make_bench_rasters (or --make-rasters)
makes.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The contender that is ours, per mode.
OURS = {"views": "GetImage", "driver": "OMBA driver"}


def run_once(mode, build, rasters, repeat, scratch):
    """{(raster, view): our median in ms} of one compare_gdal.py run."""
    out = os.path.join(scratch, "run.json")
    subprocess.run([sys.executable, os.path.join(HERE, "compare_gdal.py"), mode, "--build", build,
                    "--make-rasters", rasters, "--repeat", str(repeat), "--json", out],
                   check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        report = json.load(f)
    return {(raster["name"], view["view"]): view["median_ms"][OURS[mode]]
            for raster in report["rasters"] for view in raster["views"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("mode", choices=sorted(OURS))
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--make-rasters",
                        help="the make_bench_rasters both read the rasters of (default: AFTER's)")
    parser.add_argument("--repeat", type=int, default=7,
                        help="compare_gdal.py's runs per view in each round")
    args = parser.parse_args()
    builds = {"before": os.path.abspath(args.before), "after": os.path.abspath(args.after)}
    # Both read the same rasters, those the later build's benchmarks know.
    rasters = args.make_rasters or os.path.join(builds["after"], "bench", "make_bench_rasters")
    times = {"before": {}, "after": {}}
    with tempfile.TemporaryDirectory() as scratch:
        for r in range(args.rounds):
            order = ["before", "after"] if r % 2 == 0 else ["after", "before"]
            for which in order:
                for key, ms in run_once(args.mode, builds[which], rasters, args.repeat, scratch).items():
                    times[which].setdefault(key, []).append(ms)
    print(f"### {args.mode}: medians of {args.rounds} rounds of {args.repeat} runs, milliseconds")
    print()
    print("| raster | view | before | after | after/before |")
    print("|---|---|---|---|---|")
    worst = 0.0
    for key in times["before"]:
        before = statistics.median(times["before"][key])
        after = statistics.median(times["after"][key])
        worst = max(worst, after / before)
        print(f"| {key[0]} | {key[1]} | {before:.2f} | {after:.2f} | {after / before:.3f} |")
    print()
    print(f"slowest view: after/before = {worst:.3f}")


if __name__ == "__main__":
    main()
