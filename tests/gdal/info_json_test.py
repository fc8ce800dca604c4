#!/usr/bin/env python3
"""`omba info --json` says of a raster what `gdalinfo -json` says of its
whole-raster extraction, where the notions match.

The rasters come from `omba sample`, with a ".prj" and colour files added;
each is extracted with `omba extract` and opened by gdalinfo (the EHdr
driver). Usage: info_json_test.py PATH_TO_OMBA. Exits 77 (skipped) without
gdalinfo.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

GDALINFO = shutil.which("gdalinfo")
if GDALINFO is None:
    print("skipped: gdalinfo (gdal-bin) is not installed")
    sys.exit(77)

OMBA = None  # set from the command line
PLUGINS = None  # the OMBA driver's folder, when it is built
WKT = ('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
       'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')


def run_json(*command, env=None):
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    return json.loads(done.stdout)


class InfoJsonMatchesGdalinfo(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="oj", dir="/tmp")
        subprocess.run([OMBA, "sample", cls.folder], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, name, text):
        with open(self.path(name), "w", newline="") as f:
            f.write(text)

    def views(self, raster):
        """The tool's JSON of `raster`, and gdalinfo's of its extraction."""
        ours = run_json(OMBA, "info", self.path(raster), "--json")
        extraction = self.path(raster.replace(".OMB", "-whole.bil"))
        subprocess.run([OMBA, "extract", self.path(raster), extraction, "--quiet"], check=True,
                       capture_output=True)
        return ours, run_json(GDALINFO, "-json", extraction)

    def assertNumbersClose(self, ours, theirs, what):
        flat = lambda v: [x for p in v for x in flat(p)] if isinstance(v, list) else [v]
        a, b = flat(ours), flat(theirs)
        self.assertEqual(len(a), len(b), what)
        for x, y in zip(a, b):
            self.assertAlmostEqual(x, y, delta=1e-9 * max(1.0, abs(y)), msg=what)

    def assertSameView(self, raster):
        ours, gdal = self.views(raster)
        self.assertEqual(ours["size"], gdal["size"])
        self.assertNumbersClose(ours["geoTransform"], gdal["geoTransform"], "geoTransform")
        self.assertEqual(sorted(ours["cornerCoordinates"]), sorted(gdal["cornerCoordinates"]))
        for corner, xy in gdal["cornerCoordinates"].items():
            self.assertNumbersClose(ours["cornerCoordinates"][corner], xy, corner)
        self.assertEqual("coordinateSystem" in ours, "coordinateSystem" in gdal)
        band, theirs = ours["bands"][0], gdal["bands"][0]
        for key in ("band", "block", "type"):
            self.assertEqual(band[key], theirs[key], key)
        self.assertEqual(band.get("noDataValue"), theirs.get("noDataValue"))
        self.assertEqual("colorTable" in band, "colorTable" in theirs)
        if "colorTable" in theirs:
            self.assertEqual(band["colorInterpretation"], "Palette")
            a, b = band["colorTable"], theirs["colorTable"]
            self.assertEqual(a["palette"], b["palette"])
            # Over the values the cells take, EHdr's table of the extraction;
            # entry by entry: a diff of thousands of entries takes minutes.
            header = ours["omba"]
            shown = set(range(header["minValue"], header["maxValue"] + 1))
            shown.add(header["excludedValue"])
            entry = lambda t, v: t["entries"][v] if v < t["count"] else [0, 0, 0, 0]
            for value in sorted(shown):
                self.assertEqual(entry(a, value), entry(b, value), "colour table entry %d" % value)
            # All of it, the table GDAL shows through the OMBA driver.
            if PLUGINS:
                driver = run_json(GDALINFO, "-json", self.path(raster),
                                  env=dict(os.environ, GDAL_DRIVER_PATH=PLUGINS))
                self.assertEqual(driver["driverShortName"], "OMBA")
                self.assertTrue(a == driver["bands"][0]["colorTable"], "the driver's colour table")
        return ours

    def test_8bit_raster_with_colour_file_and_projection(self):
        self.write("landcover.prj", WKT)
        ours = self.assertSameView("landcover.OMB")
        self.assertEqual(ours["bands"][0]["colorTable"]["count"], 10)  # 0 excluded, 1..9
        self.assertEqual(ours["coordinateSystem"]["wkt"], WKT)

    def test_16bit_raster_with_a_sparse_colour_file(self):
        # Values 0 (excluded, below MinValue), 1, 700 and 2000 get lines in
        # the extraction; the black one at 1500 does not, nor 3000 beyond
        # MaxValue, which the table still gives its colour.
        self.write("elevation.clr",
                   "1 999 0 0\r\n700 0 999 0\r\n1500 0 0 0\r\n2000 0 0 999\r\n3000 5 5 5\r\n")
        ours = self.assertSameView("elevation.OMB")
        table = ours["bands"][0]["colorTable"]
        self.assertEqual(table["count"], 3001)
        self.assertEqual(table["entries"][1500], [0, 0, 0, 0])
        self.assertEqual(table["entries"][3000], [1, 1, 1, 255])
        self.assertEqual(ours["bands"][0]["type"], "UInt16")
        self.assertEqual(ours["bands"][0]["noDataValue"], 0.0)

    def test_colour_file_without_a_value_of_the_raster(self):
        shutil.copy(self.path("landcover.OMB"), self.path("bare.OMB"))
        self.write("bare.clr", "200 999 0 0\r\n")
        ours = self.assertSameView("bare.OMB")
        entries = ours["bands"][0]["colorTable"]["entries"]
        self.assertEqual((len(entries), entries[0], entries[200]), (201, [0, 0, 0, 255], [255, 0, 0, 255]))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: info_json_test.py PATH_TO_OMBA [PLUGIN_FOLDER]")
    OMBA = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        folder = os.path.abspath(sys.argv.pop(1))
        PLUGINS = folder if os.path.exists(os.path.join(folder, "gdal_OMBA.so")) else None
    unittest.main()
