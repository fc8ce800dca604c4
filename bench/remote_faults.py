#!/usr/bin/python3
"""The driver's reads of the benchmark class map over a server that fails
as object stores do, with GDAL's retries on: the closing figures of the
driver's retries, in one run.

    bench/remote_faults.py [--views N] [--build DIR] [--plugin PATH]

Serves the 16000 x 16000 class map (compare_gdal.py makes it, in
OMBA_BENCH_DATA or /dev/shm/omba-bench) from the suite's server
(tests/support/range_server.py, in 8 processes, no modelled link) and reads
N random reduced views (each a window of a quarter of the raster or more, to
at most 1080 x 1080, a fresh dataset each, GDAL_HTTP_MAX_RETRY=3,
GDAL_HTTP_RETRY_DELAY=0.01) over /vsicurl/ and over /vsis3/:

- without faults, and with 1 % of the data requests answering 503 at random:
  the views exact against the local file's, those that failed, and the
  requests of each run, with the faults served;
- with every third data request failing (N / 20 views);
- the file replaced by another of the same size and a later date between
  two opens: the second open's cells against the old file's and the new's;
- a server that stalls every answer, GDAL_HTTP_TIMEOUT=3: the time until the
  view fails, and its message.
"""
import argparse
import json
import multiprocessing
import os
import random
import shutil
import sys
import tempfile
import time

import numpy as np
from osgeo import gdal

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import faults  # noqa: E402  (the suite's own)
import ombatest  # noqa: E402
import range_server  # noqa: E402

BUCKET = "bucket"


def views(rows, cols, count, seed=27):
    pick = random.Random(seed)
    out = []
    for _ in range(count):
        w, h = pick.randint(cols // 4, cols), pick.randint(rows // 4, rows)
        x, y = pick.randint(0, cols - w), pick.randint(0, rows - h)
        scale = max(w / 1080, h / 1080, 1)
        out.append((x, y, w, h, max(1, int(w / scale)), max(1, int(h / scale))))
    return out


class Served:
    """The folder served by range_server in 8 processes, each request a
    line of a shared log."""

    def __init__(self, folder, fault=None):
        self.log_path = tempfile.mktemp(prefix="requests-", dir=folder)
        handle = os.open(self.log_path, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)

        def record(request):
            os.write(handle, (json.dumps(request._asdict()) + "\n").encode())
        self.server = range_server.RangeServer(folder, processes=8, record=record, faults=fault)

    def requests(self):
        with open(self.log_path) as f:
            lines = [json.loads(line) for line in f]
        data = [r for r in lines if r["range"] and r["path"].endswith(".OMB")]
        return len(data), sum(1 for r in data if r["status"] in (503, 500, 0))

    def stop(self):
        self.server.stop()
        os.remove(self.log_path)


def read_views(path, local, windows, options):
    exact = failed = 0
    messages = []
    band = local.GetRasterBand(1)
    with ombatest.gdal_options(options):
        for window in windows:
            gdal.VSICurlClearCache()
            try:
                dataset = gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["OMBA"])
                got = dataset.GetRasterBand(1).ReadAsArray(*window)
                dataset = None
            except RuntimeError as error:
                failed += 1
                messages.append(str(error))
                continue
            exact += np.array_equal(got, band.ReadAsArray(*window))
    return exact, failed, messages[:3]


def run_scheme(folder, raster, local, windows, s3, fault, options):
    served = Served(folder, fault)
    try:
        settings = dict(options)
        if s3:
            settings.update(ombatest.s3_options(served.server))
            path = "/vsis3/%s/%s" % (BUCKET, os.path.basename(raster))
        else:
            path = "/vsicurl/%s/%s/%s" % (served.server.url, BUCKET, os.path.basename(raster))
        start = time.monotonic()
        exact, failed, messages = read_views(path, local, windows, settings)
        seconds = time.monotonic() - start
        requests, faulted = served.requests()
    finally:
        served.stop()
    return {"views": len(windows), "exact": exact, "failed": failed, "requests": requests,
            "faults": faulted, "seconds": round(seconds, 1), "messages": messages}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--views", type=int, default=200)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    parser.add_argument("--plugin")
    args = parser.parse_args()
    plugin = args.plugin or os.path.join(args.build, "gdalplugins", "gdal_OMBA.so")
    gdal.SetConfigOption("GDAL_DRIVER_PATH", os.path.dirname(plugin))
    gdal.AllRegister()
    gdal.UseExceptions()
    data = os.environ.get("OMBA_BENCH_DATA", "/dev/shm/omba-bench")
    source = os.path.join(data, "classmap-g1.OMB")
    if not os.path.exists(source):
        sys.exit("remote_faults: %s is not there: run bench/compare_gdal.py first" % source)
    folder = tempfile.mkdtemp(prefix="remote-faults-", dir="/dev/shm")
    try:
        os.makedirs(os.path.join(folder, BUCKET))
        raster = os.path.join(folder, BUCKET, "classmap.OMB")
        os.symlink(source, raster)
        local = gdal.OpenEx(source, gdal.OF_RASTER, allowed_drivers=["OMBA"])
        windows = views(local.RasterYSize, local.RasterXSize, args.views)
        options = dict(ombatest.HTTP_OPTIONS, GDAL_HTTP_MAX_RETRY="3",
                       GDAL_HTTP_RETRY_DELAY="0.01", OMBA_REMOTE_CACHE_MB="0",
                       GDAL_HTTP_TIMEOUT="30")
        results = {}
        for s3 in (False, True):
            scheme = "/vsis3/" if s3 else "/vsicurl/"
            for name, fault, count in (
                    ("no faults", None, len(windows)),
                    ("1 % 503", lambda: faults.Faults("status", fraction=0.01, status=503,
                                                      seed=random.randrange(1 << 30)),
                     len(windows)),
                    ("every third fails", lambda: faults.Faults("status", every=3, status=503),
                     max(1, len(windows) // 20))):
                result = run_scheme(folder, raster, local, windows[:count], s3,
                                    fault() if fault else None, options)
                results[(scheme, name)] = result
                print(scheme, name, json.dumps(result), flush=True)
        # The replaced file: a copy of the class map, then one of the same
        # size with other cells and a later date, between two opens.
        copy = os.path.join(folder, BUCKET, "replaced.OMB")
        shutil.copyfile(source, copy)
        served = Served(folder)
        try:
            path = "/vsicurl/%s/%s/replaced.OMB" % (served.server.url, BUCKET)
            view = windows[0]
            with ombatest.gdal_options(dict(options, OMBA_REMOTE_CACHE_MB="64")):
                first = gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["OMBA"])
                old = first.GetRasterBand(1).ReadAsArray(*view)
                first = None
                new_cells = replace_with_other_cells(copy, source)
                os.utime(copy, (time.time() + 5,) * 2)
                gdal.VSICurlClearCache()
                second = gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["OMBA"])
                try:
                    got = second.GetRasterBand(1).ReadAsArray(*view)
                    outcome = ("new cells" if np.array_equal(got, new_cells.ReadAsArray(*view))
                               else "old cells" if np.array_equal(got, old) else "other cells")
                except RuntimeError as error:
                    outcome = "error: %s" % error
                print("replaced file, cache on:", outcome, flush=True)
        finally:
            served.stop()
        # A stalled server.
        served = Served(folder, faults.Faults("stall", every=1, stall=40, spared=2))
        try:
            path = "/vsicurl/%s/%s/classmap.OMB" % (served.server.url, BUCKET)
            with ombatest.gdal_options(dict(options, GDAL_HTTP_TIMEOUT="3",
                                            GDAL_HTTP_RETRY_DELAY="1")):
                gdal.VSICurlClearCache()
                start = time.monotonic()
                try:
                    dataset = gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["OMBA"])
                    dataset.GetRasterBand(1).ReadAsArray(*windows[0])
                    outcome = "read"
                except RuntimeError as error:
                    outcome = "error: %s" % error
                print("stalled server, GDAL_HTTP_TIMEOUT=3, GDAL_HTTP_MAX_RETRY=3, "
                      "GDAL_HTTP_RETRY_DELAY=1: %.1f s, %s" % (time.monotonic() - start, outcome),
                      flush=True)
        finally:
            served.stop()
    finally:
        shutil.rmtree(folder)


def replace_with_other_cells(copy, source):
    """Writes over `copy` a raster of the same size whose cells differ (the
    class map's rows in reverse order, its row index to match); returns
    the band of the new cells read locally."""
    at, lengths = ombatest.row_index(source)
    with open(source, "rb") as f:
        whole = bytearray(f.read())
    starts = np.concatenate([[128], 128 + np.cumsum(lengths)])
    rows = [bytes(whole[starts[i]:starts[i + 1]]) for i in range(len(lengths))]
    body = b"".join(reversed(rows))
    whole[128:128 + len(body)] = body
    index = np.array([len(r) for r in reversed(rows)], dtype="<u2").tobytes()
    whole[at:at + len(index)] = index
    with open(copy + ".partial", "wb") as f:
        f.write(bytes(whole))
    os.replace(copy + ".partial", copy)
    dataset = gdal.OpenEx(copy, gdal.OF_RASTER, allowed_drivers=["OMBA"])
    replace_with_other_cells.dataset = dataset
    return dataset.GetRasterBand(1)


if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    main()
