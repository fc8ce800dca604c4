"""The driver over the network, against the suite's own server on 127.0.0.1
(tests/support/range_server.py): every kind of read over /vsicurl/ and
/vsis3/ gives the local read's cells; the requests and bytes of a view are
bounded (they are counts, not timings); a file cut short, or a server that
ignores Range, gives an error naming the file, never wrong cells; a real
listing spares the lookups for side files; a raster without a row index is
read right and warned about once; CreateCopy and `omba pack` write to S3
through a local staging file and leave nothing after a failed upload."""
import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import ombatest

gdal = ombatest.import_gdal()
osr = pytest.importorskip("osgeo.osr")
ombatest.require_plugin()

PRJ = ('GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137.0,'
       '298.257223563]],PRIMEM["Greenwich",0.0],UNIT["Degree",0.0174532925199433]]')
BUCKET = "bucket"


@pytest.fixture(autouse=True)
def fresh_network_state():
    """Each test starts with GDAL's network caches and the driver's empty,
    and the network options bounded in time."""
    gdal.VSICurlClearCache()
    with ombatest.gdal_options(dict(ombatest.HTTP_OPTIONS, OMBA_REMOTE_CACHE_MB="0")):
        yield
    gdal.VSICurlClearCache()


def packed(folder, name, rows, cols, bits, index=True, side_files=True):
    """name.OMB in folder/BUCKET (the folder served), with a colour file and
    a .prj unless told not to."""
    target = os.path.join(str(folder), BUCKET)
    os.makedirs(target, exist_ok=True)
    packer = ombatest.Packer(target)
    raster = packer.pack(name, ombatest.pattern(rows, cols, bits), index=index, bits=bits,
                         colours={1: (200, 10, 10), 2: (10, 200, 10)} if side_files else None,
                         prj=PRJ if side_files else None)
    for leftover in os.listdir(target):
        if leftover.startswith("src_"):
            os.remove(os.path.join(target, leftover))
    return raster


def urls(server, name, s3=False):
    if s3:
        return "/vsis3/%s/%s" % (BUCKET, name)
    return "/vsicurl/%s/%s/%s" % (server.url, BUCKET, name)


def open_omba(path):
    return gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["OMBA"])


def row_ranges(raster):
    """Each row's byte range [start, end) from the raster's own row index."""
    lengths = ombatest.row_index(raster)[1]
    starts = np.concatenate([[128], 128 + np.cumsum(lengths)])
    return [(int(starts[i]), int(starts[i + 1])) for i in range(len(lengths))]


def read(band, view):
    x, y, w, h, bw, bh = view[:6]
    alg = view[6] if len(view) > 6 else gdal.GRIORA_NearestNeighbour
    return band.ReadAsArray(x, y, w, h, bw, bh, resample_alg=alg)


def views(rows, cols):
    """A view of each kind: (x, y, width, height, buffer width, buffer height[, resampling])."""
    return [(0, 0, cols, rows, cols // 5, rows // 5),             # whole, reduced
            (cols // 4, rows // 4, cols // 2, rows // 2, 50, 40),  # window, reduced
            (10, 20, cols - 30, 60, cols - 30, 60),               # 1:1
            (30, 40, 24, 18, 96, 72),                             # enlarged
            (cols - 1, rows - 1, 1, 1, 1, 1),                     # a cell
            (0, 0, cols, rows, cols, rows),                       # whole at full size
            (5, 7, 90, 80, 30, 20, gdal.GRIORA_Average)]          # GDAL's own, through blocks


@pytest.mark.parametrize("s3", [False, True], ids=["vsicurl", "vsis3"])
@pytest.mark.parametrize("bits", [8, 16])
def test_every_view_over_the_network_equals_the_local_read(tmp_path, http_server, s3, bits):
    raster = packed(tmp_path, "v", 240, 170, bits)
    server = http_server(tmp_path)
    with ombatest.gdal_options(dict(ombatest.s3_options(server), GDAL_NUM_THREADS="4")):
        local, remote = gdal.Open(raster), open_omba(urls(server, "v.OMB", s3))
        assert remote.GetSpatialRef() is not None
        ours, theirs = remote.GetRasterBand(1), local.GetRasterBand(1)
        assert ours.GetColorTable().GetCount() == theirs.GetColorTable().GetCount()
        for view in views(240, 170):
            assert np.array_equal(read(ours, view), read(theirs, view)), view
        blocks = [ours.ReadBlock(0, row) for row in (0, 1, 2, 100, 239)]
        assert blocks == [theirs.ReadBlock(0, row) for row in (0, 1, 2, 100, 239)]


def test_a_view_fetches_its_sampled_rows_in_one_batch_and_a_pan_only_the_new_ones(
        tmp_path, http_server):
    raster = packed(tmp_path, "c", 3000, 400, 8, side_files=False)
    ranges = row_ranges(raster)
    server = http_server(tmp_path)
    with ombatest.gdal_options({"OMBA_REMOTE_CACHE_MB": "64"}):
        dataset = open_omba(urls(server, "c.OMB"))
        opened = server.log
        # GDAL's identification (HEAD, first bytes), then the row index and
        # the four spellings of the side files, looked for at once.
        assert len(opened) <= 7, opened
        assert [r.path for r in opened if r.status == 404] != []
        own = [r for r in opened if r.path.endswith("/c.OMB")]
        assert len(own) == 3, "a HEAD, the first bytes, the row index"
        assert own[2].sent == 2 * 3000, "the row index, exactly"
        server.clear_log()
        band = dataset.GetRasterBand(1)
        band.ReadRaster(0, 0, 1, 1)
        assert of_raster(server, "c.OMB") == [], "the first row lies in the bytes GDAL read first"
        band.ReadRaster(0, 0, 400, 3000, 100, 100)
        sampled = sorted(set(int(3000 * (i + 0.5) / 100) for i in range(100)))
        wanted = sum(ranges[r][1] - ranges[r][0] for r in sampled)
        fetched = of_raster(server, "c.OMB")
        assert len(fetched) <= len(sampled)
        assert sum(r.sent for r in fetched) <= 1.5 * wanted + 128 * len(sampled)
        server.clear_log()
        band.ReadRaster(0, 0, 400, 3000, 100, 100)
        assert of_raster(server, "c.OMB") == [], "a view read again comes from the cache"
        band.ReadRaster(0, 45, 400, 2940, 100, 98)  # a pan: the sampled rows shift
        assert 0 < len(of_raster(server, "c.OMB")) <= 98


def test_block_reads_in_sequence_fetch_runs_not_rows(tmp_path, http_server):
    packed(tmp_path, "b", 600, 300, 16, side_files=False)
    server = http_server(tmp_path)
    with ombatest.gdal_options({"GDAL_HTTP_MULTIRANGE": "SERIAL"}):
        dataset = open_omba(urls(server, "b.OMB"))
        band = dataset.GetRasterBand(1)
        server.clear_log()
        for row in range(120):
            band.ReadBlock(0, row)
    # Runs of 8, 16, 32 and 64 rows, each one request (GDAL's serial ranges
    # of one range are one GET each).
    assert len(of_raster(server, "b.OMB")) <= 5, server.log


def test_block_reads_at_a_step_fetch_runs_at_that_step(tmp_path, http_server):
    # GDAL's approximate statistics and histograms (a QGIS layer's first
    # draw) read every n-th block: each read a round trip of its own, unless
    # the rows at that step come ahead.
    raster = packed(tmp_path, "s", 2000, 300, 8, side_files=False)
    server = http_server(tmp_path)
    url = urls(server, "s.OMB")
    with ombatest.gdal_options({"CPL_VSIL_NETWORK_STATS_ENABLED": "YES"}):
        dataset = open_omba(url)
        band = dataset.GetRasterBand(1)
        gdal.NetworkStatsReset()
        blocks = [band.ReadBlock(0, row) for row in range(0, 2000, 20)]
        stats = json.loads(gdal.NetworkStatsGetAsSerializedJSON())
        gdal.NetworkStatsReset()
    local = gdal.Open(raster)
    assert blocks == [local.GetRasterBand(1).ReadBlock(0, row) for row in range(0, 2000, 20)]
    # GDAL counts a read of several ranges as one GET: one round trip. Two
    # runs of 8 rows in sequence, then runs at the step of 8, 16, 32 and 64.
    actions = stats["handlers"]["vsicurl"]["files"][url]["actions"]
    assert actions["ReadMultiRange"]["methods"]["GET"]["count"] <= 6, actions
    assert "Read" not in actions, "nothing read through GDAL's own reads"


def test_a_cancelled_read_fetches_no_further_batch(tmp_path, http_server):
    packed(tmp_path, "k", 2000, 300, 8, side_files=False)
    server = http_server(tmp_path)
    with ombatest.gdal_options({"OMBA_REMOTE_MAX_RANGES": "4", "GDAL_NUM_THREADS": "1"}):
        dataset = open_omba(urls(server, "k.OMB"))
        band = dataset.GetRasterBand(1)
        server.clear_log()
        with pytest.raises(RuntimeError):
            band.ReadRaster(0, 0, 300, 2000, 100, 100, callback=lambda *args: 0)
    assert 0 < len(of_raster(server, "k.OMB")) <= 4, \
        "one batch of at most four ranges, then nothing"


# A dataset per thread (rioxarray's lock=False), each reading reduced views
# of 300 rows whose gaps are too long to merge: a batch of 256 ranges each.
# GDAL keeps each thread's connections open, so six threads at 256 would
# need 1536 open files; the process is given the usual limit of 1024.
THREADED_READS = """
import json, resource, sys, threading
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))
from osgeo import gdal
gdal.UseExceptions()
url, threads = sys.argv[1], int(sys.argv[2])
errors = []
def read(k):
    try:
        dataset = gdal.OpenEx(url, gdal.OF_RASTER, allowed_drivers=["OMBA"])
        band = dataset.GetRasterBand(1)
        for shift in range(2):
            band.ReadRaster(0, k + shift, 2000, 2990, 200, 299)
    except Exception as error:
        errors.append(str(error))
running = [threading.Thread(target=read, args=(k,)) for k in range(threads)]
for thread in running:
    thread.start()
for thread in running:
    thread.join()
print(json.dumps(errors))
"""


def test_threads_reading_views_at_once_stay_inside_the_open_files_limit(tmp_path, http_server):
    packed(tmp_path, "t", 3000, 2000, 8, side_files=False)
    server = http_server(tmp_path)
    environment = dict(os.environ, OMBA_REMOTE_CACHE_MB="0", **ombatest.HTTP_OPTIONS)
    done = subprocess.run([sys.executable, "-c", THREADED_READS, urls(server, "t.OMB"), "6"],
                          env=environment, capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout.splitlines()[-1]) == []
    # Batches of 256 for the first threads, the least for the others.
    assert len(of_raster(server, "t.OMB")) > 2 * 2 * 256


def test_a_real_listing_spares_every_lookup_in_vain(tmp_path, http_server):
    packed(tmp_path, "l", 50, 40, 8)
    server = http_server(tmp_path)
    with ombatest.gdal_options({"GDAL_DISABLE_READDIR_ON_OPEN": "NO"}):
        dataset = open_omba(urls(server, "l.OMB"))
        assert dataset.GetSpatialRef() is not None
        assert dataset.GetRasterBand(1).GetColorTable() is not None
        dataset.GetRasterBand(1).Checksum()
    assert [r for r in server.log if r.status == 404] == []


def test_with_no_side_file_listed_the_row_index_waits_for_a_read_that_needs_it(
        tmp_path, http_server):
    raster = packed(tmp_path, "w", 3000, 400, 8, side_files=False)
    server = http_server(tmp_path)
    with ombatest.gdal_options({"GDAL_DISABLE_READDIR_ON_OPEN": "NO"}):
        dataset = open_omba(urls(server, "w.OMB"))
        band = dataset.GetRasterBand(1)
        assert band.XSize == 400 and dataset.GetGeoTransform() is not None
        assert [r.range for r in of_raster(server, "w.OMB")] == [None, "bytes=0-16383"], \
            "GDAL's HEAD and first bytes, and nothing of the driver's"
        server.clear_log()
        view = band.ReadAsArray(0, 0, 400, 3000, 100, 100)
        fetched = of_raster(server, "w.OMB")
        index_at = ombatest.row_index(raster)[0]
        assert fetched[0].range == "bytes=%d-%d" % (index_at, index_at + 2 * 3000 - 1), \
            "the view's first request: the row index, exactly"
    local = gdal.Open(raster)
    assert np.array_equal(view, local.GetRasterBand(1).ReadAsArray(0, 0, 400, 3000, 100, 100))


@pytest.mark.parametrize("fault", ["cut_short", "truncated_copy", "ignore_range"])
def test_a_faulty_server_gives_an_error_naming_the_file_never_wrong_cells(
        tmp_path, http_server, fault):
    raster = packed(tmp_path, "f", 400, 200, 16, side_files=False)
    expected = gdal.Open(raster).ReadAsArray()
    size = os.path.getsize(raster)
    options = {}
    if fault == "truncated_copy":
        with open(raster, "r+b") as f:
            f.truncate(size // 2)
    elif fault == "cut_short":
        options = {"cut_short": size // 2}
    else:
        options = {"ignore_range": True}
    server = http_server(tmp_path, **options)
    path = urls(server, "f.OMB")
    messages = []
    gdal.PushErrorHandler(lambda level, number, message: messages.append(message))
    try:
        dataset = open_omba(path)
        cells = dataset.GetRasterBand(1).ReadAsArray(0, 0, 200, 400, 100, 100)
        whole = dataset.GetRasterBand(1).ReadAsArray()
    except RuntimeError as error:
        assert "f.OMB" in str(error) or any("f.OMB" in m for m in messages), (error, messages)
        return
    finally:
        gdal.PopErrorHandler()
    assert np.array_equal(whole, expected)
    assert np.array_equal(cells, expected[2::4, 1::2])


def test_a_raster_without_a_row_index_reads_right_and_is_warned_about_once(
        tmp_path, http_server):
    raster = packed(tmp_path, "n", 300, 120, 8, index=False, side_files=False)
    server = http_server(tmp_path)
    warnings = []
    gdal.PushErrorHandler(lambda level, number, message: warnings.append(message)
                          if level == gdal.CE_Warning else None)
    try:
        dataset = open_omba(urls(server, "n.OMB"))
        band = dataset.GetRasterBand(1)
        reads = [band.ReadAsArray(0, 150, 120, 50), band.ReadAsArray(0, 0, 120, 300, 60, 60)]
    finally:
        gdal.PopErrorHandler()
    local_dataset = gdal.Open(raster)
    local = local_dataset.GetRasterBand(1)
    assert np.array_equal(reads[0], local.ReadAsArray(0, 150, 120, 50))
    assert np.array_equal(reads[1], local.ReadAsArray(0, 0, 120, 300, 60, 60))
    assert [w for w in warnings if "row index" in w] == [w for w in warnings if "n.OMB" in w]
    assert len([w for w in warnings if "row index" in w]) == 1, warnings


def of_raster(server, name):
    """The logged requests for the raster `name` itself. The server logs a
    request once it has answered it, so the open's last probes of the side
    files may be logged after a test cleared the log."""
    return [r for r in server.log if r.path.endswith("/" + name)]


def source_tif(folder, rows=90, cols=70, epsg=None):
    path = os.path.join(str(folder), "source.tif")
    dataset = gdal.GetDriverByName("GTiff").Create(path, cols, rows, 1, gdal.GDT_Byte)
    dataset.SetGeoTransform([500000, 30, 0, 4200000, 0, -30])
    if epsg:
        srs = osr.SpatialReference()
        srs.ImportFromEPSG(epsg)
        dataset.SetSpatialRef(srs)
    dataset.GetRasterBand(1).WriteArray(ombatest.pattern(rows, cols, 8))
    dataset = None
    return path


@pytest.mark.parametrize("chunk", [None, 1024 * 1024], ids=["one put", "multipart"])
def test_create_copy_to_s3_writes_the_raster_through_a_local_staging_file(
        tmp_path, http_server, chunk):
    served = tmp_path / "served"
    os.makedirs(served / BUCKET)
    source = source_tif(tmp_path, *((3000, 2000) if chunk else (90, 70)))
    server = http_server(served)
    options = dict(ombatest.s3_options(server))
    if chunk:
        options["VSIS3_CHUNK_SIZE_BYTES"] = str(chunk)
    with ombatest.gdal_options(options):
        copy = gdal.GetDriverByName("OMBA").CreateCopy("/vsis3/%s/out.OMB" % BUCKET,
                                                       gdal.Open(source))
        assert copy is not None
        assert np.array_equal(copy.ReadAsArray(), gdal.Open(source).ReadAsArray())
        copy = None
    assert "out.OMB" in os.listdir(served / BUCKET)
    if chunk:
        assert any("uploadId" in r.query for r in server.log if r.method == "POST"), \
            (os.path.getsize(served / BUCKET / "out.OMB"), [r[:3] for r in server.log])
    assert [n for n in os.listdir(served / BUCKET) if n.startswith(".")] == []


def test_create_copy_to_s3_sends_the_aux_xml_that_keeps_the_exact_srs(tmp_path, http_server):
    served = tmp_path / "served"
    os.makedirs(served / BUCKET)
    source = source_tif(tmp_path, epsg=32633)
    server = http_server(served)
    with ombatest.gdal_options(ombatest.s3_options(server)):
        copy = gdal.GetDriverByName("OMBA").CreateCopy("/vsis3/%s/out.OMB" % BUCKET,
                                                       gdal.Open(source))
        assert copy is not None
        copy = None
    assert sorted(os.listdir(served / BUCKET)) == ["out.OMB", "out.OMB.aux.xml", "out.prj"]
    # Read back with a real listing (EMPTY_DIR hides the .aux.xml); GDAL keeps
    # what it listed of the bucket before the upload.
    gdal.VSICurlClearCache()
    with ombatest.gdal_options(dict(ombatest.s3_options(server),
                                    GDAL_DISABLE_READDIR_ON_OPEN="NO")):
        dataset = gdal.Open("/vsis3/%s/out.OMB" % BUCKET)
        assert "/vsis3/%s/out.OMB.aux.xml" % BUCKET in dataset.GetFileList()
        assert dataset.GetSpatialRef().GetAuthorityCode(None) == "32633"


@pytest.mark.parametrize("earlier", [False, True], ids=["new", "over an earlier raster"])
@pytest.mark.parametrize("chunk", [None, 1024 * 1024], ids=["one put", "multipart"])
def test_a_failed_upload_leaves_the_earlier_objects(tmp_path, http_server, chunk, earlier):
    served = tmp_path / "served"
    os.makedirs(served / BUCKET)
    objects = {"out.OMB": b"an earlier raster", "out.prj": b"an earlier projection"} \
        if earlier else {}
    for name, body in objects.items():
        (served / BUCKET / name).write_bytes(body)
    source = source_tif(tmp_path, *((3000, 2000) if chunk else (90, 70)), epsg=32633)
    server = http_server(served, fail_uploads=True)
    # The local staging folder goes in a folder of this test's own, which
    # no other test's upload shares.
    staging = tmp_path / "staging"
    staging.mkdir()
    options = dict(ombatest.s3_options(server), CPL_TMPDIR=str(staging))
    if chunk:
        options["VSIS3_CHUNK_SIZE_BYTES"] = str(chunk)
    with ombatest.gdal_options(options):
        # GDAL would delete the earlier raster itself first.
        with pytest.raises(RuntimeError, match="/vsis3/%s/out" % BUCKET):
            gdal.GetDriverByName("OMBA").CreateCopy("/vsis3/%s/out.OMB" % BUCKET,
                                                    gdal.Open(source),
                                                    options=["QUIET_DELETE_ON_CREATE_COPY=NO"])
    assert {n: (served / BUCKET / n).read_bytes() for n in os.listdir(served / BUCKET)} == objects
    assert os.listdir(staging) == [], "the local staging file is removed"


def pack_to(target, source, server, **options):
    """`omba pack source target` with GDAL's options for the suite's server
    in its environment: the finished process."""
    env = dict(os.environ, **ombatest.HTTP_OPTIONS, **ombatest.s3_options(server), **options)
    return ombatest.run(ombatest.tool(), "pack", source, target, env=env)


@pytest.mark.parametrize("fail", [False, True], ids=["written", "a failed upload"])
def test_omba_pack_writes_to_s3_through_the_copy_or_leaves_the_earlier_objects(
        tmp_path, http_server, fail):
    """`omba pack` to a /vsis3/ name writes through the copy's staging and
    upload, the name shown as typed; a failed upload leaves the bucket as it
    was and nothing staged."""
    served = tmp_path / "served"
    os.makedirs(served / BUCKET)
    earlier = {"out.OMB": b"an earlier raster", "out.prj": b"an earlier projection"}
    for name, body in earlier.items():
        (served / BUCKET / name).write_bytes(body)
    source = source_tif(tmp_path, epsg=32633)
    server = http_server(served, fail_uploads=fail)
    staging = tmp_path / "staging"
    staging.mkdir()
    target = "/vsis3/%s/out.OMB" % BUCKET
    done = pack_to(target, source, server, CPL_TMPDIR=str(staging))
    assert os.listdir(staging) == [], "the local staging file is removed"
    if fail:
        assert done.returncode == 1
        # GDAL's first words say which upload failed.
        assert done.stderr.startswith("omba: pack: ") and done.stderr.count("\n") == 1
        assert "/vsis3/%s/out." % BUCKET in done.stderr, done.stderr
        assert {n: (served / BUCKET / n).read_bytes()
                for n in os.listdir(served / BUCKET)} == earlier
        return
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("packed  %s: 70 columns x 90 rows" % target), done.stdout
    assert sorted(os.listdir(served / BUCKET)) == ["out.OMB", "out.OMB.aux.xml", "out.prj"]
    copy = open_omba(str(served / BUCKET / "out.OMB"))
    assert np.array_equal(copy.ReadAsArray(), gdal.Open(source).ReadAsArray())


def test_omba_pack_to_a_gdal_name_not_of_a_raster_names_the_rule(tmp_path, http_server):
    served = tmp_path / "served"
    os.makedirs(served / BUCKET)
    done = pack_to("/vsis3/%s/out.tif" % BUCKET, source_tif(tmp_path), http_server(served))
    assert done.returncode == 1
    assert done.stderr == ("omba: pack: /vsis3/%s/out.tif : an OMBA raster's name ends in .OMB\n"
                           % BUCKET)
    assert os.listdir(served / BUCKET) == []


def test_a_copy_to_s3_with_nowhere_to_stage_names_the_users_file(tmp_path, http_server,
                                                                  monkeypatch):
    served = tmp_path / "served"
    os.makedirs(served / BUCKET)
    source = source_tif(tmp_path)
    server = http_server(served)
    monkeypatch.chdir(tmp_path)  # nothing may be staged here instead
    before = sorted(os.listdir(tmp_path))
    options = dict(ombatest.s3_options(server), CPL_TMPDIR=str(tmp_path / "no-such-folder"))
    with ombatest.gdal_options(options):
        with pytest.raises(RuntimeError) as error:
            gdal.GetDriverByName("OMBA").CreateCopy("/vsis3/%s/out.OMB" % BUCKET,
                                                    gdal.Open(source))
    assert "/vsis3/%s/out" % BUCKET in str(error.value) and "no local folder" in str(error.value)
    assert os.listdir(served / BUCKET) == []
    assert sorted(os.listdir(tmp_path)) == before


def test_the_server_serves_ranges_as_the_tests_expect(tmp_path, http_server):
    """The server itself: single and multipart ranges, HEAD, 404, the log."""
    import urllib.request
    (tmp_path / "x.bin").write_bytes(bytes(range(256)) * 4)
    server = http_server(tmp_path)

    def get(path, headers=None, method="GET"):
        request = urllib.request.Request(server.url + path, headers=headers or {},
                                         method=method)
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return answer.status, answer.headers, answer.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, b""

    status, headers, body = get("/x.bin", {"Range": "bytes=10-19"})
    assert (status, body) == (206, bytes(range(10, 20)))
    status, headers, body = get("/x.bin", {"Range": "bytes=0-1,300-301"})
    assert status == 206 and headers.get_content_type() == "multipart/byteranges"
    assert b"Content-Range: bytes 300-301/1024" in body
    assert get("/x.bin", method="HEAD")[1]["Content-Length"] == "1024"
    assert get("/missing")[0] == 404
    assert [(r.method, r.status) for r in server.log] == [
        ("GET", 206), ("GET", 206), ("HEAD", 200), ("GET", 404)]


RETRYING = {"GDAL_HTTP_MAX_RETRY": "3", "GDAL_HTTP_RETRY_DELAY": "0"}


@pytest.mark.parametrize("every", [3, None], ids=["every third", "one in a hundred"])
def test_failed_ranges_are_fetched_again_not_their_whole_batch(tmp_path, http_server, every):
    # 800 rows sampled far apart: 768 ranges, three batches of 256.
    import faults
    raster = packed(tmp_path, "r", 8000, 2000, 8, side_files=False)
    view = (0, 0, 2000, 8000, 200, 800)
    local = gdal.Open(raster)
    expected = read(local.GetRasterBand(1), view)
    counts = []
    for fault in (None, faults.Faults("status", every=every, fraction=0.01, seed=5)):
        server = http_server(tmp_path, faults=fault)
        with ombatest.gdal_options(RETRYING):
            dataset = open_omba(urls(server, "r.OMB"))
            server.clear_log()
            assert np.array_equal(read(dataset.GetRasterBand(1), view), expected)
            counts.append((len(of_raster(server, "r.OMB")), fault.served if fault else 0))
    # A second dataset of the same view, from the server that failed.
    with ombatest.gdal_options(RETRYING):
        dataset = open_omba(urls(server, "r.OMB"))
        server.clear_log()
        before = fault.served
        assert np.array_equal(read(dataset.GetRasterBand(1), view), expected)
    counts.append((len(of_raster(server, "r.OMB")), fault.served - before))
    (clean, _), (made, served), (again, served_again) = counts
    assert served > 0 and served_again > 0
    # GDAL drops a call's ranges after its first failure, so a fault costs
    # itself and the ranges behind it; after the server's first fault its
    # calls are of a few ranges, sent at once on the driver's lanes, so that
    # a fault costs a few requests, not half a batch, in this view and the
    # next. Until then a fault costs half a lane's share of a batch.
    if every == 3:
        assert made <= 3 * clean and again <= 2.25 * clean, counts
    else:
        assert made <= clean + 256 // 8 // 2 * served, counts
        assert again <= clean + 4 * served_again, counts


# A view of one range, and one of 100 ranges far apart, more than the lanes
# send at once.
@pytest.mark.parametrize("rows, cols, lines", [(400, 200, 50), (4000, 2000, 100)],
                         ids=["one range", "a hundred"])
def test_a_dead_server_fails_the_view_in_bounded_time_naming_the_file(tmp_path, http_server, rows,
                                                                      cols, lines):
    import faults
    import time
    packed(tmp_path, "d", rows, cols, 8, side_files=False)
    server = http_server(tmp_path, faults=faults.Faults("stall", every=1, stall=3, spared=2))
    with ombatest.gdal_options(dict(RETRYING, GDAL_HTTP_TIMEOUT="1", GDAL_HTTP_RETRY_DELAY="0.1")):
        dataset = open_omba(urls(server, "d.OMB"))
        started = time.monotonic()
        with pytest.raises(RuntimeError, match=r"bytes \d+ to \d+ of .*d\.OMB (after 4 attempts|"
                           r": the server failed for longer than its retries allow)"):
            dataset.GetRasterBand(1).ReadRaster(0, 0, cols, rows, 50, lines)
        assert time.monotonic() - started < 4 * 1 + 0.1 + 0.25 + 0.6 + 2


def test_a_replaced_file_never_gets_the_old_files_bytes_from_the_cache(tmp_path, http_server):
    first = packed(tmp_path, "p", 1000, 300, 8, side_files=False)
    old = open(first, "rb").read()
    server = http_server(tmp_path)
    view = (0, 0, 300, 1000, 100, 100)
    with ombatest.gdal_options({"OMBA_REMOTE_CACHE_MB": "64"}):
        before = open_omba(urls(server, "p.OMB"))
        read(before.GetRasterBand(1), view)
        # Another version of the same size, stamped later as an upload is.
        cells = ombatest.pattern(1000, 300, 8, seed=9)
        again = ombatest.Packer(tmp_path).pack("q", cells, bits=8)
        new = open(again, "rb").read()
        assert len(new) == len(old) or pytest.skip("the versions differ in size")
        with open(first, "wb") as f:
            f.write(new)
        os.utime(first, (os.path.getmtime(first) + 5,) * 2)
        gdal.VSICurlClearCache()
        after = open_omba(urls(server, "p.OMB"))
        got = read(after.GetRasterBand(1), view)
    replaced = gdal.Open(again)
    assert np.array_equal(got, read(replaced.GetRasterBand(1), view))


def test_a_file_made_shorter_during_an_open_gives_an_error_naming_it(tmp_path, http_server):
    raster = packed(tmp_path, "h", 1000, 300, 8, side_files=False)
    server = http_server(tmp_path)
    dataset = open_omba(urls(server, "h.OMB"))
    band = dataset.GetRasterBand(1)
    band.ReadRaster(0, 0, 300, 10)
    with open(raster, "r+b") as f:
        f.truncate(os.path.getsize(raster) // 2)
    with pytest.raises(RuntimeError, match="h.OMB"):
        band.ReadRaster(0, 0, 300, 1000, 100, 100)


def test_a_row_index_pointing_past_the_end_is_refused_before_any_row_is_fetched(
        tmp_path, http_server):
    raster = packed(tmp_path, "x", 400, 200, 8, side_files=False)
    at, lengths = ombatest.row_index(raster)
    with open(raster, "r+b") as f:
        f.seek(at + 2 * 200)
        f.write(b"\xff\xff")  # bits flipped in transit, as the server keeps them
    server = http_server(tmp_path)
    with pytest.raises(RuntimeError, match=r"x\.OMB: its row index puts .* past the end"):
        dataset = open_omba(urls(server, "x.OMB"))
        dataset.GetRasterBand(1).ReadRaster(0, 0, 200, 400, 50, 50)
    index = "bytes=%d-%d" % (at, at + 2 * 400 - 1)
    assert [r.range for r in of_raster(server, "x.OMB")][-1] == index, "the index, then no row"


@pytest.mark.parametrize("fault", ["index", "row", "side file"])
def test_a_network_failure_is_reported_as_one(tmp_path, http_server, fault):
    import faults
    raster = packed(tmp_path, "e", 400, 200, 8, index=fault != "row", side_files=fault == "side file")
    at = ombatest.row_index(raster)[0] if fault == "index" else 0
    only = {"index": "e.OMB", "row": "e.OMB", "side file": "e.prj"}[fault]
    server = http_server(tmp_path, faults=faults.Faults("status", every=1, status=503, only=only,
                                                        spared=1 if fault != "side file" else 0))
    with ombatest.gdal_options({"GDAL_DISABLE_READDIR_ON_OPEN": "NO"}):
        with pytest.raises(RuntimeError) as error:
            dataset = open_omba(urls(server, "e.OMB"))
            dataset.GetRasterBand(1).ReadRaster(0, 0, 200, 400)
    message = str(error.value)
    assert "does not decode" not in message and "has no row index" not in message, message
    expected = {"index": r"row index of .*e\.OMB.*bytes %d to %d" % (at, at + 800),
                "row": r"cannot read bytes \d+ to \d+ of .*e\.OMB",
                "side file": r"cannot read .*e\.prj, a side file of .*e\.OMB"}[fault]
    assert re.search(expected, message), message


def test_the_cache_never_costs_a_view_a_request(tmp_path, http_server):
    # A user's views, in order: whole, zoom in, pan, 1:1, zoom out; each on a
    # fresh dataset, once with the cache and once without.
    # Rows of a few kilobytes: the whole view's rows lie too far apart to
    # merge, and leave dozens of small extents in the cache among the rows
    # of the 1:1 view.
    raster = packed(tmp_path, "u", 2000, 4000, 8, side_files=False)
    views_in_order = [(0, 0, 4000, 2000, 200, 100), (1000, 500, 2000, 1000, 200, 100),
                      (1400, 600, 2000, 1000, 200, 100), (1500, 500, 1000, 400, 1000, 400),
                      (0, 0, 4000, 2000, 200, 100), (1500, 500, 1000, 400, 1000, 400)]
    counts = {}
    local = gdal.Open(raster)
    for cache in ("0", "64"):
        server = http_server(tmp_path)
        made = []
        with ombatest.gdal_options({"OMBA_REMOTE_CACHE_MB": cache}):
            for view in views_in_order:
                dataset = open_omba(urls(server, "u.OMB"))
                server.clear_log()
                assert np.array_equal(read(dataset.GetRasterBand(1), view),
                                      read(local.GetRasterBand(1), view))
                made.append(len([r for r in of_raster(server, "u.OMB") if r.range]))
        counts[cache] = made
    assert all(c <= n for c, n in zip(counts["64"], counts["0"])), counts
    assert counts["64"][-1] == 0, "a view of rows fetched already makes no request"


def test_a_process_forked_after_remote_reads_reads_on_lanes_of_its_own(tmp_path, http_server):
    # The driver's lanes are threads, which a fork does not copy: the child
    # starts its own rather than wait for the parent's.
    import signal
    import time
    raster = packed(tmp_path, "k", 1000, 300, 8, side_files=False)
    server = http_server(tmp_path)
    view = (0, 0, 300, 1000, 100, 100)
    local = gdal.Open(raster)
    expected = read(local.GetRasterBand(1), view)
    with ombatest.gdal_options({"OMBA_REMOTE_CACHE_MB": "0"}):
        dataset = open_omba(urls(server, "k.OMB"))
        assert np.array_equal(read(dataset.GetRasterBand(1), view), expected)
        child = os.fork()
        if child == 0:
            same = False
            try:
                dataset = open_omba(urls(server, "k.OMB"))
                same = np.array_equal(read(dataset.GetRasterBand(1), view), expected)
            finally:
                os._exit(0 if same else 1)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            done, status = os.waitpid(child, os.WNOHANG)
            if done:
                break
            time.sleep(0.05)
        else:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)
            pytest.fail("the forked process hung")
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
