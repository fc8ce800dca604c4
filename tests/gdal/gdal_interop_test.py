#!/usr/bin/env python3
"""GDAL, the reference reader of BIL images, reads what GetImage writes.

Sources are BIL images written here, packed with `omba pack` and extracted
with `omba extract`; GDAL then opens the extraction through its EHdr driver.
Usage: gdal_interop_test.py PATH_TO_OMBA. Exits 77 (skipped) without GDAL.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

try:
    from osgeo import gdal
except ImportError:
    print("skipped: GDAL's Python bindings (python3-gdal) are not installed")
    sys.exit(77)

gdal.UseExceptions()
OMBA = None  # set from the command line

# A projected grid of 30 m cells; the centre of its upper-left cell lies on
# whole map units, as the ".hdr" writes ulxmap and ulymap rounded.
LEFT, TOP, CELL = 500000.0, 4200000.0, 30.0


def write_bil(name, cells, bits, byteorder="I"):
    """Writes name.bil and name.hdr: rows top first, 16-bit cells little-endian."""
    rows, cols = len(cells), len(cells[0])
    flat = [v for row in cells for v in row]
    with open(name + ".bil", "wb") as f:
        f.write(bytes(flat) if bits == 8 else struct.pack("<%dH" % len(flat), *flat))
    with open(name + ".hdr", "w") as f:
        f.write("nrows %d\nncols %d\nnbits %d\nbyteorder %s\nlayout bil\n"
                "ulxmap %r\nulymap %r\nxdim %r\nydim %r\n"
                % (rows, cols, bits, byteorder, LEFT + CELL / 2, TOP - CELL / 2, CELL, CELL))


def omba(*args):
    done = subprocess.run([OMBA, *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError("omba %s failed:\n%s%s" % (" ".join(args), done.stdout, done.stderr))
    return done.stdout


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


class GdalReadsExtractions(unittest.TestCase):
    def setUp(self):
        self.previous = os.getcwd()
        self.folder = tempfile.mkdtemp(prefix="og", dir="/tmp")  # short: names keep 79 characters
        os.chdir(self.folder)

    def tearDown(self):
        os.chdir(self.previous)
        shutil.rmtree(self.folder)

    def pack_classes(self):
        """A 23 x 37 class map of values 0..11 with colours for 1..11."""
        cells = [[(r * 7 + c * 3) % 12 for c in range(37)] for r in range(23)]
        write_bil("classes", cells, 8)
        colours = {v: (v * 23 % 256, 255 - v * 20, 0 if v % 2 else 255) for v in range(1, 12)}
        with open("classes.clr", "w") as f:
            for v, (r, g, b) in colours.items():
                f.write("%d %d %d %d\n" % (v, r, g, b))
        omba("pack", "classes.bil", "land.OMB", "--index")
        return cells, colours

    def test_8bit_extraction_has_the_written_size_geotransform_cells_and_colours(self):
        cells, colours = self.pack_classes()
        omba("extract", "land.OMB", "full.bil")
        ds = gdal.Open("full.bil")
        self.assertEqual(ds.GetDriver().ShortName, "EHdr")
        hdr = read_hdr("full.hdr")
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (int(hdr["ncols"]), int(hdr["nrows"])))
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (37, 23))
        band = ds.GetRasterBand(1)
        self.assertEqual(band.DataType, gdal.GDT_Byte)
        self.assertEqual(ds.GetGeoTransform(), expected_geotransform(hdr))
        self.assertEqual(ds.GetGeoTransform(), (LEFT, CELL, 0.0, TOP, 0.0, -CELL))
        self.assertEqual(gdal_cells("full.bil"), cells)

        table = band.GetColorTable()
        self.assertIsNotNone(table)
        with open("full.clr") as f:
            lines = [tuple(int(w) for w in line.split()) for line in f if line.strip()]
        self.assertEqual(len(lines), 12)  # the excluded value 0, then 1..11
        for v, r, g, b in lines:
            self.assertEqual(table.GetColorEntry(v)[:3], (r, g, b), "value %d" % v)
        for v, rgb in colours.items():  # 0..255 -> 0..999 -> 0..255 gives the same bytes
            self.assertEqual(table.GetColorEntry(v)[:3], rgb, "value %d" % v)

    def test_reduced_window_has_its_geotransform_and_centre_cells(self):
        cells, _ = self.pack_classes()
        # Output cells of 3 x 3 source cells from source row 1, column 2 (0-based).
        left, top = LEFT + 2 * CELL, TOP - 1 * CELL
        omba("extract", "land.OMB", "part.bil", "--window", repr(left), repr(top),
             repr(left + 10 * 3 * CELL), repr(top - 6 * 3 * CELL), "--size", "10", "6")
        ds = gdal.Open("part.bil")
        self.assertEqual((ds.RasterXSize, ds.RasterYSize), (10, 6))
        self.assertEqual(ds.GetGeoTransform(), expected_geotransform(read_hdr("part.hdr")))
        self.assertEqual(ds.GetGeoTransform(), (left, 3 * CELL, 0.0, top, 0.0, -3 * CELL))
        centres = [[cells[1 + 3 * i + 1][2 + 3 * j + 1] for j in range(10)] for i in range(6)]
        self.assertEqual(gdal_cells("part.bil"), centres)

    def pack_elevation(self):
        cells = [[1000 + r * 300 + c * 7 for c in range(19)] for r in range(11)]
        write_bil("dem", cells, 16)
        omba("pack", "dem.bil", "dem.OMB")
        return cells

    def test_16bit_extraction_without_byteorder_reads_big_endian_in_gdal(self):
        cells = self.pack_elevation()
        omba("extract", "dem.OMB", "plain.bil", "--host-header")
        self.assertNotIn("byteorder", read_hdr("plain.hdr"))
        with open("plain.bil", "rb") as f:  # the raw file itself is little-endian
            self.assertEqual(list(struct.unpack("<%dH" % (11 * 19), f.read())),
                             [v for row in cells for v in row])
        self.assertEqual(gdal.Open("plain.bil").GetRasterBand(1).DataType, gdal.GDT_UInt16)
        self.assertEqual(gdal_cells("plain.bil"), [[byteswapped(v) for v in row] for row in cells])

    def test_16bit_extraction_reads_right_in_gdal_by_default(self):
        cells = self.pack_elevation()
        omba("extract", "dem.OMB", "dem.bil")
        self.assertEqual(read_hdr("dem.hdr")["byteorder"], "I")
        self.assertEqual(gdal_cells("dem.bil"), cells)
        self.assertEqual(gdal.Open("dem.bil").GetGeoTransform(),
                         (LEFT, CELL, 0.0, TOP, 0.0, -CELL))

    def test_16bit_extraction_with_byteorder_keyword_reads_right_in_gdal(self):
        cells = self.pack_elevation()
        omba("extract", "dem.OMB", "keyed.bil", "--host-header", "--byteorder-keyword")
        self.assertEqual(read_hdr("keyed.hdr")["byteorder"], "I")
        self.assertEqual(gdal_cells("keyed.bil"), cells)
        self.assertEqual(gdal.Open("keyed.bil").GetGeoTransform(),
                         (LEFT, CELL, 0.0, TOP, 0.0, -CELL))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: gdal_interop_test.py PATH_TO_OMBA")
    OMBA = os.path.abspath(sys.argv.pop(1))
    unittest.main()
