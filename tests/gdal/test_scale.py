"""An archive of tiles read on a cluster of worker processes: a VRT mosaic of
16 OMBA tiles read through rioxarray with no lock (a dataset per thread) on a
two-process Dask cluster whose workers load the plugin from GDAL_DRIVER_PATH,
from disk, over /vsicurl/ and over /vsis3/ (the suite's server), gives the
cells the tiles were made of; the archive converts to COGs on the cluster,
cell for cell. The code is the recipes' of docs/scale.md, run as written."""
import os
import re

import numpy as np
import pytest

import ombatest

gdal = ombatest.import_gdal()
ombatest.require_plugin()
pytest.importorskip("distributed", reason="Dask's distributed (python3-distributed) is missing")
pytest.importorskip("rioxarray", reason="rioxarray (python3-rioxarray) is not installed")
import dask  # noqa: E402 (after the skips)

RECIPES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "scale.md")
BUCKET = "archive"
GRID, SIDE = 4, 256  # 4 x 4 tiles of 256 x 256 cells
# Chunks that match no tile's edges: most chunks read parts of several tiles.
CHUNKS = {"x": 384, "y": 320}
# Every wait on the cluster is bounded: its start, each connection, a result.
WAIT = 120


def recipes():
    """The names the Python blocks of docs/scale.md define, run in order as
    a module that is not the main one (their examples stay unrun)."""
    with open(RECIPES) as doc:
        blocks = re.findall(r"^```python\n(.*?)^```", doc.read(), re.S | re.M)
    assert blocks, "no Python block in " + RECIPES
    names = {"__name__": "scale_recipes"}
    for block in blocks:
        exec(compile(block, RECIPES, "exec"), names)
    return names


def tile_name(bits, row, col):
    return "t%d_%d_%d" % (bits, row, col)


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    """{bits: (the tiles' paths, the mosaic's cells)}, the tiles and the
    mosaics m8.vrt and m16.vrt in ROOT/archive, ROOT served; and ROOT."""
    root = tmp_path_factory.mktemp("scale")
    folder = root / BUCKET
    folder.mkdir()
    packer = ombatest.Packer(folder)
    made = {}
    for bits in (8, 16):
        tiles, rows = [], []
        for row in range(GRID):
            rows.append([])
            for col in range(GRID):
                cells = ombatest.pattern(SIDE, SIDE, bits, seed=bits * 100 + row * GRID + col)
                origin = (ombatest.LEFT + col * SIDE * ombatest.CELL,
                          ombatest.TOP - row * SIDE * ombatest.CELL)
                tiles.append(packer.pack(tile_name(bits, row, col), cells, bits=bits,
                                         origin=origin))
                rows[-1].append(cells)
        made[bits] = (tiles, np.block(rows))
    for leftover in os.listdir(folder):
        if leftover.startswith("src_"):
            os.remove(folder / leftover)
    return made, root


@pytest.fixture(scope="module")
def cluster(archive, tmp_path_factory):
    """(the recipes, a client of a two-process cluster, the server), the
    workers given the plugin and the options that reach the server."""
    _, root = archive
    code = recipes()
    saved = dict(os.environ)
    with ombatest.serving(root) as server:
        options = dict(ombatest.HTTP_OPTIONS, **ombatest.s3_options(server))
        settings = {"temporary-directory": str(tmp_path_factory.mktemp("dask")),
                    "distributed.comm.timeouts.connect": "%ds" % WAIT,
                    "distributed.comm.timeouts.tcp": "%ds" % WAIT}
        with dask.config.set(settings):
            # The scheduler's web pages on 127.0.0.1 too, on a free port.
            client = code["start_cluster"](os.environ["GDAL_DRIVER_PATH"], workers=2,
                                           options=options, dashboard_address="127.0.0.1:0")
            try:
                client.wait_for_workers(2, timeout=WAIT)
                yield code, client, server
            finally:
                cluster = client.cluster
                client.close(timeout=WAIT)
                cluster.close(timeout=WAIT)
                os.environ.clear()
                os.environ.update(saved)


def test_the_workers_are_processes_of_their_own_that_load_the_plugin(cluster):
    _, client, _ = cluster

    def found():
        from osgeo import gdal
        return os.getpid(), gdal.GetDriverByName("OMBA") is not None

    seen = client.run(found)
    assert len(seen) == 2
    assert all(loaded for _, loaded in seen.values())
    assert os.getpid() not in {pid for pid, _ in seen.values()}


@pytest.mark.parametrize("bits, where", [(8, "disk"), (16, "disk"), (8, "vsicurl"),
                                         (16, "vsicurl"), (8, "vsis3")])
def test_the_mosaic_reads_on_the_cluster_as_its_tiles_were_made(archive, cluster, bits, where):
    made, root = archive
    code, client, server = cluster
    vrt = code["build_mosaic"](made[bits][0], str(root / BUCKET / ("m%d.vrt" % bits)))
    path = {"disk": vrt, "vsicurl": "/vsicurl/%s/%s/m%d.vrt" % (server.url, BUCKET, bits),
            "vsis3": "/vsis3/%s/m%d.vrt" % (BUCKET, bits)}[where]
    server.clear_log()
    mosaic = code["read_mosaic"](path, chunks=CHUNKS)
    assert mosaic.shape == (GRID * SIDE, GRID * SIDE)
    assert mosaic.data.chunksize == (CHUNKS["y"], CHUNKS["x"])
    cells = client.compute(mosaic.data).result(timeout=WAIT)
    assert cells.dtype == made[bits][1].dtype
    assert np.array_equal(cells, made[bits][1])
    fetched = {os.path.basename(r.path) for r in server.log if r.method == "GET"}
    if where == "disk":
        assert fetched == set(), "read from disk, nothing from the server"
    else:
        assert {tile_name(bits, row, col) + ".OMB"
                for row in range(GRID) for col in range(GRID)} <= fetched


def test_the_archive_converts_to_cogs_cell_for_cell_and_a_failure_leaves_nothing(
        archive, cluster, tmp_path):
    made, _ = archive
    code, client, _ = cluster
    tiles = made[8][0]
    cogs = code["convert_archive"](client, tiles, str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == sorted(os.path.basename(c) for c in cogs)
    for tile, cog in zip(tiles, cogs):
        converted = gdal.Open(cog)
        assert converted.GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE") == "COG"
        assert np.array_equal(converted.ReadAsArray(), gdal.Open(tile).ReadAsArray())
    missing = str(tmp_path / "gone.OMB")
    target = str(tmp_path / "gone.tif")
    with pytest.raises(RuntimeError, match="gone.OMB: not converted"):
        client.submit(code["to_cog"], missing, target).result(timeout=WAIT)
    assert not [name for name in os.listdir(tmp_path) if name.startswith("gone")]
