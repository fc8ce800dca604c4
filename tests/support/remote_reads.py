"""Views of a raster read over the network and compared with the same views
of the local file, in a process of their own, so that a crash or a hang of
one read is a failed case and not the end of a test run.

    python3 remote_reads.py '{"remote": "/vsicurl/...", "local": "/tmp/x.OMB",
                              "options": {...}, "views": ["reduced", ...]}'

prints one JSON object: for each view, "exact", "differs", or "error: "
and GDAL's message; and the warnings GDAL gave. run() does it from a test,
bounded in time.
"""
import json
import os
import subprocess
import sys
import tempfile

# The views a user makes, for a raster of `rows` x `cols` cells:
# (x, y, width, height, buffer width, buffer height).
VIEWS = {
    "reduced": lambda rows, cols: (0, 0, cols, rows, max(1, cols // 5), max(1, rows // 5)),
    "one to one": lambda rows, cols: (cols // 8, rows // 3, cols // 2, rows // 3,
                                      cols // 2, rows // 3),
    "enlarged": lambda rows, cols: (cols // 3, rows // 2, 12, 9, 96, 72),
    "one cell": lambda rows, cols: (cols - 1, rows - 1, 1, 1, 1, 1),
}
ALL_VIEWS = list(VIEWS) + ["translate"]


def read_views(remote, local, views, scratch):
    """{view: outcome} for the named views (VIEWS, and "translate": a copy to
    a local GeoTIFF), and GDAL's warnings."""
    from osgeo import gdal
    import numpy as np
    gdal.UseExceptions()
    outcomes, warnings = {}, []

    def keep(kind, number, message):
        if kind == gdal.CE_Warning:
            warnings.append(message)

    theirs = gdal.Open(local)
    rows, cols = theirs.RasterYSize, theirs.RasterXSize
    gdal.PushErrorHandler(keep)
    try:
        try:
            ours = gdal.OpenEx(remote, gdal.OF_RASTER, allowed_drivers=["OMBA"])
        except RuntimeError as error:
            return {view: "error: %s" % error for view in views}, warnings
        for view in views:
            try:
                if view == "translate":
                    copy = os.path.join(scratch, "copy.tif")
                    gdal.Translate(copy, ours, format="GTiff")
                    got = gdal.Open(copy).ReadAsArray()
                    want = theirs.ReadAsArray()
                else:
                    window = VIEWS[view](rows, cols)
                    got = ours.GetRasterBand(1).ReadAsArray(*window)
                    want = theirs.GetRasterBand(1).ReadAsArray(*window)
                outcomes[view] = "exact" if np.array_equal(got, want) else "differs"
            except RuntimeError as error:
                outcomes[view] = "error: %s" % error
    finally:
        gdal.PopErrorHandler()
    return outcomes, warnings


def run(remote, local, options, views=ALL_VIEWS, timeout=60, env=None):
    """Reads the views in a new process; (outcomes, warnings), or a failed
    assertion when the process crashed or ran past `timeout` seconds."""
    request = json.dumps({"remote": remote, "local": local, "options": options,
                          "views": list(views)})
    done = subprocess.run([sys.executable, os.path.abspath(__file__), request],
                          capture_output=True, text=True, timeout=timeout, env=env)
    assert done.returncode == 0, "the reading process failed (%d):\n%s" % (
        done.returncode, done.stderr[-3000:])
    answer = json.loads(done.stdout.strip().splitlines()[-1])
    return answer["outcomes"], answer["warnings"]


def main():
    request = json.loads(sys.argv[1])
    from osgeo import gdal
    for key, value in request["options"].items():
        gdal.SetConfigOption(key, value)
    with tempfile.TemporaryDirectory(prefix="rr") as scratch:
        outcomes, warnings = read_views(request["remote"], request["local"], request["views"],
                                        scratch)
    print(json.dumps({"outcomes": outcomes, "warnings": warnings}))


if __name__ == "__main__":
    main()
