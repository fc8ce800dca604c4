"""The colour table, no-data and spatial reference of an OMBA raster are
those GDAL's EHdr driver gives the extraction `omba extract` writes of the
whole raster, so that a GIS shows both alike; the table also holds the
colour file's colours for values past the raster's, so that rasters sharing
a colour file share a colour table."""
import os

import numpy as np
import pytest

import ombatest
from ombatest import omba

gdal = ombatest.import_gdal()
ombatest.require_plugin()

UTM_31N = ('PROJCS["WGS_1984_UTM_Zone_31N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",'
           'SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],'
           'UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
           'PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],'
           'PARAMETER["Central_Meridian",3.0],PARAMETER["Scale_Factor",0.9996],'
           'PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]')


def caught():
    return ombatest.gdal_reports(gdal)


def patch16(path, offset, value):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(int(value).to_bytes(2, "little"))


EXCLUDED_FIELD = 46

# name: (cells, --excluded, the header's excluded value patched to, colour
# file lines on the 0..999 scale)
CASES = {
    "excluded below the values, black and outside entries": (
        np.arange(1, 12, dtype=np.uint8), 0, None,
        ["0 500 500 500", "1 999 0 0", "4 0 0 0", "7 0 999 0", "11 1 2 3", "40 999 999 999"]),
    "excluded above, listed": (
        np.arange(1, 12, dtype=np.uint8), 255, None, ["255 999 999 0", "3 0 0 999"]),
    "excluded above, not listed (black, opaque)": (
        np.arange(1, 12, dtype=np.uint8), 200, None, ["3 0 0 999"]),
    "excluded beyond 8-bit cells": (
        np.arange(1, 12, dtype=np.uint8), 200, 300, ["300 999 0 0", "2 0 999 0"]),
    "16-bit": (
        np.arange(100, 201, dtype=np.uint16), 300, None,
        ["120 0 0 0", "150 999 0 0", "300 0 999 0", "5000 0 0 999"]),
    "excluded among the values": (
        np.arange(1, 12, dtype=np.uint8), 5, None, ["5 999 0 0", "6 0 999 0"]),
    "nothing listed in range: an empty table": (
        np.arange(1, 12, dtype=np.uint8), 5, None, ["20 999 0 0", "30 0 999 0"]),
    "a value listed twice: the first": (
        np.arange(1, 12, dtype=np.uint8), 0, None, ["3 999 0 0", "3 0 999 0"]),
    "no entries: no table": (np.arange(1, 12, dtype=np.uint8), 0, None, []),
}


def table_entries(band):
    table = band.GetColorTable()
    if table is None:
        return None
    return [table.GetColorEntry(i) for i in range(table.GetCount())]


def entry(entries, value):
    """A table's entry for `value`, transparent black past its end."""
    return entries[value] if entries and value < len(entries) else (0, 0, 0, 0)


@pytest.mark.parametrize("case", CASES)
def test_colours_nodata_and_srs_are_those_of_the_extraction(packer, tmp_path, case):
    values, excluded, patched, lines = CASES[case]
    cells = np.resize(values, (9, 14)).astype(values.dtype)
    path = packer.pack("r", cells, excluded=excluded, prj=UTM_31N)
    if patched is not None:
        patch16(path, EXCLUDED_FIELD, patched)
    with open(str(tmp_path / "r.clr"), "w") as f:
        f.write("".join(line + "\r\n" for line in lines))
    extraction = str(tmp_path / "whole.bil")
    omba("extract", path, extraction)

    ours_ds, theirs_ds = gdal.Open(path), gdal.Open(extraction)
    assert theirs_ds.GetDriver().ShortName == "EHdr"
    ours, theirs = ours_ds.GetRasterBand(1), theirs_ds.GetRasterBand(1)
    assert (table_entries(ours) is None) == (table_entries(theirs) is None)
    top = 65535 if values.dtype == np.uint16 else 255
    shown = set(range(int(values.min()), int(values.max()) + 1))
    if (patched if patched is not None else excluded) <= top:
        shown.add(patched if patched is not None else excluded)
    for value in sorted(shown):
        assert entry(table_entries(ours), value) == entry(table_entries(theirs), value), value
    # Past the raster's values, each value the colour file gives a colour
    # keeps it.
    for line in lines:
        value, *rgb = (int(n) for n in line.split())
        if value not in shown and value <= top and any(rgb):
            assert entry(table_entries(ours), value) == tuple(c * 32 // 125 for c in rgb) + (255,)
    # Without a table EHdr says nothing of the band; a grey band is what it shows.
    assert ours.GetColorInterpretation() == (
        gdal.GCI_PaletteIndex if theirs.GetColorTable() else gdal.GCI_GrayIndex)
    assert ours.GetNoDataValue() == theirs.GetNoDataValue()
    srs = ours_ds.GetSpatialRef()
    assert srs.IsSame(theirs_ds.GetSpatialRef()) and srs.GetUTMZone() == 31


def test_colour_file_and_projection_in_upper_case_are_read(packer, tmp_path):
    path = packer.pack("r", np.ones((3, 4), np.uint8))
    with open(str(tmp_path / "r.CLR"), "w") as f:
        f.write("1 999 0 0\n")
    with open(str(tmp_path / "r.PRJ"), "w") as f:
        f.write(UTM_31N)
    ds = gdal.Open(path)
    assert ds.GetRasterBand(1).GetColorTable().GetColorEntry(1) == (255, 0, 0, 255)
    assert ds.GetSpatialRef().GetUTMZone() == 31
    assert sorted(os.path.basename(f) for f in ds.GetFileList()) == ["r.CLR", "r.OMB", "r.PRJ"]


def test_malformed_colour_file_warns_and_leaves_grey(packer, tmp_path):
    path = packer.pack("r", np.ones((3, 4), np.uint8))
    with open(str(tmp_path / "r.clr"), "w") as f:
        f.write("1 999 0 0\n2 x 0 0\n")
    with caught() as reports:
        ds = gdal.Open(path)
    [(kind, message)] = reports
    assert kind == gdal.CE_Warning and "r.clr" in message
    band = ds.GetRasterBand(1)
    assert band.GetColorTable() is None
    assert band.GetColorInterpretation() == gdal.GCI_GrayIndex


def test_unreadable_projection_warns_and_leaves_none(packer, tmp_path):
    path = packer.pack("r", np.ones((3, 4), np.uint8), prj="not a projection")
    with caught() as reports:
        ds = gdal.Open(path)
    assert any(kind == gdal.CE_Warning and "r.prj" in message for kind, message in reports)
    assert ds.GetSpatialRef() is None
