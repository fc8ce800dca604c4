"""`omba info` says of a raster's coordinate system what gdalinfo says of its
extraction: the system's name and EPSG code, and the corners in degrees;
a raster GDAL reads in another format is named as such, with `omba pack`.

The rasters come from `omba sample`, whose ".prj" GDAL identifies as the UTM
zone the sample states. Skipped without gdalinfo, the Python bindings or a
tool built with GDAL.
"""
import os
import re

import pytest

import ombatest
from ombatest import omba

GDALINFO = ombatest.require_program("gdalinfo", "gdal-bin")
gdal = ombatest.import_gdal()
if "GDAL reads" not in omba("pack", "--help"):
    pytest.skip("the tool is built without GDAL", allow_module_level=True)


@pytest.fixture(scope="module")
def folder():
    with ombatest.scratch_folder("oi") as sample:
        omba("sample", sample, "--utm-zone", "32N")
        yield sample


def test_the_sample_prj_is_the_stated_zone(folder):
    from osgeo import osr
    srs = osr.SpatialReference()
    with open(os.path.join(folder, "elevation.prj")) as f:
        srs.ImportFromWkt(f.read())
    best, confidence = srs.FindMatches()[0]
    assert (best.GetAuthorityName(None), best.GetAuthorityCode(None)) == ("EPSG", "32632")
    assert confidence >= 90
    assert srs.GetUTMZone() == 32


def test_info_shows_the_system_and_the_corners_as_gdalinfo_does(folder):
    raster = os.path.join(folder, "elevation.OMB")
    text = omba("info", raster)
    assert re.search(r"^crs +WGS 84 / UTM zone 32N \(EPSG:32632\), from .*elevation\.prj$",
                     text, re.M), text
    extraction = os.path.join(folder, "whole.bil")
    omba("extract", raster, extraction)
    shown = ombatest.run(GDALINFO, extraction).stdout
    corners = re.findall(r"^(Upper Left|Lower Left|Upper Right|Lower Right|Center) +"
                         r"\(\s*([-\d.]+),\s*([-\d.]+)\) \((.*)\)$", shown, re.M)
    assert len(corners) == 5, shown
    for name, x, y, degrees in corners:
        line = re.search(r"^  %s +(\S+), (\S+)  \((.*)\)$" % name.lower(), text, re.M)
        assert line, (name, text)
        assert (float(line.group(1)), float(line.group(2))) == (float(x), float(y))
        assert line.group(3).split() == degrees.split()


def test_info_of_another_format_says_so_and_how_to_pack_it(folder):
    tif = os.path.join(folder, "dem.tif")
    ds = gdal.GetDriverByName("GTiff").Create(tif, 4, 3, 1, gdal.GDT_Int16)
    ds.GetRasterBand(1).Fill(-5)
    ds = None
    done = ombatest.run(ombatest.tool(), "info", tif)
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr == ("omba: info: %s is not an OMBA raster: GDAL reads it as GeoTIFF; "
                           "omba pack %s NAME.OMB makes an OMBA raster of it\n" % (tif, tif))
