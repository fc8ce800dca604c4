"""GDAL, the reference reader of BIL images, reads what GetImage writes.

Sources are BIL images written here, packed with `omba pack` and extracted
with `omba extract`; GDAL then opens the extraction through its EHdr driver.
Skipped without GDAL's Python bindings.
"""
import struct

import ombatest
from ombatest import CELL, LEFT, TOP, omba

gdal = ombatest.import_gdal()


def read_hdr(path):
    keys = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 2:
                keys[words[0]] = words[1]
    return keys


def expected_geotransform(hdr):
    """GDAL takes ulxmap/ulymap as the centre of the upper-left cell."""
    xdim, ydim = float(hdr["xdim"]), float(hdr["ydim"])
    return (float(hdr["ulxmap"]) - xdim / 2, xdim, 0.0, float(hdr["ulymap"]) + ydim / 2, 0.0, -ydim)


def gdal_cells(path):
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    data = band.ReadRaster(0, 0, ds.RasterXSize, ds.RasterYSize)
    code = {gdal.GDT_Byte: "B", gdal.GDT_UInt16: "H"}[band.DataType]
    flat = struct.unpack("=%d%s" % (ds.RasterXSize * ds.RasterYSize, code), data)
    return [list(flat[r * ds.RasterXSize:(r + 1) * ds.RasterXSize]) for r in range(ds.RasterYSize)]


def byteswapped(v):
    return ((v & 0xFF) << 8) | (v >> 8)


def pack_classes():
    """land.OMB: a 23 x 37 class map of values 0..11 with colours for 1..11."""
    cells = [[(r * 7 + c * 3) % 12 for c in range(37)] for r in range(23)]
    colours = {v: (v * 23 % 256, 255 - v * 20, 0 if v % 2 else 255) for v in range(1, 12)}
    ombatest.Packer(".").pack("land", cells, colours=colours, bits=8)
    return cells, colours


def pack_elevation():
    """dem.OMB: 11 x 19 16-bit cells, without a row index."""
    cells = [[1000 + r * 300 + c * 7 for c in range(19)] for r in range(11)]
    ombatest.Packer(".").pack("dem", cells, index=False, bits=16)
    return cells


def test_8bit_extraction_has_the_written_size_geotransform_cells_and_colours(short_scratch):
    cells, colours = pack_classes()
    omba("extract", "land.OMB", "full.bil")
    ds = gdal.Open("full.bil")
    assert ds.GetDriver().ShortName == "EHdr"
    hdr = read_hdr("full.hdr")
    assert (ds.RasterXSize, ds.RasterYSize) == (int(hdr["ncols"]), int(hdr["nrows"]))
    assert (ds.RasterXSize, ds.RasterYSize) == (37, 23)
    band = ds.GetRasterBand(1)
    assert band.DataType == gdal.GDT_Byte
    assert ds.GetGeoTransform() == expected_geotransform(hdr)
    assert ds.GetGeoTransform() == (LEFT, CELL, 0.0, TOP, 0.0, -CELL)
    assert gdal_cells("full.bil") == cells

    table = band.GetColorTable()
    assert table is not None
    with open("full.clr") as f:
        lines = [tuple(int(w) for w in line.split()) for line in f if line.strip()]
    assert len(lines) == 12  # the excluded value 0, then 1..11
    for v, r, g, b in lines:
        assert table.GetColorEntry(v)[:3] == (r, g, b), "value %d" % v
    for v, rgb in colours.items():  # 0..255 -> 0..999 -> 0..255 gives the same bytes
        assert table.GetColorEntry(v)[:3] == rgb, "value %d" % v


def test_reduced_window_has_its_geotransform_and_centre_cells(short_scratch):
    cells, _ = pack_classes()
    # Output cells of 3 x 3 source cells from source row 1, column 2 (0-based).
    left, top = LEFT + 2 * CELL, TOP - 1 * CELL
    omba("extract", "land.OMB", "part.bil", "--window", repr(left), repr(top),
         repr(left + 10 * 3 * CELL), repr(top - 6 * 3 * CELL), "--size", "10", "6")
    ds = gdal.Open("part.bil")
    assert (ds.RasterXSize, ds.RasterYSize) == (10, 6)
    assert ds.GetGeoTransform() == expected_geotransform(read_hdr("part.hdr"))
    assert ds.GetGeoTransform() == (left, 3 * CELL, 0.0, top, 0.0, -3 * CELL)
    centres = [[cells[1 + 3 * i + 1][2 + 3 * j + 1] for j in range(10)] for i in range(6)]
    assert gdal_cells("part.bil") == centres


def test_16bit_extraction_without_byteorder_reads_big_endian_in_gdal(short_scratch):
    cells = pack_elevation()
    omba("extract", "dem.OMB", "plain.bil", "--host-header")
    assert "byteorder" not in read_hdr("plain.hdr")
    with open("plain.bil", "rb") as f:  # the raw file itself is little-endian
        assert list(struct.unpack("<%dH" % (11 * 19), f.read())) == \
            [v for row in cells for v in row]
    assert gdal.Open("plain.bil").GetRasterBand(1).DataType == gdal.GDT_UInt16
    assert gdal_cells("plain.bil") == [[byteswapped(v) for v in row] for row in cells]


def test_16bit_extraction_reads_right_in_gdal_by_default(short_scratch):
    cells = pack_elevation()
    omba("extract", "dem.OMB", "dem.bil")
    assert read_hdr("dem.hdr")["byteorder"] == "I"
    assert gdal_cells("dem.bil") == cells
    assert gdal.Open("dem.bil").GetGeoTransform() == (LEFT, CELL, 0.0, TOP, 0.0, -CELL)


def test_16bit_extraction_with_byteorder_keyword_reads_right_in_gdal(short_scratch):
    cells = pack_elevation()
    omba("extract", "dem.OMB", "keyed.bil", "--host-header", "--byteorder-keyword")
    assert read_hdr("keyed.hdr")["byteorder"] == "I"
    assert gdal_cells("keyed.bil") == cells
    assert gdal.Open("keyed.bil").GetGeoTransform() == (LEFT, CELL, 0.0, TOP, 0.0, -CELL)
