"""Every read path gives the raster's cells: blocks, whole and windowed
reads, decimated and enlarged ones, against a MEM dataset of the same cells."""
import numpy as np
import pytest

import ombatest
from ombatest import pattern

gdal = ombatest.import_gdal()
ombatest.require_plugin()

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


def reference_datasets(path, cells, nodata):
    """The same cells and no-data in a MEM dataset, and in the BIL the raster
    was packed from, which GDAL's EHdr driver reads through GDAL's
    block-based path."""
    rows, cols = cells.shape
    kind = gdal.GDT_UInt16 if cells.dtype == np.uint16 else gdal.GDT_Byte
    mem = gdal.GetDriverByName("MEM").Create("", cols, rows, 1, kind)
    mem.GetRasterBand(1).WriteArray(cells)
    bil = gdal.Open(path.replace("r.OMB", "src_r.bil"))
    assert np.array_equal(bil.ReadAsArray(), cells)
    for reference in (mem, bil):
        reference.GetRasterBand(1).SetNoDataValue(nodata)
    return mem, bil


def random_request(rng, cols, rows):
    """A window (integer or floating, 1 cell to the whole raster) and a
    buffer size: reduced, enlarged, 1:1, one row or column, odd sizes."""
    floating = rng.random() < 0.4
    width = rng.uniform(1, cols) if floating else rng.integers(1, cols + 1)
    height = rng.uniform(1, rows) if floating else rng.integers(1, rows + 1)
    x = rng.uniform(0, cols - width) if floating else rng.integers(0, cols - width + 1)
    y = rng.uniform(0, rows - height) if floating else rng.integers(0, rows - height + 1)
    shape = rng.choice(["same", "reduced", "enlarged", "line", "any"])
    if shape == "same":
        bw, bh = int(round(width)), int(round(height))
    elif shape == "reduced":
        bw, bh = rng.integers(1, int(width) + 1), rng.integers(1, int(height) + 1)
    elif shape == "enlarged":
        bw, bh = int(width * rng.uniform(1, 5)) + 1, int(height * rng.uniform(1, 5)) + 1
    elif shape == "line":
        bw, bh = (1, rng.integers(1, 2 * rows)) if rng.random() < 0.5 else (rng.integers(1, 2 * cols), 1)
    else:
        bw, bh = rng.integers(1, 2 * cols), rng.integers(1, 2 * rows)
    if not floating:
        x, y, width, height = int(x), int(y), int(width), int(height)
    return x, y, width, height, max(1, int(bw)), max(1, int(bh))


BUFFER_TYPES = [None, gdal.GDT_Byte, gdal.GDT_UInt16, gdal.GDT_Int16, gdal.GDT_Float32,
                gdal.GDT_Float64]


def test_random_windows_read_what_gdal_reads_from_the_same_cells(raster):
    path, cells = raster
    rows, cols = cells.shape
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    mem, bil = reference_datasets(path, cells, band.GetNoDataValue())
    rng = np.random.default_rng(int(cells[0, 0]) + 7)
    for case in range(300):
        x, y, width, height, bw, bh = random_request(rng, cols, rows)
        buf_type = BUFFER_TYPES[rng.integers(len(BUFFER_TYPES))]
        size = gdal.GetDataTypeSize(buf_type or band.DataType) // 8
        pixel = size * int(rng.choice([1, 1, 3]))
        line = pixel * bw + size * int(rng.choice([0, 0, 5]))
        resample = (gdal.GRIORA_NearestNeighbour if rng.random() < 0.9
                    else int(rng.choice([gdal.GRIORA_Bilinear, gdal.GRIORA_Average])))
        # A floating window at 1:1 MEM copies as its integer window; GDAL's
        # block-based read, the one the driver matches, samples it.
        floating_same_size = (isinstance(x, float) and bw == int(width + 0.5)
                              and bh == int(height + 0.5))
        reference = (bil if floating_same_size else mem).GetRasterBand(1)
        args = dict(buf_xsize=bw, buf_ysize=bh, buf_type=buf_type, buf_pixel_space=pixel,
                    buf_line_space=line, resample_alg=resample)
        # The bytes between cells are the caller's: both reads keep them.
        got, want = (band.ReadRaster(x, y, width, height, buf_obj=bytearray(b"\xa5" * line * bh),
                                     **args)
                     for band in (band, reference))
        assert got == want, "case %d: window %r %r %r %r, buffer %d x %d, %r" % (
            case, x, y, width, height, bw, bh, args)
        if case % 10 == 0:  # the dataset's RasterIO takes the band's path
            assert ds.ReadRaster(x, y, width, height, buf_obj=bytearray(b"\xa5" * line * bh),
                                 **args) == want
