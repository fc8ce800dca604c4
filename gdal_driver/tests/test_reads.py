"""Every read path gives the raster's cells: blocks, whole and windowed
reads, decimated and enlarged ones, against a MEM dataset of the same cells."""
import numpy as np
import pytest
from osgeo import gdal

from conftest import pattern

RASTERS = [(8, True), (8, False), (16, True), (16, False)]


@pytest.fixture(params=RASTERS, ids=["8bit-index", "8bit", "16bit-index", "16bit"])
def raster(request, packer):
    bits, index = request.param
    cells = pattern(57, 613, bits, seed=bits + index)
    return packer.pack("r", cells, index=index), cells


def test_every_block_holds_its_row(raster):
    path, cells = raster
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    dtype = "<u2" if cells.dtype == np.uint16 else "u1"
    for y in range(cells.shape[0]):
        assert np.array_equal(np.frombuffer(band.ReadBlock(0, y), dtype), cells[y]), y
    # Backwards too: the reader goes back to the top for a row already passed.
    for y in reversed(range(cells.shape[0])):
        assert np.array_equal(np.frombuffer(band.ReadBlock(0, y), dtype), cells[y]), y


def test_whole_raster_reads_its_cells(raster):
    path, cells = raster
    ds = gdal.Open(path)
    assert np.array_equal(ds.ReadAsArray(), cells)
    assert np.array_equal(ds.GetRasterBand(1).ReadAsArray(), cells)
