"""A server that fails the way web servers and object stores under load do
(tests/support/faults.py), read through /vsicurl/ and /vsis3/ with GDAL's
retries on: each view (reduced, 1:1, enlarged, one cell, a copy to a local
GeoTIFF) gives the local read's cells where another attempt can recover, an
error that names the file where it cannot, and never other cells. Each case
reads in a process of its own with a time limit (remote_reads.py), several
at once."""
import concurrent.futures
import os

import pytest

import faults
import ombatest
import remote_reads

gdal = ombatest.import_gdal()
ombatest.require_plugin()

BUCKET = "bucket"
RETRIES = {"GDAL_HTTP_MAX_RETRY": "3", "GDAL_HTTP_RETRY_DELAY": "0.01",
           "GDAL_HTTP_TIMEOUT": "2", "OMBA_REMOTE_CACHE_MB": "0", "CPL_DEBUG": "OFF"}

# (name, the server's options, what every view gives: "exact" cells, or
# "exact or error": the cells or an error naming the file, at least one
# error when "error")
CASES = [
    ("503 every third request", dict(faults=dict(kind="status", every=3, status=503)), "exact"),
    ("500 at random", dict(faults=dict(kind="status", fraction=0.25, status=500)), "exact"),
    ("429 every fourth", dict(faults=dict(kind="status", every=4, status=429, retry_after=1)),
     "exact"),
    ("a reset before the headers", dict(faults=dict(kind="reset", every=3)), "exact"),
    ("a reset inside the body", dict(faults=dict(kind="reset_body", every=3)), "exact"),
    ("a short body that says so", dict(faults=dict(kind="short", every=3)), "exact"),
    ("a malformed multipart answer", dict(faults=dict(kind="multipart", every=3)), "exact"),
    ("a server that ignores Range", dict(ignore_range=True), "exact"),
    ("404 for a range", dict(faults=dict(kind="status", every=4, status=404)), "error"),
    ("416 for a range", dict(faults=dict(kind="status", every=4, status=416)), "error"),
    ("503 for every range", dict(faults=dict(kind="status", every=1, status=503)), "error"),
    ("a body cut short", dict(cut_short=40000), "error"),
    ("a Content-Range for other bytes", dict(faults=dict(kind="other_bytes", every=4)),
     "exact or error"),
]
# A stalled answer costs the timeout; once, over /vsicurl/.
STALL = ("a stalled answer", dict(faults=dict(kind="stall", every=4, stall=4, most=2)), "exact")


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    """The folder served, holding BUCKET/f.OMB (16-bit, a row index) and its
    projection."""
    folder = tmp_path_factory.mktemp("served")
    os.makedirs(folder / BUCKET)
    packer = ombatest.Packer(folder / BUCKET)
    raster = packer.pack("f", ombatest.pattern(400, 200, 16), bits=16,
                         prj='GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",'
                             '6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],'
                             'UNIT["Degree",0.0174532925199433]]')
    for leftover in os.listdir(folder / BUCKET):
        if leftover.startswith("src_"):
            os.remove(folder / BUCKET / leftover)
    return folder, raster


def read_case(folder, raster, options, s3):
    server_options = dict(options)
    if "faults" in server_options:
        server_options["faults"] = faults.Faults(**server_options["faults"])
    with ombatest.serving(folder, **server_options) as server:
        settings = dict(ombatest.HTTP_OPTIONS, **RETRIES)
        if s3:
            settings.update(ombatest.s3_options(server))
            path = "/vsis3/%s/f.OMB" % BUCKET
        else:
            path = "/vsicurl/%s/%s/f.OMB" % (server.url, BUCKET)
        return remote_reads.run(path, raster, settings, timeout=90)


def check(name, expected, outcomes, warnings):
    wrong = {v: o for v, o in outcomes.items() if o != "exact"}
    if expected == "exact":
        assert not wrong, (name, wrong)
        return
    assert all(o.startswith("error") and "f.OMB" in o for o in wrong.values()), (name, wrong)
    if expected == "error":
        assert wrong, (name, "no view failed")


def test_every_fault_gives_the_local_cells_or_an_error_naming_the_file(served):
    folder, raster = served
    cases = [(c, s3) for c in CASES for s3 in (False, True)] + [(STALL, False)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = {pool.submit(read_case, folder, raster, options, s3): (name, expected, s3)
                   for (name, options, expected), s3 in cases}
        results = {futures[f]: f.result() for f in concurrent.futures.as_completed(futures)}
    for (name, expected, s3), (outcomes, warnings) in sorted(results.items()):
        check("%s over %s" % (name, "/vsis3/" if s3 else "/vsicurl/"), expected, outcomes,
              warnings)
        if name == "a server that ignores Range":
            said = [w for w in warnings if "ignores byte ranges" in w]
            assert len(said) == 1 and "f.OMB" in said[0], warnings


def test_threads_reading_at_once_through_transient_failures_get_the_local_cells(served):
    # 8 threads, a dataset each, random views for three seconds while one
    # request in ten fails for a moment; retries on, the cache off so that
    # every view goes to the server.
    import json
    import subprocess
    import sys
    folder, raster = served
    fault = faults.Faults("status", fraction=0.1, status=503)
    with ombatest.serving(folder, faults=fault) as server:
        environment = dict(os.environ, **dict(ombatest.HTTP_OPTIONS, **RETRIES))
        # One range in ten thousand fails four times in a row: more
        # attempts, for thousands of them.
        environment.update(OMBA_REMOTE_CACHE_MB="0", GDAL_HTTP_MAX_RETRY="8")
        script = os.path.join(os.path.dirname(remote_reads.__file__), "remote_load.py")
        done = subprocess.run([sys.executable, script, "/vsicurl/%s/%s/f.OMB" % (
            server.url, BUCKET), raster, "8", "3"], env=environment, capture_output=True,
            text=True, timeout=150)
    assert done.returncode == 0, done.stderr[-3000:]
    outcome = json.loads(done.stdout.strip().splitlines()[-1])
    assert outcome["errors"] == [] and outcome["differ"] == [] and outcome["hung"] == 0, outcome
    assert outcome["views"] >= 8 and fault.served >= 10, (outcome, fault.served)
    before, after = outcome["before"], outcome["after"]
    assert len(after["descriptors"]) <= len(before["descriptors"]), outcome
    # AddressSanitizer keeps what is freed a while, to catch a use after it.
    if "ASAN_OPTIONS" not in os.environ:
        assert after["resident_kb"] <= before["resident_kb"] + 48 * 1024, outcome
