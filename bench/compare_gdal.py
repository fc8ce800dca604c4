#!/usr/bin/python3
"""Times `omba extract` against `gdal_translate` on the same windows, side by side.

Run with Debian's Python (/usr/bin/python3, with python3-gdal's numpy):

    bench/compare_gdal.py [--runs N] [--omba PATH] [--make-rasters PATH] [--markdown]

It generates, once, into the cache directory (OMBA_BENCH_DATA, else
/dev/shm/omba-bench) a 16000 x 16000 8-bit class map (long runs, some noise)
and an 8000 x 8000 16-bit elevation surface (short runs), each as an OMBA
raster with a row index and as the same cells in a BIL image, and turns each
BIL image into a PackBits GeoTIFF with `gdal_translate -co COMPRESS=PACKBITS`.
Then for each raster and each of four cases (the whole raster at full size,
the whole raster at 1/4 size, a window of 1/16 of the area at full size, and
that window enlarged 2 times) it runs, interleaved,

    omba extract SRC.OMB DST --window L T R B --size COLS ROWS
    gdal_translate -of EHdr -r nearest -projwin L T R B -outsize COLS ROWS SRC.tif DST

and the I/O floor: `cat SRC.OMB > /dev/null` followed by `dd bs=ROWBYTES`
writing an output of the same size, one output row per write. Every output is
a fresh file in a directory on /dev/shm that is emptied before each run,
outside the timing. It checks that both outputs have the same dimensions and
the same cells wherever no rounding tie decides which source cell is nearest,
and that ours is, everywhere, the nearest source cell with ties going to the
even row or column number. It prints, per case, the medians, their ratio and
our throughput in output cells per second.
"""

import argparse
import os
import platform
import statistics
import subprocess
import sys
import time
from fractions import Fraction

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def find_program(given, relative, what):
    candidates = [given] if given else [os.path.join(ROOT, "build", preset, relative)
                                        for preset in ("bench", "default")]
    for path in candidates:
        if path and os.access(path, os.X_OK):
            return path
    sys.exit(f"compare_gdal: no {what} at {' or '.join(candidates)}; "
             "build it first: cmake --preset bench && cmake --build --preset bench")


def data_directory():
    chosen = os.environ.get("OMBA_BENCH_DATA")
    if chosen:
        return os.path.abspath(chosen)
    return "/dev/shm/omba-bench" if os.path.isdir("/dev/shm") else "/tmp/omba-bench"


class Raster:
    """An OMBA raster, its BIL twin and its PackBits GeoTIFF: unit cells from the origin."""

    def __init__(self, name, omb, bil, rows, columns, bits):
        self.name, self.omb, self.bil = name, omb, bil
        self.rows, self.columns, self.bits = rows, columns, bits
        self.tif = os.path.splitext(bil)[0] + ".tif"
        self.dtype = np.uint8 if bits == 8 else np.dtype("<u2")

    def cells(self):
        return np.memmap(self.bil, dtype=self.dtype, mode="r", shape=(self.rows, self.columns))


def prepare_rasters(make_rasters):
    out = subprocess.run([make_rasters, "--bil", "classmap", "elevation"], check=True,
                         capture_output=True, text=True).stdout.split("\n")
    paths = dict((line.split()[0].split("-")[0], line.split()[1:]) for line in out if line)
    rasters = [Raster("class map 8-bit 16000x16000", *paths["classmap"], 16000, 16000, 8),
               Raster("elevation 16-bit 8000x8000", *paths["elevation"], 8000, 8000, 16)]
    for r in rasters:
        if not os.path.exists(r.tif):
            print(f"writing {r.tif} ...", file=sys.stderr)
            partial = r.tif + ".partial.tif"
            subprocess.run(["gdal_translate", "-q", "-co", "COMPRESS=PACKBITS", r.bil, partial],
                           check=True)
            os.rename(partial, r.tif)
    return rasters


class Case:
    def __init__(self, name, window, size):
        self.name, self.window, self.size = name, window, size  # window: L T R B


def cases_for(r):
    whole = (0, r.rows, r.columns, 0)
    w, h = r.columns // 4, r.rows // 4  # a quarter of each side: 1/16 of the area
    left, bottom = (r.columns - w) // 2, (r.rows - h) // 2
    part = (left, bottom + h, left + w, bottom)
    return [Case("whole, full size", whole, (r.columns, r.rows)),
            Case("whole, 1/4 size", whole, (r.columns // 4, r.rows // 4)),
            Case("1/16 window, full size", part, (w, h)),
            Case("1/16 window, 2x enlarged", part, (2 * w, 2 * h))]


def commands(omba, r, case, out_dir):
    window = [str(v) for v in case.window]
    size = [str(v) for v in case.size]
    ours = [omba, "extract", r.omb, os.path.join(out_dir, "omba.bil"),
            "--window", *window, "--size", *size]
    gdal = ["gdal_translate", "-q", "-of", "EHdr", "-r", "nearest", "-projwin", *window,
            "-outsize", *size, r.tif, os.path.join(out_dir, "gdal.bil")]
    row_bytes = case.size[0] * r.bits // 8
    floor = [["cat", r.omb], ["dd", "if=/dev/zero", f"of={os.path.join(out_dir, 'floor.bil')}",
                              f"bs={row_bytes}", f"count={case.size[1]}", "status=none"]]
    return {"omba": [ours], "gdal": [gdal], "floor": floor}


def empty(directory):
    for name in os.listdir(directory):
        os.remove(os.path.join(directory, name))


def timed(steps, out_dir):
    """Seconds for the steps run one after the other, the output directory emptied first."""
    empty(out_dir)
    start = time.perf_counter()
    for step in steps:
        done = subprocess.run(step, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit(f"compare_gdal: {' '.join(step)} failed:\n{done.stderr.decode()}")
    return time.perf_counter() - start


# --- Checking the outputs ---------------------------------------------------------

def read_output(path, dtype):
    keys = {}
    with open(os.path.splitext(path)[0] + ".hdr") as header:
        for line in header:
            words = line.split()
            if len(words) >= 2:
                keys[words[0].lower()] = words[1]
    shape = (int(keys["nrows"]), int(keys["ncols"]))
    return np.fromfile(path, dtype=dtype).reshape(shape)


def sample_positions(start, extent, count, cells):
    """Per output cell: the nearest source cell (0-based, ties to the even 1-based
    number, clamped to the raster) and whether a tie decided it."""
    index = np.empty(count, dtype=np.int64)
    tie = np.zeros(count, dtype=bool)
    for i in range(count):
        centre = Fraction(start) + (i + Fraction(1, 2)) * Fraction(extent) / count
        if centre.denominator == 1:  # on the edge between cells centre-1 and centre
            tie[i] = True
            index[i] = centre.numerator - 1 if centre.numerator % 2 == 0 else centre.numerator
        else:
            index[i] = centre.numerator // centre.denominator
    return np.clip(index, 0, cells - 1), tie


def check(r, case, out_dir):
    ours = read_output(os.path.join(out_dir, "omba.bil"), r.dtype)
    theirs = read_output(os.path.join(out_dir, "gdal.bil"), r.dtype)
    if ours.shape != theirs.shape:
        return f"DIFFERENT SIZES: ours {ours.shape}, GDAL's {theirs.shape}"
    left, top, right, bottom = case.window
    columns, column_tie = sample_positions(left, right - left, case.size[0], r.columns)
    rows, row_tie = sample_positions(r.rows - top, top - bottom, case.size[1], r.rows)
    if not np.array_equal(ours, r.cells()[np.ix_(rows, columns)]):
        return "OURS IS NOT THE NEAREST SOURCE CELL"
    decided = np.ix_(~row_tie, ~column_tie)
    compared = int((~row_tie).sum()) * int((~column_tie).sum())
    if not np.array_equal(ours[decided], theirs[decided]):
        return "DIFFERENT CELLS where no tie decides"
    if compared == 0:
        return "same size; a tie decides every cell"
    return f"same size; equal on the {compared:,} cells no tie decides"


# --- Report -----------------------------------------------------------------------

def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    gdal = subprocess.run(["gdal_translate", "--version"], capture_output=True,
                          text=True).stdout.strip()
    return f"{model}, nproc {os.cpu_count()}, Linux {platform.release()}, {gdal}"


def rate(cells, seconds):
    return f"{cells / seconds / 1e6:,.0f} M/s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each command")
    parser.add_argument("--omba", help="the omba tool (default: build/bench/tools/omba/omba)")
    parser.add_argument("--make-rasters",
                        help="make_bench_rasters (default: build/bench/bench/make_bench_rasters)")
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    args = parser.parse_args()
    omba = find_program(args.omba, "tools/omba/omba", "omba tool")
    make_rasters = find_program(args.make_rasters, "bench/make_bench_rasters",
                                "make_bench_rasters")
    os.environ["OMBA_BENCH_DATA"] = data_directory()
    rasters = prepare_rasters(make_rasters)
    out_dir = os.path.join(data_directory(), "out")
    os.makedirs(out_dir, exist_ok=True)

    rows = []
    failed = False
    for r in rasters:
        for case in cases_for(r):
            steps = commands(omba, r, case, out_dir)
            empty(out_dir)
            for name in ("omba", "gdal"):  # untimed: warms the caches, gives the outputs to check
                for step in steps[name]:
                    subprocess.run(step, check=True, stdout=subprocess.DEVNULL)
            verdict = check(r, case, out_dir)
            failed |= not verdict.startswith("same")
            times = {name: [] for name in steps}
            for _ in range(args.runs):
                for name in steps:
                    times[name].append(timed(steps[name], out_dir))
            median = {name: statistics.median(t) for name, t in times.items()}
            cells = case.size[0] * case.size[1]
            rows.append([r.name, case.name, f"{case.size[0]}x{case.size[1]}",
                         f"{median['omba']:.3f}", f"{median['gdal']:.3f}",
                         f"{median['gdal'] / median['omba']:.1f}x", rate(cells, median["omba"]),
                         f"{median['floor']:.3f}", f"{median['omba'] / median['floor']:.2f}x",
                         verdict])
            print(" | ".join(rows[-1]), file=sys.stderr)
    empty(out_dir)

    head = ["raster", "case", "output", "omba s", "gdal s", "gdal/omba", "omba cells/s",
            "floor s", "omba/floor", "check"]
    print(f"\n{machine()}; medians of {args.runs} runs\n")
    if args.markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" for _ in head) + "|")
        for row in rows:
            print("| " + " | ".join(row) + " |")
    else:
        widths = [max(len(x) for x in column) for column in zip(head, *rows)]
        for row in [head] + rows:
            print("  ".join(x.ljust(w) for x, w in zip(row, widths)).rstrip())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
