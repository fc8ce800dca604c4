"""Threads reading random views of a raster over the network at once, each
with a dataset of its own, for a bounded time; every view compared with the
same view of the local file. Run in a process of its own:

    python3 remote_load.py REMOTE LOCAL THREADS SECONDS

prints one JSON object: the views read, those that differed or failed, and
the open descriptors and resident memory before the threads started and
after they ended, their datasets closed and the driver unloaded, GDAL's
caches cleared each time.
"""
import json
import os
import random
import sys
import threading
import time


def resident_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descriptors():
    """What each open descriptor is open on."""
    named = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            named.append(os.readlink("/proc/self/fd/" + fd))
        except OSError:
            pass  # the listing's own
    return sorted(named)


def main():
    remote, local, threads, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(
        sys.argv[4])
    from osgeo import gdal
    import numpy as np
    gdal.UseExceptions()
    theirs = gdal.Open(local)
    rows, cols = theirs.RasterYSize, theirs.RasterXSize
    theirs = None
    # One view of each kind first, so that what GDAL and the driver set up
    # once for the process is there before the counts start.
    warm = gdal.OpenEx(remote, gdal.OF_RASTER, allowed_drivers=["OMBA"])
    warm.GetRasterBand(1).ReadRaster(0, 0, cols, rows, 64, 64)
    warm = None
    gdal.VSICurlClearCache()
    before = {"descriptors": descriptors(), "resident_kb": resident_kb()}
    outcome = {"views": 0, "differ": [], "errors": []}
    lock = threading.Lock()
    stop = time.monotonic() + seconds

    def read(seed):
        pick = random.Random(seed)
        try:
            ours = gdal.OpenEx(remote, gdal.OF_RASTER, allowed_drivers=["OMBA"])
            mine = gdal.Open(local)
            while time.monotonic() < stop:
                w, h = pick.randint(1, cols), pick.randint(1, rows)
                x, y = pick.randint(0, cols - w), pick.randint(0, rows - h)
                bw = max(1, min(2 * w, pick.randint(1, 300)))
                bh = max(1, min(2 * h, pick.randint(1, 300)))
                view = (x, y, w, h, bw, bh)
                got = ours.GetRasterBand(1).ReadAsArray(*view)
                want = mine.GetRasterBand(1).ReadAsArray(*view)
                with lock:
                    outcome["views"] += 1
                    if not np.array_equal(got, want):
                        outcome["differ"].append(view)
            ours = mine = None
        except Exception as error:
            with lock:
                outcome["errors"].append(str(error))

    running = [threading.Thread(target=read, args=(k,)) for k in range(threads)]
    for thread in running:
        thread.start()
    for thread in running:
        thread.join(seconds + 120)
    outcome["hung"] = sum(thread.is_alive() for thread in running)
    outcome["before"] = before
    gdal.VSICurlClearCache()
    # The driver's lanes keep their connections for the process, as GDAL
    # keeps each thread's: they end, and close them, when GDAL unloads the
    # driver.
    outcome["kept"] = len(descriptors())
    gdal.GDALDestroyDriverManager()
    # Connections the server closes go when curl next looks at them.
    for _ in range(50):
        if len(descriptors()) <= len(before["descriptors"]):
            break
        time.sleep(0.1)
        gdal.VSICurlClearCache()
    outcome["after"] = {"descriptors": descriptors(), "resident_kb": resident_kb()}
    print(json.dumps(outcome))


if __name__ == "__main__":
    main()
