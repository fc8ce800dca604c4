"""The driver over HTTPS, as object stores serve, against the suite's own
server with a certificate made at the start (range_server.py's `tls`, and
Debian's nginx for the connections' count):
every kind of view gives the local read's cells through /vsicurl/ and
/vsis3/; a reduced view opens few connections, each a handshake, and the
next views reuse them; over plain HTTP, where a connection costs next to
nothing, a view still sends its rows at once. Connections are counted by
the server: counts, not timings."""
import os
import time

import numpy as np
import pytest

import ombatest

gdal = ombatest.import_gdal()
ombatest.require_plugin()

BUCKET = "bucket"
# A reduced view of the whole raster: 299 rows sampled, each ten rows from
# the next, too far apart for the rows between to be worth fetching.
REDUCED = (0, 0, 2000, 2990, 200, 299)


@pytest.fixture(autouse=True)
def fresh_network_state():
    gdal.VSICurlClearCache()
    with ombatest.gdal_options(dict(ombatest.HTTP_OPTIONS, OMBA_REMOTE_CACHE_MB="0",
                                    GDAL_HTTP_UNSAFESSL="YES")):
        yield
    gdal.VSICurlClearCache()


def packed(folder, name, rows, cols, bits):
    target = os.path.join(str(folder), BUCKET)
    os.makedirs(target, exist_ok=True)
    raster = ombatest.Packer(target).pack(name, ombatest.pattern(rows, cols, bits), index=True,
                                          bits=bits, colours={1: (200, 10, 10)})
    for leftover in os.listdir(target):
        if leftover.startswith("src_"):
            os.remove(os.path.join(target, leftover))
    return raster


def open_omba(server, name, s3=False):
    path = ("/vsis3/%s/%s" % (BUCKET, name) if s3
            else "/vsicurl/%s/%s/%s" % (server.url, BUCKET, name))
    return gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["OMBA"])


def read(band, view):
    x, y, w, h, bw, bh = view
    return band.ReadAsArray(x, y, w, h, bw, bh)


@pytest.mark.parametrize("s3", [False, True], ids=["vsicurl", "vsis3"])
def test_every_view_over_https_equals_the_local_read(tmp_path, http_server, s3):
    raster = packed(tmp_path, "v", 240, 170, 16)
    server = http_server(tmp_path, tls=True)
    assert server.url.startswith("https://")
    with ombatest.gdal_options(dict(ombatest.s3_options(server), GDAL_NUM_THREADS="4")):
        remote, local = open_omba(server, "v.OMB", s3), gdal.Open(raster)
        ours, theirs = remote.GetRasterBand(1), local.GetRasterBand(1)
        assert ours.GetColorTable().GetCount() == theirs.GetColorTable().GetCount()
        for view in [(0, 0, 170, 240, 34, 48), (10, 20, 140, 60, 140, 60),
                     (30, 40, 24, 18, 96, 72), (169, 239, 1, 1, 1, 1), (0, 0, 170, 240, 170, 240)]:
            assert np.array_equal(read(ours, view), read(theirs, view)), view
        assert [ours.ReadBlock(0, row) for row in (0, 1, 100, 239)] == \
            [theirs.ReadBlock(0, row) for row in (0, 1, 100, 239)]


# Debian's nginx counts too: a server that keeps every connection its
# client opens, and does TLS as object stores do.
@pytest.mark.parametrize("tls,nginx", [(True, False), (False, False), (True, True)],
                         ids=["https", "http", "https-nginx"])
def test_a_reduced_view_opens_what_its_connections_cost_and_the_next_views_reuse_them(
        tmp_path, http_server, nginx_server, tls, nginx):
    raster = packed(tmp_path, "r", 3000, 2000, 8)
    local_dataset = gdal.Open(raster)
    local = local_dataset.GetRasterBand(1)
    server = (nginx_server if nginx else http_server)(tmp_path, tls=tls)
    dataset = open_omba(server, "r.OMB")
    band = dataset.GetRasterBand(1)
    assert np.array_equal(read(band, REDUCED), read(local, REDUCED))
    opened, requests = server.connections, len(server.log)
    if tls:
        # Each connection a handshake: the open's and the view's together
        # in a few, the rows in few, longer ranges.
        assert opened <= 16, (opened, requests)
    else:
        # A connection costs a round trip, paid once for a batch: the rows
        # go out at once, a connection each.
        assert opened > 200 and requests > 250, (opened, requests)
    # A pan on the same dataset, then a fresh dataset on the same thread (a
    # viewer's next layer): GDAL keeps the thread's connections open.
    shifted = (0, 5, 2000, 2990, 200, 299)
    assert np.array_equal(read(band, shifted), read(local, shifted))
    assert server.connections == opened, "a view reuses the connections of the last"
    dataset = open_omba(server, "r.OMB")
    band = dataset.GetRasterBand(1)
    assert np.array_equal(read(band, REDUCED), read(local, REDUCED))
    # The open's own requests go on the connection this thread keeps, the
    # side files and the rows on those the driver's lanes keep.
    assert server.connections == opened


def test_a_view_after_the_server_closed_the_kept_connections_reads_the_same(
        tmp_path, nginx_server):
    # nginx closes a connection idle for a second; the lanes keep theirs from
    # the view before, which libcurl over TLS may still send a request on.
    raster = packed(tmp_path, "k", 3000, 2000, 8)
    local_dataset = gdal.Open(raster)
    local = local_dataset.GetRasterBand(1)
    server = nginx_server(tmp_path, tls=True, keepalive_seconds=1)
    # Connections told cheap, so that each lane keeps many.
    with ombatest.gdal_options({"OMBA_REMOTE_CONNECT_MS": "0.1"}):
        for _ in range(2):
            dataset = open_omba(server, "k.OMB")
            band = dataset.GetRasterBand(1)
            assert band.GetColorTable().GetCount() == local.GetColorTable().GetCount()
            assert np.array_equal(read(band, REDUCED), read(local, REDUCED))
            dataset = None
            # Longer than nginx keeps an idle connection.
            time.sleep(2.5)
