"""`omba info --json` says of a raster what `gdalinfo -json` says of its
whole-raster extraction, where the notions match.

The rasters come from `omba sample`, with a ".prj" and colour files added;
each is extracted with `omba extract` and opened by gdalinfo (the EHdr
driver). When OMBA_GDAL_PLUGINS names the folder of the built OMBA driver,
the colour table is also compared with the driver's. Skipped without
gdalinfo.
"""
import json
import os
import shutil

import pytest

import ombatest
from ombatest import omba

GDALINFO = ombatest.require_program("gdalinfo", "gdal-bin")
WKT = ('GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],'
       'PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]]')


def plugins():
    folder = os.environ.get("OMBA_GDAL_PLUGINS", "")
    return folder if folder and os.path.exists(os.path.join(folder, "gdal_OMBA.so")) else None


def run_json(*command, env=None):
    done = ombatest.run(*command, env=env)
    if done.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))
    return json.loads(done.stdout)


@pytest.fixture(scope="module")
def folder():
    """The tool's sample rasters, shared by the tests of this file."""
    with ombatest.scratch_folder("oj") as sample:
        omba("sample", sample)
        yield sample


def write(path, text):
    with open(path, "w", newline="") as f:
        f.write(text)


def views(raster):
    """The tool's JSON of `raster`, and gdalinfo's of its extraction."""
    ours = run_json(ombatest.tool(), "info", raster, "--json")
    extraction = raster.replace(".OMB", "-whole.bil")
    omba("extract", raster, extraction, "--quiet")
    return ours, run_json(GDALINFO, "-json", extraction)


def assert_numbers_close(ours, theirs, what):
    flat = lambda v: [x for p in v for x in flat(p)] if isinstance(v, list) else [v]  # noqa: E731
    a, b = flat(ours), flat(theirs)
    assert len(a) == len(b), what
    for x, y in zip(a, b):
        assert x == y or abs(x - y) <= 1e-9 * max(1.0, abs(y)), "%s: %r != %r" % (what, x, y)


def assert_same_view(raster):
    ours, gdal = views(raster)
    assert ours["size"] == gdal["size"]
    assert_numbers_close(ours["geoTransform"], gdal["geoTransform"], "geoTransform")
    assert sorted(ours["cornerCoordinates"]) == sorted(gdal["cornerCoordinates"])
    for corner, xy in gdal["cornerCoordinates"].items():
        assert_numbers_close(ours["cornerCoordinates"][corner], xy, corner)
    assert ("coordinateSystem" in ours) == ("coordinateSystem" in gdal)
    band, theirs = ours["bands"][0], gdal["bands"][0]
    for key in ("band", "block", "type"):
        assert band[key] == theirs[key], key
    assert band.get("noDataValue") == theirs.get("noDataValue")
    assert ("colorTable" in band) == ("colorTable" in theirs)
    if "colorTable" in theirs:
        assert band["colorInterpretation"] == "Palette"
        a, b = band["colorTable"], theirs["colorTable"]
        assert a["palette"] == b["palette"]
        # Over the values the cells take, EHdr's table of the extraction;
        # entry by entry: a diff of thousands of entries takes minutes.
        header = ours["omba"]
        shown = set(range(header["minValue"], header["maxValue"] + 1))
        shown.add(header["excludedValue"])
        entry = lambda t, v: t["entries"][v] if v < t["count"] else [0, 0, 0, 0]  # noqa: E731
        for value in sorted(shown):
            assert entry(a, value) == entry(b, value), "colour table entry %d" % value
        # All of it, the table GDAL shows through the OMBA driver.
        if plugins():
            driver = run_json(GDALINFO, "-json", raster,
                              env=dict(os.environ, GDAL_DRIVER_PATH=plugins()))
            assert driver["driverShortName"] == "OMBA"
            same = a == driver["bands"][0]["colorTable"]  # not compared by pytest: no diff
            assert same, "the driver's colour table"
    return ours


def test_8bit_raster_with_colour_file_and_projection(folder):
    write(os.path.join(folder, "landcover.prj"), WKT)
    ours = assert_same_view(os.path.join(folder, "landcover.OMB"))
    assert ours["bands"][0]["colorTable"]["count"] == 10  # 0 excluded, 1..9
    assert ours["coordinateSystem"]["wkt"] == WKT


def test_16bit_raster_with_a_sparse_colour_file(folder):
    # Values 0 (excluded, below MinValue), 1, 700 and 2000 get lines in
    # the extraction; the black one at 1500 does not, nor 3000 beyond
    # MaxValue, which the table still gives its colour.
    write(os.path.join(folder, "elevation.clr"),
          "1 999 0 0\r\n700 0 999 0\r\n1500 0 0 0\r\n2000 0 0 999\r\n3000 5 5 5\r\n")
    ours = assert_same_view(os.path.join(folder, "elevation.OMB"))
    table = ours["bands"][0]["colorTable"]
    assert table["count"] == 3001
    assert table["entries"][1500] == [0, 0, 0, 0]
    assert table["entries"][3000] == [1, 1, 1, 255]
    assert ours["bands"][0]["type"] == "UInt16"
    assert ours["bands"][0]["noDataValue"] == 0.0


def test_colour_file_without_a_value_of_the_raster(folder):
    shutil.copy(os.path.join(folder, "landcover.OMB"), os.path.join(folder, "bare.OMB"))
    write(os.path.join(folder, "bare.clr"), "200 999 0 0\r\n")
    ours = assert_same_view(os.path.join(folder, "bare.OMB"))
    entries = ours["bands"][0]["colorTable"]["entries"]
    assert (len(entries), entries[0], entries[200]) == (201, [0, 0, 0, 255], [255, 0, 0, 255])
