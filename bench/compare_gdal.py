#!/usr/bin/python3
"""Times Ombalib's extractions against GDAL's on the same cells, side by side.

Run with Debian's Python (/usr/bin/python3, with python3-gdal and its numpy):

    bench/compare_gdal.py [translate] [--runs N] [--markdown] [--build DIR] [--omba PATH]
    bench/compare_gdal.py views [--repeat N] [--json PATH] [--build DIR] [--library PATH]
                                [--io-floor PATH]
    bench/compare_gdal.py driver [--repeat N] [--json PATH] [--build DIR] [--plugin PATH]
    bench/compare_gdal.py remote [--repeat N] [--json PATH] [--build DIR] [--plugin PATH]
                                 [--settings desktop,cloud] [--schemes http,https]
                                 [--server python|nginx]
    bench/compare_gdal.py scale [--repeat N] [--workers 1,2,4,8] [--tiles-per-task K]
                                [--passes P] [--build DIR] [--plugin PATH]
    (all: [--make-rasters PATH] [--out DIR])

Both use, made once into the cache directory (OMBA_BENCH_DATA, else
/dev/shm/omba-bench), a 16000 x 16000 8-bit class map (long runs, some noise),
an 8000 x 8000 16-bit elevation surface (short runs) and a 16000 x 16000
8-bit dotted class map (64-cell blocks, 1 % of the cells noise: many short
items, costly to decode for their bytes), each as an OMBA
raster with a row index and as the same cells in a BIL image, which
`gdal_translate -co COMPRESS=PACKBITS` turns into a striped PackBits GeoTIFF.
The programs and libraries come from build/bench, else build/default, or from
--build DIR. Every output is a fresh file in a directory of its own made under
--out (default /dev/shm) and removed at the end: the previous output is
removed before each run, outside the timing (replacing a file costs more than
writing a new one). Runs are interleaved: each run times every contender once,
in orders in which each comes after each other one equally often. The tables
give medians.

translate (the default) times programs, process start-up included. For each
raster and each of four cases (the whole raster at full size, the whole
raster at 1/4 size, a window of 1/16 of the area at full size, and that
window enlarged 2 times) it runs

    omba extract SRC.OMB DST --window L T R B --size COLS ROWS
    gdal_translate -of EHdr -r nearest -projwin L T R B -outsize COLS ROWS SRC.tif DST

and the I/O floor: `cat SRC.OMB > /dev/null` followed by `dd bs=ROWBYTES`
writing an output of the same size, one output row per write. It checks that
both outputs have the same dimensions and the same cells wherever no rounding
tie decides which source cell is nearest, and that ours is, everywhere, the
nearest source cell with ties going to the even row or column number. It
prints, per case, the medians, their ratio and our throughput in output cells
per second.

views times, in milliseconds and all in this one process (no process
start-up counted), five screen views of each raster: the whole raster, the
centred half-width x half-height window (a quarter of the area) and the
centred quarter-width x quarter-height window (1/16), each to 1080 x 1080
cells; a centred 1920 x 1080-cell window at 1:1; a centred 480 x 270-cell
window enlarged 4 times to 1920 x 1080. Then the whole raster at full size.
The contenders:

    GetImage        the library's GetImage (libombalib.so), called through ctypes
    I/O floor       IoFloor from bench/io_floor.cc (libio_floor.so), through
                    ctypes: the header, the row index and pread of the encoded
                    bytes of the distinct source rows the view samples (rows
                    that lie back to back read together, up to 1 MiB a read),
                    then one write of zeros per output row; no decoding
    GDAL tiled      band.ReadRaster(..., buf_xsize, buf_ysize,
                    resample_alg=GRIORA_NearestNeighbour) on a tiled DEFLATE
                    GeoTIFF (256 x 256 blocks) with internal overviews 2, 4, 8
                    and 16 (`gdaladdo -r nearest`, made once next to the
                    rasters), which GDAL reads instead of the full resolution
                    for reduced views; then the buffer written to a new file
    GDAL striped    the same on the striped PackBits GeoTIFF

The floor's source rows are those GetImage samples: output row i takes the
source row whose centre is nearest to the window's top + (i + 1/2) * step, a
tie going to the even row number, computed here exactly in fractions. GetImage
adds the step up in floating point, so at a tie it may take the other of the
two rows; the number of distinct rows, and so the floor, stays the same. Columns
do not matter to the floor: any sampled cell needs its whole encoded row.

driver times, the same way, the GDAL driver gdal_OMBA.so (BUILD/gdalplugins,
or --plugin) on the first five views: ReadRaster into memory, nearest
neighbour, of the OMBA raster, side by side with the same ReadRaster of the
tiled GeoTIFF with overviews. A third column reads the OMBA raster through
GDAL's block-based path (a dataset opened with GDAL_FORCE_CACHING=YES, so
each sampled row is decoded whole by IReadBlock): what the driver's sampled
decoding saves. The check: the driver's cells equal, cell for cell, those of
the block-based read; for the tiled file it counts the cells that differ.

remote reads the same views over HTTP from the suite's own server
(tests/support/range_server.py, in a process of its own), each on a freshly
opened dataset with GDAL's network cache emptied and
GDAL_DISABLE_READDIR_ON_OPEN=EMPTY_DIR, the driver's own cache off: the OMBA
raster, a COG of it (`gdal_translate -of COG`, DEFLATE, 256 x 256 blocks,
nearest overviews) and a tiled DEFLATE GeoTIFF without overviews, the last
two made once beside the rasters, and the OMBA raster again with an .ovr
beside it (gdaladdo's external overviews: DEFLATE, nearest), opened with
GDAL_DISABLE_READDIR_ON_OPEN=NO so that GDAL's listing of its folder shows
the .ovr. The server answers from several processes (up to 8, half the
cores), as a real one answers many requests at once; one Python process
answers about a request a millisecond. It models a link in two settings:
desktop, a 50 ms round trip and one 25 MB/s link shared by all connections;
cloud, 5 ms and 100 MB/s for each connection (and the driver is told so:
OMBA_REMOTE_ROUND_TRIP_MS=5, OMBA_REMOTE_MB_PER_SECOND=100). A first view,
"open + cell (0, 0)", reads one cell. For each view and file it gives the
requests and megabytes the server sent (counts, the same in every run) and
the median time of the open and the read; for the OMBA raster also its
bytes against those of the rows it samples plus the row index, and the time
its sampled rows' bytes and three round trips take over the link. Then a
user's sequence of views of each OMBA raster (the whole raster, a zoom in, a
pan, a 1:1 window, a zoom out), a fresh dataset a view, once with the
driver's cache off and once with its default (on): each view's requests,
round trips (GDAL's calls that fetch, from its network statistics) and
median time. A third setting, loopback, models no link at all, the driver
told nothing.

--schemes https serves the same over HTTPS (the server's certificate made at
its start, GDAL_HTTP_UNSAFESSL=YES; each handshake waits a round trip of the
modelled link), and --schemes http,https both, then a table of each view over
HTTPS beside the same over plain HTTP, OMBA and the COG. The server counts the
connections it accepts: each view's are given in brackets after its requests.
qgis takes --schemes as well, and scale one scheme for its server.

--server nginx serves them from Debian's nginx instead
(tests/support/nginx_server.py: a process of the benchmark's own, as the
user who runs it, listening on a free port of 127.0.0.1, its configuration,
logs, pid file, temporary folders and certificate in the run's folder,
stopped when the run ends or fails). On loopback it serves the files
itself, with byte ranges, over HTTP and over HTTPS: what a view costs
against a server that answers as fast as a real one. On a modelled link it
is a front to range_server.py, which models the link: the client's
connections, TLS or plain, end at nginx on loopback, so a handshake costs
its CPU but no round trip of the link, as when a TLS proxy stands before a
distant server. range_server.py's own HTTPS (the default server) pays each
handshake a round trip of the link, as a distant server's does. Either
way the server's log counts each view's requests, bytes and connections
(nginx's: the connections that sent their first request in the view).
remote, qgis and scale take --server.

Each GeoTIFF is opened once. After every GDAL run, outside the timing, the
FlushCache() of the dataset and of its overviews empty GDAL's block cache
(checked: nothing is left cached), so no run decodes less than the first.
Before timing a view it runs each contender once, untimed, checks that
GetImage's output is the nearest source cell wherever no tie decides it, that
GDAL's buffers have its size, and counts the cells where they differ from it:
at rounding ties GDAL takes the other cell, and from the tiled file it reads
reduced views from an overview, whose nearest cells lie elsewhere. It prints a
Markdown table of the medians per raster, then the checks; --json PATH also
writes every run's time. The exit status is 1 when a check fails.

qgis adds each raster as a QGIS layer over the same server and draws it
whole at 1080 x 1080, headless, in the style QGIS picks (its first draw reads
approximate statistics through GDAL's blocks): bench/qgis_draw.py, a process
of its own; the requests, megabytes and median time of each, OMBA against
the COG and the tiled GeoTIFF. It needs python3-qgis.

scale sums an archive of tiles on a Dask `distributed.LocalCluster` of 1, 2,
4 and 8 worker processes (one thread each, GDAL_NUM_THREADS=1): the class
map cut into 64 tiles of 2000 x 2000, as OMBA rasters (the driver's
CreateCopy) and as tiled DEFLATE GeoTIFFs, made once into
CACHE/scale-tiles, each read from disk and over the suite's range server
(tests/support/range_server.py, a process of its own, no modelled link;
nothing cached between runs). Three shapes of a run: a task per tile (open,
read whole, sum); rioxarray's open_rasterio of every tile in the client and
the sum computed on the cluster; and tasks of K tile reads (16) over P
passes of the archive (16), where each task's work outweighs what the
scheduler costs it. All the clusters are started first and every run of
every cluster interleaved with the others, so that a shared machine's load
falls on each alike. Every run's sum is checked against the class map's cells. It
prints a Markdown table of the medians. It needs python3-distributed and
python3-rioxarray.
"""

import argparse
import ctypes
import json
import os
import platform
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

import numpy as np
from osgeo import gdal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from ombatest import gdal_options, row_index  # noqa: E402  (the suite's own)
BUILD_HINT = "build it first: cmake --preset bench && cmake --build --preset bench"


def find_built(given, build, relative, what, access=os.X_OK):
    """`given`, else `relative` inside the build directory `build`, else inside
    build/bench or build/default."""
    if given:
        candidates = [given]
    elif build:
        candidates = [os.path.join(build, relative)]
    else:
        candidates = [os.path.join(ROOT, "build", preset, relative)
                      for preset in ("bench", "default")]
    for path in candidates:
        if os.access(path, access):
            return os.path.abspath(path)
    sys.exit(f"compare_gdal: no {what} at {' or '.join(candidates)}; {BUILD_HINT}")


def data_directory():
    chosen = os.environ.get("OMBA_BENCH_DATA")
    if chosen:
        return os.path.abspath(chosen)
    return "/dev/shm/omba-bench" if os.path.isdir("/dev/shm") else "/tmp/omba-bench"


class Raster:
    """An OMBA raster, its BIL twin and its GeoTIFFs: unit cells from the origin."""

    def __init__(self, name, omb, bil, rows, columns, bits):
        self.name, self.omb, self.bil = name, omb, bil
        self.rows, self.columns, self.bits = rows, columns, bits
        self.tif = os.path.splitext(bil)[0] + ".tif"
        self.tiled_tif = os.path.splitext(bil)[0] + "-tiled.tif"
        self.dtype = np.uint8 if bits == 8 else np.dtype("<u2")

    def cells(self):
        return np.memmap(self.bil, dtype=self.dtype, mode="r", shape=(self.rows, self.columns))


def make_once(path, commands):
    """Runs the commands and renames their output `partial` to path, unless path
    is there already; commands(partial) gives the commands."""
    if os.path.exists(path):
        return
    print(f"writing {path} ...", file=sys.stderr)
    partial = path + ".partial.tif"
    for command in commands(partial):
        subprocess.run(command, check=True)
    os.rename(partial, path)


def prepare_rasters(make_rasters, tiled=False):
    out = subprocess.run([make_rasters, "--bil", "classmap", "elevation", "dotted"], check=True,
                         capture_output=True, text=True).stdout.split("\n")
    paths = dict((line.split()[0].split("-")[0], line.split()[1:]) for line in out if line)
    rasters = [Raster("class map 8-bit 16000x16000", *paths["classmap"], 16000, 16000, 8),
               Raster("elevation 16-bit 8000x8000", *paths["elevation"], 8000, 8000, 16),
               Raster("dotted class map 8-bit 16000x16000", *paths["dotted"], 16000, 16000, 8)]
    for r in rasters:
        make_once(r.tif, lambda partial: [
            ["gdal_translate", "-q", "-co", "COMPRESS=PACKBITS", r.bil, partial]])
        if tiled:
            make_once(r.tiled_tif, lambda partial: [
                ["gdal_translate", "-q", "-co", "TILED=YES", "-co", "BLOCKXSIZE=256",
                 "-co", "BLOCKYSIZE=256", "-co", "COMPRESS=DEFLATE", r.bil, partial],
                ["gdaladdo", "-q", "-r", "nearest", partial, "2", "4", "8", "16"]])
    return rasters


class Case:
    def __init__(self, name, window, size):
        self.name, self.window, self.size = name, window, size  # window: L T R B

    def cells(self, r):
        """The window in cells: column and row offsets from the upper left, width, height."""
        left, top, right, bottom = self.window
        return left, r.rows - top, right - left, top - bottom


def centred(r, width, height):
    """The centred window of width x height cells, in map units (L T R B)."""
    left, top = (r.columns - width) // 2, (r.rows - height) // 2
    return (left, r.rows - top, left + width, r.rows - top - height)


def whole(r):
    return (0, r.rows, r.columns, 0)


def balanced_orders(n):
    """Orders of n contenders in which each comes right after each other one
    equally often (a balanced Latin square: n orders, 2n for an odd n)."""
    first, low, high = [0], 1, n - 1
    while len(first) < n:
        first.append(low)
        low += 1
        if len(first) < n:
            first.append(high)
            high -= 1
    orders = [[(position + shift) % n for position in first] for shift in range(n)]
    return orders + ([order[::-1] for order in orders] if n % 2 else [])


def interleaved(contenders, runs):
    """The seconds of every run of each contender (name: function giving the
    seconds of one run), each run timing every contender once. The orders
    come from balanced_orders: a contender that disturbs the next one (GDAL's
    striped read of a whole raster frees half a gigabyte) then precedes each
    of the others as often, where an order that only rotates always puts the
    same one after it."""
    names = list(contenders)
    orders = balanced_orders(len(names))
    times = {name: [] for name in names}
    for run in range(runs):
        for position in orders[run % len(orders)]:
            times[names[position]].append(contenders[names[position]]())
    return times


def medians(times):
    return {name: statistics.median(t) for name, t in times.items()}


def empty(directory):
    for name in os.listdir(directory):
        os.remove(os.path.join(directory, name))


def remove(*paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)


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


def sampled_rows(r, case):
    """Per output row, the source row (0 = top) and whether a tie decided it."""
    _, top, _, bottom = case.window
    return sample_positions(r.rows - top, top - bottom, case.size[1], r.rows)


def nearest_cells(r, case):
    """The source cells of the case's output, and per output column and row
    whether a tie decided it."""
    left, _, right, _ = case.window
    columns, column_tie = sample_positions(left, right - left, case.size[0], r.columns)
    rows, row_tie = sampled_rows(r, case)
    return r.cells()[np.ix_(rows, columns)], column_tie, row_tie


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    return f"{model}, nproc {os.cpu_count()}, Linux {platform.release()}, GDAL {gdal.__version__}"


def print_table(head, rows, markdown=True):
    if markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "|".join("---" for _ in head) + "|")
        for row in rows:
            print("| " + " | ".join(row) + " |")
    else:
        widths = [max(len(x) for x in column) for column in zip(head, *rows)]
        for row in [head] + rows:
            print("  ".join(x.ljust(w) for x, w in zip(row, widths)).rstrip())


# --- translate: omba extract against gdal_translate --------------------------------

def cases_for(r):
    w, h = r.columns // 4, r.rows // 4  # a quarter of each side: 1/16 of the area
    part = centred(r, w, h)
    return [Case("whole, full size", whole(r), (r.columns, r.rows)),
            Case("whole, 1/4 size", whole(r), (r.columns // 4, r.rows // 4)),
            Case("1/16 window, full size", part, (w, h)),
            Case("1/16 window, 2x enlarged", part, (2 * w, 2 * h))]


def commands(omba, r, case, out_dir):
    window = [str(v) for v in case.window]
    size = [str(v) for v in case.size]
    ours = [omba, "extract", r.omb, os.path.join(out_dir, "omba.bil"),
            "--window", *window, "--size", *size]
    gdal_command = ["gdal_translate", "-q", "-of", "EHdr", "-r", "nearest", "-projwin", *window,
                    "-outsize", *size, r.tif, os.path.join(out_dir, "gdal.bil")]
    row_bytes = case.size[0] * r.bits // 8
    floor = [["cat", r.omb], ["dd", "if=/dev/zero", f"of={os.path.join(out_dir, 'floor.bil')}",
                              f"bs={row_bytes}", f"count={case.size[1]}", "status=none"]]
    return {"omba": [ours], "gdal": [gdal_command], "floor": floor}


def timed(steps, out_dir):
    """Seconds for the steps run one after the other, the output directory emptied first."""
    empty(out_dir)
    start = time.perf_counter()
    for step in steps:
        done = subprocess.run(step, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.exit(f"compare_gdal: {' '.join(step)} failed:\n{done.stderr.decode()}")
    return time.perf_counter() - start


def read_output(path, dtype):
    keys = {}
    with open(os.path.splitext(path)[0] + ".hdr") as header:
        for line in header:
            words = line.split()
            if len(words) >= 2:
                keys[words[0].lower()] = words[1]
    shape = (int(keys["nrows"]), int(keys["ncols"]))
    return np.fromfile(path, dtype=dtype).reshape(shape)


def check(r, case, out_dir):
    ours = read_output(os.path.join(out_dir, "omba.bil"), r.dtype)
    theirs = read_output(os.path.join(out_dir, "gdal.bil"), r.dtype)
    if ours.shape != theirs.shape:
        return f"DIFFERENT SIZES: ours {ours.shape}, GDAL's {theirs.shape}"
    expected, column_tie, row_tie = nearest_cells(r, case)
    if not np.array_equal(ours, expected):
        return "OURS IS NOT THE NEAREST SOURCE CELL"
    decided = np.ix_(~row_tie, ~column_tie)
    compared = int((~row_tie).sum()) * int((~column_tie).sum())
    if not np.array_equal(ours[decided], theirs[decided]):
        return "DIFFERENT CELLS where no tie decides"
    if compared == 0:
        return "same size; a tie decides every cell"
    return f"same size; equal on the {compared:,} cells no tie decides"


def rate(cells, seconds):
    return f"{cells / seconds / 1e6:,.0f} M/s"


def compare_translate(args, rasters, out_dir):
    omba = find_built(args.omba, args.build, "tools/omba/omba", "omba tool")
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
            median = medians(interleaved({name: lambda s=s: timed(s, out_dir)
                                          for name, s in steps.items()}, args.runs))
            cells = case.size[0] * case.size[1]
            rows.append([r.name, case.name, f"{case.size[0]}x{case.size[1]}",
                         f"{median['omba']:.3f}", f"{median['gdal']:.3f}",
                         f"{median['gdal'] / median['omba']:.1f}x", rate(cells, median["omba"]),
                         f"{median['floor']:.3f}", f"{median['omba'] / median['floor']:.2f}x",
                         verdict])
            print(" | ".join(rows[-1]), file=sys.stderr)
    head = ["raster", "case", "output", "omba s", "gdal s", "gdal/omba", "omba cells/s",
            "floor s", "omba/floor", "check"]
    print(f"\n{machine()}; medians of {args.runs} runs\n")
    print_table(head, rows, args.markdown)
    return failed


# --- views: GetImage, its I/O floor and GDAL's ReadRaster, in-process ---------------

SCREEN = (1920, 1080)
SQUARE = (1080, 1080)
CONTENDERS = ("GetImage", "I/O floor", "GDAL tiled", "GDAL striped")


def views_for(r):
    return [Case("whole raster -> 1080x1080", whole(r), SQUARE),
            Case("centre quarter -> 1080x1080", centred(r, r.columns // 2, r.rows // 2), SQUARE),
            Case("1/16 window -> 1080x1080", centred(r, r.columns // 4, r.rows // 4), SQUARE),
            Case("1920x1080 window at 1:1", centred(r, *SCREEN), SCREEN),
            Case("480x270 window -> 1920x1080", centred(r, 480, 270), SCREEN),
            Case(f"whole raster at full size ({r.columns}x{r.rows})", whole(r),
                 (r.columns, r.rows))]


class MapBounds(ctypes.Structure):
    _fields_ = [(edge, ctypes.c_double) for edge in ("left", "top", "right", "bottom")]


class Library:
    """GetImage from libombalib.so."""

    def __init__(self, path):
        self.library = ctypes.CDLL(path)
        self.library.GetImage.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                          ctypes.POINTER(MapBounds), ctypes.c_int32,
                                          ctypes.c_int32]
        self.library.GetImage.restype = ctypes.c_int32

    def run(self, r, case, out):
        """One GetImage into a new file `out`: seconds."""
        remove(out, *(os.path.splitext(out)[0] + extension for extension in (".hdr", ".clr")))
        source, destination = r.omb.encode(), out.encode()
        bounds = MapBounds(*case.window)  # GetImage clips it in place
        start = time.perf_counter()
        done = self.library.GetImage(source, destination, ctypes.byref(bounds), *case.size)
        seconds = time.perf_counter() - start
        if done != -1:
            sys.exit(f"compare_gdal: GetImage failed on {r.omb}")
        return seconds


class IoFloor:
    """IoFloor from libio_floor.so (bench/io_floor.cc)."""

    def __init__(self, path):
        self.library = ctypes.CDLL(path)
        self.library.IoFloor.argtypes = [ctypes.c_char_p, ctypes.c_char_p,
                                         ctypes.POINTER(ctypes.c_int32), ctypes.c_int32,
                                         ctypes.c_int32, ctypes.c_int32]
        self.library.IoFloor.restype = ctypes.c_int32
        self.library.IoFloorError.restype = ctypes.c_char_p

    def run(self, r, rows, case, out):
        """One floor of the case, reading the distinct source rows `rows` (an
        ascending int32 array) and writing a new file `out`: seconds."""
        remove(out)
        source, destination = r.omb.encode(), out.encode()
        pointer = rows.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))
        start = time.perf_counter()
        done = self.library.IoFloor(source, destination, pointer, len(rows), *case.size)
        seconds = time.perf_counter() - start
        if done != 0:
            sys.exit(f"compare_gdal: IoFloor failed: {self.library.IoFloorError().decode()}")
        return seconds


def gdal_cells(dataset, r, case):
    return dataset.GetRasterBand(1).ReadRaster(*case.cells(r), *case.size,
                                               resample_alg=gdal.GRIORA_NearestNeighbour)


def drop_cached_blocks(dataset):
    """Empties GDAL's block cache of the dataset's blocks; its FlushCache() leaves
    those of the overviews."""
    dataset.FlushCache()
    band = dataset.GetRasterBand(1)
    for level in range(band.GetOverviewCount()):
        band.GetOverview(level).FlushCache()
    if gdal.GetCacheUsed() != 0:
        sys.exit(f"compare_gdal: GDAL's block cache still holds {gdal.GetCacheUsed()} bytes")


def gdal_read(dataset, r, case, out):
    """One ReadRaster and a write of its buffer into a new file `out`: seconds.
    GDAL's block cache is emptied afterwards, outside the timing."""
    remove(out)
    start = time.perf_counter()
    cells = gdal_cells(dataset, r, case)
    with open(out, "wb") as output:
        output.write(cells)
    seconds = time.perf_counter() - start
    del cells
    drop_cached_blocks(dataset)
    return seconds


def check_view(datasets, r, case, ours_path):
    """Whether GetImage's output in ours_path is the nearest source cell wherever
    no rounding tie decides it, and where GDAL's buffers differ from it, per
    dataset (name: dataset): verdicts by name, and whether all is sound."""
    ours = np.fromfile(ours_path, dtype=r.dtype)
    expected, column_tie, row_tie = nearest_cells(r, case)
    if ours.size != expected.size:
        return {"GetImage": f"WROTE {ours.size:,} CELLS, NOT {expected.size:,}"}, False
    ours = ours.reshape(expected.shape)
    decided = ~np.logical_or.outer(row_tie, column_tie)
    sound = bool(np.array_equal(ours[decided], expected[decided]))
    ties = ours.size - int(decided.sum())
    verdicts = {"GetImage": "NOT THE NEAREST SOURCE CELL" if not sound else
                f"nearest cell ({ties:,} cells at ties)" if ties else "nearest cell everywhere"}
    del expected
    for name, dataset in datasets.items():
        theirs = np.frombuffer(gdal_cells(dataset, r, case), dtype=r.dtype)
        drop_cached_blocks(dataset)
        if theirs.size != ours.size:
            verdicts[name] = f"DIFFERENT SIZE: {theirs.size:,} cells"
            sound = False
            continue
        differ = ours != theirs.reshape(ours.shape)
        count = int(differ.sum())
        verdicts[name] = (f"{count:,} ({count / ours.size:.2%}), "
                          f"{int((differ & decided).sum()):,} off ties")
    return verdicts, sound


def measure_view(library, floor, datasets, r, case, out_dir, runs):
    """Checks one view and times its contenders: a dict for the report."""
    out = {name: os.path.join(out_dir, name.split()[-1].lower() + ".bil") for name in CONTENDERS}
    rows = np.ascontiguousarray(np.unique(sampled_rows(r, case)[0]), dtype=np.int32)
    contenders = {"GetImage": lambda: library.run(r, case, out["GetImage"]),
                  "I/O floor": lambda: floor.run(r, rows, case, out["I/O floor"])}
    for name, dataset in datasets.items():
        contenders[name] = lambda dataset=dataset, name=name: gdal_read(dataset, r, case,
                                                                        out[name])
    for run in contenders.values():  # untimed: the caches warm, GetImage's output to check
        run()
    verdicts, sound = check_view(datasets, r, case, out["GetImage"])
    times = interleaved(contenders, runs)
    for path in out.values():
        remove(path, os.path.splitext(path)[0] + ".hdr")
    return {"view": case.name, "window": dict(zip(("column", "row", "columns", "rows"),
                                                   case.cells(r))),
            "output": {"columns": case.size[0], "rows": case.size[1]},
            "source_rows_read": len(rows),
            "median_ms": {name: statistics.median(t) * 1000 for name, t in times.items()},
            "runs_ms": {name: [s * 1000 for s in t] for name, t in times.items()},
            "checks": verdicts, "sound": sound}


def print_views(raster, results, runs):
    print(f"\n### {raster.name}: medians of {runs} interleaved runs, milliseconds\n")
    rows = []
    for v in results:
        ms = v["median_ms"]
        rows.append([v["view"], f"{ms['GetImage']:.2f}", f"{ms['I/O floor']:.2f}",
                     f"{ms['GetImage'] / ms['I/O floor']:.2f}x",
                     f"{ms['GDAL tiled']:.2f}", f"{ms['GDAL striped']:.2f}"])
    print_table(["view", "GetImage", "its I/O floor", "GetImage/floor",
                 "GDAL tiled+overviews", "GDAL striped"], rows)
    print(f"\nChecks ({raster.name}): source rows the floor reads; GetImage's cells against "
          "the nearest source cells; cells where GDAL's differ from GetImage's\n")
    print_table(["view", "source rows", "GetImage", "GDAL tiled+overviews", "GDAL striped"],
                [[v["view"], f"{v['source_rows_read']:,}"] +
                 [v["checks"].get(name, "-") for name in ("GetImage", *CONTENDERS[2:])]
                 for v in results])


def compare_views(args, rasters, out_dir):
    library = Library(find_built(args.library, args.build, "libombalib.so", "libombalib.so",
                                 os.R_OK))
    floor = IoFloor(find_built(args.io_floor, args.build, "bench/libio_floor.so",
                               "libio_floor.so", os.R_OK))
    report = {"machine": machine(), "repeat": args.runs,
              "output_directory": os.path.dirname(out_dir),
              "rasters": []}
    failed = False
    for r in rasters:
        datasets = {"GDAL tiled": gdal.Open(r.tiled_tif), "GDAL striped": gdal.Open(r.tif)}
        results = []
        for case in views_for(r):
            results.append(measure_view(library, floor, datasets, r, case, out_dir, args.runs))
            failed |= not results[-1]["sound"]
            ms = results[-1]["median_ms"]
            print(f"{r.name} | {case.name} | " +
                  " | ".join(f"{name} {ms[name]:.2f} ms" for name in CONTENDERS), file=sys.stderr)
        report["rasters"].append({"name": r.name, "omb": r.omb, "tiled_tif": r.tiled_tif,
                                  "striped_tif": r.tif, "views": results})
    print(f"\n{machine()}")
    for r, entry in zip(rasters, report["rasters"]):
        print_views(r, entry["views"], args.runs)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(report, out, indent=1)
            out.write("\n")
    return failed


# --- driver: the GDAL driver's ReadRaster against GDAL's on the tiled GeoTIFF ------

DRIVER_CONTENDERS = ("OMBA driver", "OMBA via blocks", "GDAL tiled")


def load_driver(plugin):
    gdal.SetConfigOption("GDAL_DRIVER_PATH", os.path.dirname(plugin))
    gdal.AllRegister()
    if gdal.GetDriverByName("OMBA") is None:
        sys.exit(f"compare_gdal: GDAL did not register the OMBA driver from {plugin}")


def open_omba(path, block_based=False):
    """The raster through the OMBA driver: a plugin loaded this late comes
    after EHdr, which would claim it for the BIL twin's .hdr of the same name.
    Block-based, its band reads through IReadBlock and GDAL's own resampling,
    not the driver's IRasterIO."""
    gdal.SetConfigOption("GDAL_FORCE_CACHING", "YES" if block_based else None)
    try:
        return gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["OMBA"])
    finally:
        gdal.SetConfigOption("GDAL_FORCE_CACHING", None)


def read_into_memory(dataset, r, case):
    """One ReadRaster into memory: seconds. The block cache is emptied after."""
    start = time.perf_counter()
    cells = gdal_cells(dataset, r, case)
    seconds = time.perf_counter() - start
    del cells
    drop_cached_blocks(dataset)
    return seconds


def check_driver_view(datasets, r, case):
    """The driver's cells against the block-based read (equal, or a failure)
    and against the tiled GeoTIFF (cells that differ): verdicts, soundness."""
    cells = {}
    for name, dataset in datasets.items():
        cells[name] = np.frombuffer(gdal_cells(dataset, r, case), dtype=r.dtype)
        drop_cached_blocks(dataset)
    ours = cells["OMBA driver"]
    sound = bool(np.array_equal(ours, cells["OMBA via blocks"]))
    verdicts = {"OMBA via blocks": "equal" if sound else "DIFFERENT CELLS"}
    differ = int((ours != cells["GDAL tiled"]).sum()) if ours.size == cells["GDAL tiled"].size \
        else None
    verdicts["GDAL tiled"] = ("DIFFERENT SIZE" if differ is None else
                              f"{differ:,} ({differ / ours.size:.2%}) differ")
    return verdicts, sound and differ is not None


def compare_driver(args, rasters):
    load_driver(find_built(args.plugin, args.build, "gdalplugins/gdal_OMBA.so", "gdal_OMBA.so",
                           os.R_OK))
    report = {"machine": machine(), "repeat": args.runs, "rasters": []}
    failed = False
    for r in rasters:
        datasets = {"OMBA driver": open_omba(r.omb), "OMBA via blocks": open_omba(r.omb, True),
                    "GDAL tiled": gdal.Open(r.tiled_tif)}
        results = []
        for case in views_for(r)[:5]:
            contenders = {name: lambda d=d: read_into_memory(d, r, case)
                          for name, d in datasets.items()}
            for run in contenders.values():  # untimed: the caches warm
                run()
            verdicts, sound = check_driver_view(datasets, r, case)
            failed |= not sound
            times = interleaved(contenders, args.runs)
            results.append({"view": case.name, "output": dict(zip(("columns", "rows"), case.size)),
                            "median_ms": {n: statistics.median(t) * 1000
                                          for n, t in times.items()},
                            "runs_ms": {n: [s * 1000 for s in t] for n, t in times.items()},
                            "checks": verdicts, "sound": sound})
            ms = results[-1]["median_ms"]
            print(f"{r.name} | {case.name} | " +
                  " | ".join(f"{n} {ms[n]:.2f} ms" for n in DRIVER_CONTENDERS), file=sys.stderr)
        report["rasters"].append({"name": r.name, "omb": r.omb, "tiled_tif": r.tiled_tif,
                                  "views": results})
    print(f"\n{machine()}")
    for r, entry in zip(rasters, report["rasters"]):
        print(f"\n### {r.name}: ReadRaster into memory, medians of {args.runs} interleaved runs, "
              "milliseconds\n")
        print_table(["view", "OMBA driver", "OMBA via blocks", "GDAL tiled+overviews",
                     "tiled/driver", "driver vs blocks", "tiled vs driver"],
                    [[v["view"]] + [f"{v['median_ms'][n]:.2f}" for n in DRIVER_CONTENDERS] +
                     [f"{v['median_ms']['GDAL tiled'] / v['median_ms']['OMBA driver']:.2f}x",
                      v["checks"]["OMBA via blocks"], v["checks"]["GDAL tiled"]]
                     for v in entry["views"]])
    if args.json:
        with open(args.json, "w") as out:
            json.dump(report, out, indent=1)
            out.write("\n")
    return failed


# --- remote: the views over HTTP, from a server that models a link ---------------

SETTINGS = {"desktop": {"round_trip": 0.050, "rate": 25e6, "per_connection": False},
            "cloud": {"round_trip": 0.005, "rate": 100e6, "per_connection": True},
            "loopback": {"round_trip": 0.0, "rate": None, "per_connection": False}}
# What the driver is told of each link: its defaults suit the desktop's, and
# serve a user on loopback who sets nothing.
LINK_OPTIONS = {"desktop": {}, "loopback": {},
                "cloud": {"OMBA_REMOTE_ROUND_TRIP_MS": "5", "OMBA_REMOTE_MB_PER_SECOND": "100"}}
# The server's certificate is its own, made at its start.
SCHEME_OPTIONS = {"http": {}, "https": {"GDAL_HTTP_UNSAFESSL": "YES"}}
REMOTE_FILES = ("OMBA", "COG", "tiled, no overviews", "OMBA + .ovr, listed")
# The server's processes: one Python process answers about a request a
# millisecond, and a view of a thousand rows asks a thousand.
SERVER_PROCESSES = max(1, min(8, (os.cpu_count() or 2) // 2))
ONE_CELL = "open + cell (0, 0)"


def prepare_remote_files(r):
    """The COG and the tiled GeoTIFF without overviews of raster r, made once."""
    r.cog = os.path.splitext(r.bil)[0] + "-cog.tif"
    r.plain_tif = os.path.splitext(r.bil)[0] + "-tiled-plain.tif"
    make_once(r.cog, lambda partial: [
        ["gdal_translate", "-q", "-of", "COG", "-co", "COMPRESS=DEFLATE", "-co", "BLOCKSIZE=256",
         "-co", "OVERVIEW_RESAMPLING=NEAREST", r.bil, partial]])
    make_once(r.plain_tif, lambda partial: [
        ["gdal_translate", "-q", "-co", "TILED=YES", "-co", "BLOCKXSIZE=256", "-co",
         "BLOCKYSIZE=256", "-co", "COMPRESS=DEFLATE", r.bil, partial]])
    # The OMBA raster with external overviews (gdaladdo -ro's .ovr: tiled,
    # DEFLATE, nearest), in a folder of its own so that no other benchmark
    # reads them.
    folder = os.path.join(os.path.dirname(r.omb), "with-ovr")
    os.makedirs(folder, exist_ok=True)
    r.omb_with_ovr = os.path.join(folder, os.path.basename(r.omb))
    if not os.path.lexists(r.omb_with_ovr):
        os.symlink(r.omb, r.omb_with_ovr)
    if not os.path.exists(r.omb_with_ovr + ".ovr"):
        print("writing %s.ovr ..." % r.omb_with_ovr, file=sys.stderr)
        # Written beside a link in a folder of its own, then moved: an
        # interrupted run leaves no partial .ovr to be taken for a whole one.
        work = tempfile.mkdtemp(dir=folder)
        try:
            linked = os.path.join(work, os.path.basename(r.omb))
            os.symlink(r.omb, linked)
            with gdal_options({"COMPRESS_OVERVIEW": "DEFLATE"}):
                dataset = gdal.OpenEx(linked, gdal.OF_RASTER, allowed_drivers=["OMBA"])
                levels = [2 ** k for k in range(1, 8) if max(r.rows, r.columns) >> k >= 256]
                if dataset.BuildOverviews("NEAREST", levels) != 0:
                    sys.exit("compare_gdal: cannot write %s.ovr" % r.omb_with_ovr)
                dataset = None
            os.replace(linked + ".ovr", r.omb_with_ovr + ".ovr")
        finally:
            shutil.rmtree(work)


class ModelledServer:
    """range_server.py in processes of its own, so that the client's
    interpreter does not share their time, serving `folder` over a modelled
    link (`setting`, or none), over HTTPS when `scheme` says so, its URL and
    log in `work` (by default beside the folder); its log read back between
    views."""

    def __init__(self, folder, setting=None, work=None, scheme="http"):
        server = os.path.join(ROOT, "tests", "support", "range_server.py")
        work = work or os.path.join(folder, "..")
        self.log_path = os.path.join(work, "requests.log")
        url_file = os.path.join(work, "url")
        command = [sys.executable, server, folder, "--url-file", url_file,
                   "--log-file", self.log_path, "--processes", str(SERVER_PROCESSES)]
        if setting and setting["rate"]:
            command += ["--round-trip", str(setting["round_trip"]), "--rate", str(setting["rate"])]
            if setting["per_connection"]:
                command.append("--per-connection")
        if scheme == "https":
            command.append("--tls")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE)
        deadline = time.monotonic() + 30
        while not os.path.exists(url_file):
            if time.monotonic() > deadline or self.process.poll() is not None:
                sys.exit("compare_gdal: the range server did not start")
            time.sleep(0.05)
        with open(url_file) as f:
            self.url = f.read().strip()
        os.remove(url_file)
        self.seen = 0

    def since_last(self):
        """Requests, bytes sent and connections accepted since the last call."""
        with open(self.log_path) as f:
            lines = f.readlines()
        new, self.seen = [json.loads(line) for line in lines[self.seen:]], len(lines)
        requests = [r for r in new if "connection" not in r]
        return len(requests), sum(r["sent"] for r in requests), len(new) - len(requests)

    def stop(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)
        os.remove(self.log_path)


class NginxServed:
    """Debian's nginx (tests/support/nginx_server.py, a process of the run's
    own with all its files in a folder of its own under `work`), over HTTPS when
    `scheme` says so: on loopback (no `setting`, or one without a rate) it
    serves `folder` itself; on a modelled link it is a front to
    range_server.py modelling that link, its handshakes paid on loopback.
    Its own access log gives the requests, bytes and connections."""

    def __init__(self, folder, setting, work, scheme):
        import nginx_server
        self.upstream = None
        tls = scheme == "https"
        nginx_work = tempfile.mkdtemp(prefix="nginx-", dir=work)
        try:
            if setting and setting["rate"]:
                self.upstream = ModelledServer(folder, setting, work=work)
                self.nginx = nginx_server.NginxServer(nginx_work, upstream=self.upstream.url,
                                                      tls=tls, workers=SERVER_PROCESSES)
            else:
                self.nginx = nginx_server.NginxServer(nginx_work, folder=folder, tls=tls,
                                                      workers=SERVER_PROCESSES)
        except BaseException:
            if self.upstream:
                self.upstream.stop()
            shutil.rmtree(nginx_work, ignore_errors=True)
            raise
        self.url, self.log_path, self.work = self.nginx.url, self.nginx.log_path, nginx_work

    def since_last(self):
        return self.nginx.since_last()

    def stop(self):
        try:
            self.nginx.stop()
        finally:
            if self.upstream:
                self.upstream.stop()
            shutil.rmtree(self.work, ignore_errors=True)


def server_description(args):
    if args.server == "nginx":
        return (f"Debian's nginx ({SERVER_PROCESSES} workers) serving the files on loopback, "
                f"in front of range_server.py ({SERVER_PROCESSES} processes) on a modelled link")
    return f"range_server.py in {SERVER_PROCESSES} processes"


def start_server(args, folder, setting, scheme, work=None):
    """The server --server names, serving `folder` over `setting`'s link."""
    if args.server == "nginx":
        return NginxServed(folder, setting, work or os.path.join(folder, ".."), scheme)
    return ModelledServer(folder, setting, work=work, scheme=scheme)


def remote_view(url, driver, r, case):
    """Opens `url` afresh and reads the view: seconds."""
    gdal.VSICurlClearCache()
    start = time.perf_counter()
    dataset = gdal.OpenEx(url, gdal.OF_RASTER, allowed_drivers=[driver])
    if case.name == ONE_CELL:
        dataset.GetRasterBand(1).ReadRaster(0, 0, 1, 1)
    else:
        gdal_cells(dataset, r, case)
    seconds = time.perf_counter() - start
    dataset = None
    return seconds


def remote_views(args, rasters, server, names, setting_name, setting):
    """Every view of every raster read from each file over `server`: one
    entry a view, its requests, bytes and times for each file."""
    entries = []
    drivers = {"OMBA": "OMBA", "COG": "GTiff", "tiled, no overviews": "GTiff",
               "OMBA + .ovr, listed": "OMBA"}
    for r in rasters:
        lengths = row_index(r.omb)[1]
        for case in [Case(ONE_CELL, None, (1, 1))] + views_for(r)[:5]:
            rows = [0] if case.name == ONE_CELL else np.unique(sampled_rows(r, case)[0])
            wanted = int(lengths[rows].sum()) + 2 * len(lengths)
            entry = {"raster": r.name, "view": case.name, "sampled_rows": len(rows),
                     "sampled_bytes_and_index": wanted, "files": {}}
            for kind in REMOTE_FILES:
                url = "/vsicurl/%s/%s" % (server.url, names[(r.name, kind)])
                times, opened = [], []
                # GDAL lists the folder, and finds the .ovr there.
                listed = {"GDAL_DISABLE_READDIR_ON_OPEN": "NO"} if "listed" in kind else {}
                for _ in range(args.runs):
                    server.since_last()
                    with gdal_options(listed):
                        times.append(remote_view(url, drivers[kind], r, case))
                    requests, sent, connections = server.since_last()
                    opened.append(connections)
                # The last run's counts; the connections of every run, since
                # the first view of a kind opens those later ones reuse.
                entry["files"][kind] = {"requests": requests, "bytes": sent,
                                        "connections": connections, "runs_connections": opened,
                                        "median_s": statistics.median(times), "runs_s": times}
            if setting["rate"]:
                entry["floor_s"] = wanted / setting["rate"] + 3 * setting["round_trip"]
            entries.append(entry)
            print(f"{setting_name} | {r.name} | {case.name} | " + " | ".join(
                f"{k} {v['requests']} req {v['connections']} conn {v['bytes'] / 1e6:.2f} MB "
                f"{v['median_s']:.3f} s"
                for k, v in entry["files"].items()), file=sys.stderr)
    return entries


def user_sequence(r):
    """A user's views in the order they make them: the whole raster, a zoom
    in to the centre quarter, a pan by an eighth of it, a 1:1 window there,
    and a zoom out to the whole again."""
    left, top = r.columns // 4, r.rows // 4
    pan = (left + r.columns // 8, r.rows - top, left + r.columns // 8 + r.columns // 2,
           r.rows - top - r.rows // 2)
    return [Case("whole -> 1080x1080", whole(r), SQUARE),
            Case("zoom in: centre quarter -> 1080x1080", centred(r, r.columns // 2, r.rows // 2),
                 SQUARE),
            Case("pan by 1/8 -> 1080x1080", pan, SQUARE),
            Case("1920x1080 at 1:1 there", (pan[0], pan[1], pan[0] + SCREEN[0], pan[1] - SCREEN[1]),
                 SCREEN),
            Case("zoom out: whole -> 1080x1080", whole(r), SQUARE)]


def remote_sequences(args, rasters, server, names, setting_name):
    """The user's sequence of views of each OMBA raster, a fresh dataset a
    view, with the driver's cache off and then on (its default): each view's
    requests, round trips (GDAL's calls that fetch) and median time."""
    entries = []
    for r in rasters:
        url = "/vsicurl/%s/%s" % (server.url, names[(r.name, "OMBA")])
        for cache in ("0", None):
            times = {case.name: [] for case in user_sequence(r)}
            counts = {}
            for _ in range(args.runs):
                # The process's cache emptied: each run starts as a new process does.
                with gdal_options({"OMBA_REMOTE_CACHE_MB": "0"}):
                    remote_view(url, "OMBA", r, user_sequence(r)[-1])
                for case in user_sequence(r):
                    server.since_last()
                    gdal.NetworkStatsReset()
                    with gdal_options({"OMBA_REMOTE_CACHE_MB": cache}):
                        times[case.name].append(remote_view(url, "OMBA", r, case))
                    requests, sent, _ = server.since_last()
                    stats = json.loads(gdal.NetworkStatsGetAsSerializedJSON() or "{}")
                    actions = stats.get("handlers", {}).get("vsicurl", {}).get("files", {}).get(
                        url, {}).get("actions", {})
                    calls = sum(a.get("methods", {}).get("GET", {}).get("count", 0)
                                for a in actions.values())
                    counts[case.name] = (requests, calls, sent)
            for case in user_sequence(r):
                requests, calls, sent = counts[case.name]
                entries.append({"raster": r.name, "view": case.name,
                                "cache": "off" if cache == "0" else "on (default)",
                                "requests": requests, "round_trips": calls, "bytes": sent,
                                "median_s": statistics.median(times[case.name]),
                                "runs_s": times[case.name]})
                print(f"{setting_name} | {r.name} | sequence | {case.name} | cache "
                      f"{entries[-1]['cache']} | {requests} req {calls} calls "
                      f"{entries[-1]['median_s']:.3f} s", file=sys.stderr)
    return entries


def print_sequences(setting_name, entries, rasters):
    for r in rasters:
        print(f"\n### {setting_name}: a user's views of {r.name}, a fresh dataset each\n")
        rows = []
        views = [e for e in entries if e["raster"] == r.name and e["cache"] == "off"]
        for off in views:
            on = next(e for e in entries if e["raster"] == r.name and e["view"] == off["view"]
                      and e["cache"] != "off")
            rows.append([off["view"]] + [
                f"{e['requests']} req, {e['round_trips']} calls, {e['median_s']:.3f} s"
                for e in (off, on)])
        print_table(["view", "cache off", "cache on (the default)"], rows)


def serve_remote_files(args, rasters, out_dir):
    """The driver loaded, each raster's remote files made once and linked
    into out_dir/served (the .ovr variant in a folder of its own, with its
    .ovr): (the plugin, the folder, {(raster name, kind): name in it})."""
    plugin = find_built(args.plugin, args.build, "gdalplugins/gdal_OMBA.so", "gdal_OMBA.so",
                        os.R_OK)
    load_driver(plugin)
    for r in rasters:
        prepare_remote_files(r)
    folder = os.path.join(out_dir, "served")
    os.makedirs(os.path.join(folder, "with-ovr"))
    names = {}
    for r in rasters:
        for kind, path in zip(REMOTE_FILES, (r.omb, r.cog, r.plain_tif, r.omb_with_ovr)):
            name = os.path.basename(path)
            if path == r.omb_with_ovr:
                name = "with-ovr/" + name
                os.symlink(path + ".ovr", os.path.join(folder, name + ".ovr"))
            os.symlink(path, os.path.join(folder, name))
            names[(r.name, kind)] = name
    return plugin, folder, names


def link_name(setting_name, scheme):
    return setting_name + (" over HTTPS" if scheme == "https" else "")


def compare_remote(args, rasters, out_dir):
    _, folder, names = serve_remote_files(args, rasters, out_dir)
    common = {"GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR", "OMBA_REMOTE_CACHE_MB": "0",
              "GDAL_HTTP_TIMEOUT": "300", "CPL_VSIL_CURL_CHUNK_SIZE": None}
    report = {"machine": machine(), "repeat": args.runs, "settings": {},
              "load": [os.getloadavg()[0]]}
    for setting_name in args.settings:
        setting = SETTINGS[setting_name]
        for scheme in args.schemes:
            name = link_name(setting_name, scheme)
            with gdal_options(dict(common, **LINK_OPTIONS[setting_name],
                                   **SCHEME_OPTIONS[scheme])):
                server = start_server(args, folder, setting, scheme)
                try:
                    entries = remote_views(args, rasters, server, names, name, setting)
                    with gdal_options({"CPL_VSIL_NETWORK_STATS_ENABLED": "YES"}):
                        sequences = remote_sequences(args, rasters, server, names, name)
                finally:
                    server.stop()
            report["settings"][name] = {"model": setting, "scheme": scheme, "views": entries,
                                        "sequences": sequences}
    report["load"].append(os.getloadavg()[0])
    print(f"\n{machine()}; medians of {args.runs} runs; {server_description(args)}; load "
          f"average (1 min) {report['load'][0]:.1f} before, {report['load'][1]:.1f} after")
    for name, result in report["settings"].items():
        model = result["model"]
        link = "one link shared by all connections" if not model["per_connection"] else \
            "each connection"
        for r in rasters:
            if model["rate"]:
                print(f"\n### {name}: {model['round_trip'] * 1000:.0f} ms round trip, "
                      f"{model['rate'] / 1e6:.0f} MB/s for {link}; {r.name}\n")
            else:
                print(f"\n### {name}: no modelled link; {r.name}\n")
            rows = []
            for e in (e for e in result["views"] if e["raster"] == r.name):
                f = e["files"]
                cells = [f"{f[k]['requests']} ({f[k]['connections']}), "
                         f"{f[k]['bytes'] / 1e6:.2f} MB, {f[k]['median_s']:.3f} s"
                         for k in REMOTE_FILES]
                omba, cog, plain, with_ovr = (f[k]["median_s"] for k in REMOTE_FILES)
                floor = f"{e['floor_s']:.3f} s ({omba / e['floor_s']:.2f}x)" \
                    if "floor_s" in e else "-"
                rows.append([e["view"], *cells,
                             f"{f['OMBA']['bytes'] / e['sampled_bytes_and_index']:.2f}x",
                             f"{omba / cog:.2f}x", f"{plain / omba:.2f}x", floor,
                             f"{with_ovr / cog:.2f}x"])
            print_table(["view", "OMBA: requests (connections), bytes, time", "COG + overviews",
                         "tiled, no overviews", "OMBA + .ovr, listed",
                         "OMBA bytes / (sampled rows + index)",
                         "OMBA / COG time", "tiled / OMBA time",
                         "sampled bytes + 3 round trips (OMBA / it)",
                         "OMBA + .ovr / COG time"], rows)
    for setting_name, result in report["settings"].items():
        print_sequences(setting_name, result["sequences"], rasters)
    if "http" in args.schemes and "https" in args.schemes:
        print_https_against_http(report, rasters, args.settings)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(report, out, indent=1)
            out.write("\n")
    return False


def print_https_against_http(report, rasters, settings):
    """Each link's views over HTTPS beside the same over plain HTTP, OMBA and
    the COG."""
    for setting_name in settings:
        plain = report["settings"][link_name(setting_name, "http")]["views"]
        secure = report["settings"][link_name(setting_name, "https")]["views"]
        print(f"\n### {setting_name}: HTTPS against plain HTTP, medians\n")
        rows = []
        for h, s in zip(plain, secure):
            o, c = s["files"]["OMBA"], s["files"]["COG"]
            oh, ch = h["files"]["OMBA"], h["files"]["COG"]
            rows.append([h["raster"].split(" ")[0] + " " + h["raster"].split(" ")[1], h["view"],
                         f"{o['median_s']:.3f} s ({o['connections']})",
                         f"{oh['median_s']:.3f} s ({oh['connections']})",
                         f"{o['median_s'] / oh['median_s']:.2f}x",
                         f"{c['median_s']:.3f} s ({c['connections']})",
                         f"{ch['median_s']:.3f} s",
                         f"{o['median_s'] / c['median_s']:.2f}x"])
        print_table(["raster", "view", "OMBA HTTPS (connections)", "OMBA HTTP (connections)",
                     "OMBA HTTPS / HTTP", "COG HTTPS (connections)", "COG HTTP",
                     "OMBA / COG over HTTPS"], rows)


def compare_qgis(args, rasters, out_dir):
    """QGIS adding each raster as a layer over the modelled server and
    drawing it whole (bench/qgis_draw.py, a process of its own)."""
    plugin, folder, names = serve_remote_files(args, rasters, out_dir)
    kinds = REMOTE_FILES[:3]  # OMBA, the COG, the tiled GeoTIFF
    environment = dict(os.environ, GDAL_DRIVER_PATH=os.path.dirname(plugin),
                       GDAL_DISABLE_READDIR_ON_OPEN="EMPTY_DIR", OMBA_REMOTE_CACHE_MB="0",
                       GDAL_HTTP_TIMEOUT="300",
                       QGIS_CUSTOM_CONFIG_PATH=os.path.join(out_dir, "qgis"))
    print(f"\n{machine()}; medians of {args.runs} runs; {server_description(args)}")
    for setting_name in args.settings:
        setting = SETTINGS[setting_name]
        for scheme in args.schemes:
            server = start_server(args, folder, setting, scheme)
            try:
                urls = ["/vsicurl/%s/%s" % (server.url, names[(r.name, kind)])
                        for r in rasters for kind in kinds]
                done = subprocess.run(
                    [sys.executable, os.path.join(ROOT, "bench", "qgis_draw.py"),
                     server.log_path, str(args.runs)] + urls,
                    env=dict(environment, **LINK_OPTIONS[setting_name], **SCHEME_OPTIONS[scheme]),
                    stdout=subprocess.PIPE, text=True, check=True)
                drawn = {d["url"]: d for d in map(json.loads, done.stdout.splitlines())}
            finally:
                server.stop()
            link = f"{setting['round_trip'] * 1000:.0f} ms round trip, " \
                f"{setting['rate'] / 1e6:.0f} MB/s" if setting["rate"] else "no modelled link"
            print(f"\n### {link_name(setting_name, scheme)}: {link}; a layer added and drawn "
                  "whole at 1080 x 1080\n")
            rows = []
            for r, i in zip(rasters, range(0, len(urls), 3)):
                cells = [drawn[url] for url in urls[i:i + 3]]
                medians = [statistics.median(c["runs_s"]) for c in cells]
                rows.append([r.name] + [f"{c['requests']} ({c['connections']}), "
                                        f"{c['bytes'] / 1e6:.2f} MB, {m:.3f} s"
                                        for c, m in zip(cells, medians)] +
                            [f"{medians[0] / medians[1]:.2f}x"])
            print_table(["raster", "OMBA: requests (connections), bytes, time",
                         "COG + overviews", "tiled, no overviews", "OMBA / COG time"], rows)
    return False


# --- scale: an archive of tiles summed on a Dask cluster of worker processes -------

SCALE_GRID, SCALE_SIDE = 8, 2000  # 8 x 8 tiles of 2000 x 2000 cut from the class map
SCALE_WORKERS = (1, 2, 4, 8)
SCALE_FILES = ("OMBA", "GeoTIFF")
SCALE_PLACES = ("local", "server")
# The shapes of a run: a task per tile; rioxarray's open_rasterio of each
# tile in the client (a chunk per tile) and a sum computed on the cluster;
# and tasks of several tile reads over several passes of the archive, as an
# archive of that many more tiles would be read, so that neither the cost of
# each task nor that of submitting and gathering a run decides the figure.
SCALE_SHAPES = ("task per tile", "rioxarray", "batched")


def scale_tiles(classmap, plugin):
    """{file kind: [the tiles' paths]}: the class map cut into 8 x 8 tiles of
    2000 x 2000 as OMBA rasters (the driver's CreateCopy, with a row index)
    and as tiled DEFLATE GeoTIFFs (256 x 256 blocks), made once beside the
    bench's rasters: in a folder of their own, renamed into place once whole."""
    import concurrent.futures
    folder = os.path.join(data_directory(), "scale-tiles")
    names = [(row, col) for row in range(SCALE_GRID) for col in range(SCALE_GRID)]
    tiles = {kind: [os.path.join(folder, kind.lower(), "tile_%d_%d.%s" % (
        row, col, "OMB" if kind == "OMBA" else "tif")) for row, col in names]
        for kind in SCALE_FILES}
    if os.path.isdir(folder):
        return tiles
    print(f"writing {folder} ...", file=sys.stderr)
    partial = f"{folder}.partial-{os.getpid()}"
    environment = dict(os.environ, GDAL_DRIVER_PATH=os.path.dirname(plugin))
    formats = {"OMBA": ["-of", "OMBA"],
               "GeoTIFF": ["-co", "TILED=YES", "-co", "BLOCKXSIZE=256", "-co", "BLOCKYSIZE=256",
                           "-co", "COMPRESS=DEFLATE"]}
    jobs = []
    for kind in SCALE_FILES:
        os.makedirs(os.path.join(partial, kind.lower()))
        for (row, col), path in zip(names, tiles[kind]):
            window = [str(v) for v in (col * SCALE_SIDE, row * SCALE_SIDE, SCALE_SIDE,
                                       SCALE_SIDE)]
            jobs.append(["gdal_translate", "-q", "-srcwin", *window, *formats[kind],
                         classmap.bil, path.replace(folder, partial, 1)])
    try:
        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            for done in pool.map(lambda job: subprocess.run(job, env=environment,
                                                            capture_output=True, text=True),
                                 jobs):
                if done.returncode != 0:
                    raise RuntimeError(f"{' '.join(done.args)} failed:\n{done.stderr}")
        os.rename(partial, folder)
    finally:
        shutil.rmtree(partial, ignore_errors=True)
    return tiles


def scale_expected(classmap):
    """Each tile's sum, from the class map's cells."""
    cells = classmap.cells()
    return [int(cells[row * SCALE_SIDE:(row + 1) * SCALE_SIDE,
                      col * SCALE_SIDE:(col + 1) * SCALE_SIDE].sum(dtype=np.uint64))
            for row in range(SCALE_GRID) for col in range(SCALE_GRID)]


def scale_read_sum(paths):
    """Run in a worker: the sum of the cells of the rasters, each opened, read
    whole and closed in turn."""
    from osgeo import gdal as worker_gdal
    worker_gdal.UseExceptions()
    total = 0
    for path in paths:
        dataset = worker_gdal.Open(path)
        total += int(dataset.GetRasterBand(1).ReadAsArray().sum(dtype=np.uint64))
        dataset = None
    return total


def scale_run(client, shape, paths, args):
    """One run of a shape over the tiles: the seconds it took and the sum."""
    start = time.perf_counter()
    if shape == "task per tile":
        total = sum(client.gather(client.map(scale_read_sum, [[p] for p in paths],
                                             pure=False)))
    elif shape == "rioxarray":
        import rioxarray
        arrays = [rioxarray.open_rasterio(p, chunks={"band": 1, "x": SCALE_SIDE,
                                                     "y": SCALE_SIDE}, lock=False)
                  for p in paths]
        import dask.array
        cells = dask.array.stack([a.data for a in arrays])
        total = int(client.compute(cells.sum(dtype=np.uint64)).result())
    else:
        reads = paths * args.passes
        batches = [reads[at:at + args.tiles_per_task]
                   for at in range(0, len(reads), args.tiles_per_task)]
        total = sum(client.gather(client.map(scale_read_sum, batches, pure=False)))
    return time.perf_counter() - start, total


def scale_cluster(workers, environment, directory):
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           env=environment, dashboard_address=":0", local_directory=directory,
                           silence_logs=40)
    client = Client(cluster, timeout=120)
    client.wait_for_workers(workers, timeout=120)
    return client


def compare_scale(args, rasters, out_dir):
    try:
        import distributed  # noqa: F401 (what the cluster needs)
        import rioxarray  # noqa: F401
    except ImportError as missing:
        sys.exit(f"compare_gdal: scale needs python3-distributed and python3-rioxarray: {missing}")
    plugin = find_built(args.plugin, args.build, "gdalplugins/gdal_OMBA.so", "gdal_OMBA.so",
                        os.R_OK)
    classmap = rasters[0]
    tiles = scale_tiles(classmap, plugin)
    expected = scale_expected(classmap)
    folder = os.path.dirname(os.path.dirname(tiles["OMBA"][0]))
    scheme = args.schemes[0]
    server = start_server(args, folder, None, scheme, work=out_dir)
    url = server.url
    # Every worker process loads the plugin from its environment, reads with
    # one thread (GDAL_NUM_THREADS=1: a worker is a core, for both files), and
    # keeps nothing between runs: no range cache of the driver's, and no
    # /vsicurl/ region cache once a file is closed.
    environment = {"GDAL_DRIVER_PATH": os.path.dirname(plugin), "GDAL_NUM_THREADS": "1",
                   "OMBA_REMOTE_CACHE_MB": "0", "CPL_VSIL_CURL_NON_CACHED": "/vsicurl/",
                   "GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR", "CPL_VSIL_CURL_USE_HEAD": "YES",
                   "GDAL_HTTP_TIMEOUT": "60", "GDAL_HTTP_MAX_RETRY": "0",
                   **SCHEME_OPTIONS[scheme]}
    os.environ.update(environment)
    load_driver(plugin)
    for key, value in environment.items():
        gdal.SetConfigOption(key, value)
    places = {"local": tiles,
              "server": {kind: [f"/vsicurl/{url}/{os.path.relpath(p, folder)}" for p in paths]
                         for kind, paths in tiles.items()}}
    # Every cluster is started first and every contender of every cluster is
    # interleaved with the others, so that the figures of 1 and 8 workers
    # meet the same load of a shared machine.
    load = [os.getloadavg()[0]]
    clients, failed = {}, False
    try:
        for workers in args.workers:
            clients[workers] = scale_cluster(workers, environment, out_dir)
        contenders, want = {}, {}
        for workers in args.workers:
            for shape in SCALE_SHAPES:
                for place in SCALE_PLACES:
                    for kind in SCALE_FILES:
                        contenders[(workers, shape, place, kind)] = places[place][kind]
                        want[(workers, shape, place, kind)] = sum(expected) * (
                            args.passes if shape == "batched" else 1)
        for key, paths in contenders.items():  # untimed: the check
            _, total = scale_run(clients[key[0]], key[1], paths, args)
            if total != want[key]:
                print(f"{key}: sum {total}, expected {want[key]}", file=sys.stderr)
                failed = True
        load.append(os.getloadavg()[0])
        times = interleaved({key: lambda k=key, p=paths: scale_run(clients[k[0]], k[1], p,
                                                                   args)[0]
                             for key, paths in contenders.items()}, args.runs)
        load.append(os.getloadavg()[0])
        results = {key: statistics.median(seconds) for key, seconds in times.items()}
    finally:
        for client in clients.values():
            cluster = client.cluster
            client.close()
            cluster.close()
        server.stop()
    print_scale(args, results, load)
    return failed


def print_scale(args, results, load):
    cells = SCALE_GRID * SCALE_GRID * SCALE_SIDE * SCALE_SIDE
    print(f"\n{machine()}; {server_description(args)}, over {args.schemes[0].upper()}; "
          "one thread per worker "
          "process; load average (1 min) "
          f"{', '.join(f'{v:.1f}' for v in load)} before, after the checks and after the runs")
    print(f"\n### {SCALE_GRID * SCALE_GRID} tiles of {SCALE_SIDE}x{SCALE_SIDE} (8-bit) summed on a "
          f"LocalCluster, medians of {args.runs} interleaved runs, seconds (and cells a second "
          f"at {args.workers[-1]} workers)\n")
    head = ["shape", "where", "file"] + [f"{w} workers" for w in args.workers] + [
        f"{args.workers[0]} -> {args.workers[-1]}", f"Mcells/s at {args.workers[-1]}",
        "OMBA/GeoTIFF throughput"]
    rows = []
    for shape in SCALE_SHAPES:
        passes = args.passes if shape == "batched" else 1
        name = shape if shape != "batched" else (
            f"{args.tiles_per_task} tile reads a task, {passes} passes")
        for place in SCALE_PLACES:
            for kind in SCALE_FILES:
                s = [results[(w, shape, place, kind)] for w in args.workers]
                last = args.workers[-1]
                ratio = results[(last, shape, place, "GeoTIFF")] / results[(last, shape, place,
                                                                            "OMBA")]
                rows.append([name, place, kind] + [f"{v:.3f}" for v in s] +
                            [f"{s[0] / s[-1]:.1f}x", f"{cells * passes / s[-1] / 1e6:,.0f}",
                             f"{ratio:.2f}x" if kind == "OMBA" else ""])
    print_table(head, rows)


def main():
    gdal.UseExceptions()
    # A run stopped by a signal stops its servers and removes its folder too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", nargs="?",
                        choices=("translate", "views", "driver", "remote", "qgis", "scale"),
                        default="translate",
                        help="translate: omba extract against gdal_translate (the default); "
                        "views: GetImage against its I/O floor and GDAL's ReadRaster, in-process; "
                        "driver: the GDAL driver's ReadRaster against GDAL's on the tiled GeoTIFF; "
                        "remote: the driver's views over HTTP against a COG's and a tiled "
                        "GeoTIFF's, over a modelled link; "
                        "qgis: QGIS adding and drawing each raster over that link; "
                        "scale: an archive of tiles summed on a Dask cluster, OMBA and GeoTIFF")
    parser.add_argument("--settings", default="desktop,cloud",
                        help="remote, qgis: the modelled links, of " + ", ".join(SETTINGS))
    parser.add_argument("--schemes", default="http",
                        help="remote, qgis: http, https or both (http,https: side by side); "
                        "scale: the one its server serves (default: http)")
    parser.add_argument("--server", choices=("python", "nginx"), default="python",
                        help="remote, qgis, scale: the suite's range_server.py (the default) or "
                        "Debian's nginx, serving the files on loopback and a TLS front to "
                        "range_server.py on a modelled link")
    parser.add_argument("--runs", "--repeat", dest="runs", type=int,
                        help="timed runs of each contender (default: translate 5, views 7)")
    parser.add_argument("--build", help="the build directory (default: build/bench, "
                        "else build/default)")
    parser.add_argument("--omba", help="translate: the omba tool (default: BUILD/tools/omba/omba)")
    parser.add_argument("--library", help="views: libombalib.so (default: BUILD/libombalib.so)")
    parser.add_argument("--io-floor",
                        help="views: libio_floor.so (default: BUILD/bench/libio_floor.so)")
    parser.add_argument("--plugin",
                        help="driver, remote, scale: gdal_OMBA.so "
                        "(default: BUILD/gdalplugins/gdal_OMBA.so)")
    parser.add_argument("--workers", default="1,2,4,8",
                        help="scale: the clusters' numbers of worker processes (default: 1,2,4,8)")
    parser.add_argument("--tiles-per-task", type=int, default=16,
                        help="scale: the tile reads of a batched task (default: 16)")
    parser.add_argument("--passes", type=int, default=16,
                        help="scale: the batched runs' passes over the archive (default: 16)")
    parser.add_argument("--make-rasters",
                        help="make_bench_rasters (default: BUILD/bench/make_bench_rasters)")
    parser.add_argument("--out", help="where the outputs go, in a directory of their own "
                        "(default: /dev/shm, memory-backed)")
    parser.add_argument("--markdown", action="store_true",
                        help="translate: print the table as Markdown (views always does)")
    parser.add_argument("--json", help="views, driver, remote: also write the results, every "
                        "run's time included, as JSON to this file")
    args = parser.parse_args()
    args.settings = args.settings.split(",")
    if any(name not in SETTINGS for name in args.settings):
        parser.error("--settings takes " + ", ".join(SETTINGS))
    args.schemes = args.schemes.split(",")
    if any(scheme not in SCHEME_OPTIONS for scheme in args.schemes):
        parser.error("--schemes takes http, https or both")
    if args.mode == "scale" and len(args.schemes) != 1:
        parser.error("scale serves one scheme: --schemes http or --schemes https")
    views = args.mode in ("views", "driver", "remote")
    if args.json and not views:
        parser.error("--json is for the views and driver modes")
    if args.runs is None:
        args.runs = 3 if args.mode in ("remote", "qgis") else 7 if views else 5
    if args.runs < 1:
        parser.error("at least one run")
    args.workers = [int(w) for w in args.workers.split(",")]
    make_rasters = find_built(args.make_rasters, args.build, "bench/make_bench_rasters",
                              "make_bench_rasters")
    os.environ["OMBA_BENCH_DATA"] = data_directory()
    rasters = prepare_rasters(make_rasters, tiled=views)
    base = args.out or ("/dev/shm" if os.path.isdir("/dev/shm") else data_directory())
    out_dir = tempfile.mkdtemp(prefix="compare_gdal-", dir=base)
    try:
        if args.mode == "driver":
            failed = compare_driver(args, rasters)
        elif args.mode == "remote":
            failed = compare_remote(args, rasters, out_dir)
        elif args.mode == "qgis":
            failed = compare_qgis(args, rasters, out_dir)
        elif args.mode == "scale":
            failed = compare_scale(args, rasters, out_dir)
        else:
            failed = (compare_views if views else compare_translate)(args, rasters, out_dir)
    finally:
        shutil.rmtree(out_dir)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
