"""Opening an OMBA raster: what Identify claims, and the size, type, grid,
statistics, no-data, colours and spatial reference GDAL then sees."""
import os

import numpy as np
import pytest

import ombatest
from ombatest import CELL, LEFT, TOP, omba, pattern

gdal = ombatest.import_gdal()
ombatest.require_plugin()


@pytest.mark.parametrize("bits", [8, 16])
@pytest.mark.parametrize("index", [True, False])
def test_header_gives_size_type_grid_and_statistics(packer, bits, index):
    cells = pattern(13, 21, bits)
    cells[cells == 0] = 1
    path = packer.pack("r", cells, index=index)
    ds = gdal.Open(path)
    assert ds.GetDriver().ShortName == "OMBA"
    assert (ds.RasterXSize, ds.RasterYSize, ds.RasterCount) == (21, 13, 1)
    assert ds.GetGeoTransform() == (LEFT, CELL, 0.0, TOP, 0.0, -CELL)
    band = ds.GetRasterBand(1)
    assert band.DataType == (gdal.GDT_UInt16 if bits == 16 else gdal.GDT_Byte)
    assert band.GetBlockSize() == [21, 1]
    assert (band.GetMinimum(), band.GetMaximum()) == (cells.min(), cells.max())
    # The excluded value 0 lies below every value: no-data, as in the tool's .hdr.
    assert band.GetNoDataValue() == 0
    assert band.GetColorTable() is None
    assert band.GetColorInterpretation() == gdal.GCI_GrayIndex


def test_excluded_value_among_the_values_is_no_nodata(packer):
    cells = np.arange(1, 41, dtype=np.uint8).reshape(5, 8)
    ds = gdal.Open(packer.pack("r", cells, excluded=7))
    band = ds.GetRasterBand(1)
    assert band.GetNoDataValue() is None
    assert band.ReadAsArray()[0, 6] == 7


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def claimed(path):
    driver = gdal.IdentifyDriver(path)
    return driver is not None and driver.ShortName == "OMBA"


def test_identify_claims_only_served_headers_named_omb(packer, tmp_path):
    folder = str(tmp_path)
    raster = packer.pack("r", pattern(4, 6, 8))
    with open(raster, "rb") as f:
        good = f.read()
    gdal.Translate(os.path.join(folder, "g.tif"), raster, format="GTiff")
    gdal.Translate(os.path.join(folder, "p.png"), raster, format="PNG")
    with open(os.path.join(folder, "g.tif"), "rb") as f:
        tiff = f.read()
    with open(os.path.join(folder, "p.png"), "rb") as f:
        png = f.read()
    with open(os.path.join(folder, "src_r.bil"), "rb") as f:
        bil = f.read()

    def header_with(offset, value):
        h = bytearray(good)
        h[offset:offset + len(value)] = value
        return bytes(h)

    refused = {
        "tiff.OMB": tiff,
        "png.OMB": png,
        "bil.OMB": bil,
        "random.OMB": np.random.default_rng(3).integers(0, 256, 4096, dtype=np.uint8).tobytes(),
        "short.OMB": good[:100],
        "twelve_bits.OMB": header_with(40, (12).to_bytes(2, "little")),
        "no_rows.OMB": header_with(2, (0).to_bytes(2, "little")),  # last row 0 < first row 1
        "raster.bin": good,
        "raster.OMB.bak": good,
    }
    for name, data in refused.items():
        assert not claimed(write(os.path.join(folder, name), data)), name
    for name in ("lower.omb", "mixed.oMb"):
        assert claimed(write(os.path.join(folder, name), good)), name


def test_update_is_refused(packer):
    path = packer.pack("r", pattern(4, 6, 8))
    with pytest.raises(RuntimeError, match="read-only"):
        gdal.Open(path, gdal.GA_Update)


def test_truncated_file_fails_with_its_name_and_no_crash(packer, tmp_path):
    path = packer.pack("r", pattern(40, 300, 16), index=False)
    size = os.path.getsize(path)
    cut = str(tmp_path / "cut.OMB")
    with open(path, "rb") as f, open(cut, "wb") as g:
        g.write(f.read()[:size // 2])
    ds = gdal.Open(cut)
    band = ds.GetRasterBand(1)
    with pytest.raises(RuntimeError, match="cut.OMB"):
        band.ReadRaster(0, 0, 300, 40)
    with pytest.raises(RuntimeError, match="cut.OMB"):
        band.ReadBlock(0, 39)
    # The rows the file holds still read, after a failure as before it.
    whole = gdal.Open(path)
    assert band.ReadBlock(0, 0) == whole.GetRasterBand(1).ReadBlock(0, 0)


def test_an_extraction_of_the_same_name_beside_it_leaves_the_raster_omba(packer, tmp_path):
    # soil.OMB extracted to soil.bil puts soil.hdr beside the raster, which
    # EHdr would claim; with the plugin on GDAL_DRIVER_PATH the driver comes first.
    cells = pattern(6, 9, 8)
    path = packer.pack("r", cells)
    omba("extract", path, str(tmp_path / "r.bil"))
    ds = gdal.Open(path)
    assert ds.GetDriver().ShortName == "OMBA"
    assert np.array_equal(ds.ReadAsArray(), cells)
