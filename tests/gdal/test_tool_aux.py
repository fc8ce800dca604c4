"""The tool sees what the driver sees: a raster packed from a geostationary
GeoTIFF (+sweep, which the ESRI ".prj" loses) whose colour table has an
opaque black (which the colour file loses) keeps both in its .OMB.aux.xml.
`omba info` and `omba preview` take them from there, as the driver does, and
`info` says so;
`omba extract` gives its cells that exact coordinate system (gdalinfo reads
it back) and a ".clr" with the opaque black, while `--host-header` keeps the
host's own files byte for byte. Side files named in upper case (".CLR",
".PRJ"), which the driver also reads, are read by info and preview too,
never by extract, which reads the library's names as GetImage does."""
import json
import os
import re

import numpy as np
import pytest

import ombatest

gdal = ombatest.import_gdal()
osr = pytest.importorskip("osgeo.osr")
ombatest.require_plugin()
if "GDAL reads" not in ombatest.omba("pack", "--help"):
    pytest.skip("the tool is built without GDAL", allow_module_level=True)
omba = ombatest.omba
GDALINFO = ombatest.require_program("gdalinfo", "gdal-bin")

GEOS = "+proj=geos +h=35785831 +lon_0=0 +sweep=x +datum=WGS84 +units=m +no_defs"
BLACK = 3  # the value whose colour is opaque black


@pytest.fixture
def folder(tmp_path):
    """geo.OMB, packed from a GeoTIFF: 200 x 100 cells of 1..7 in the
    geostationary system, a colour table with BLACK opaque black."""
    tif = str(tmp_path / "geo.tif")
    geostationary_tiff(tif)
    omba("-q", "pack", tif, str(tmp_path / "geo.OMB"))
    assert (tmp_path / "geo.OMB.aux.xml").exists()
    return tmp_path


def geostationary_tiff(path, palette=True, nodata=None):
    """200 x 100 cells of 1..7 in the geostationary system, with a colour
    table whose entry BLACK is opaque black unless `palette` is false."""
    srs = osr.SpatialReference()
    srs.ImportFromProj4(GEOS)
    ds = gdal.GetDriverByName("GTiff").Create(path, 200, 100, 1, gdal.GDT_Byte)
    ds.SetGeoTransform([-2000000, 3000, 0, 5000000, 0, -3000])
    ds.SetSpatialRef(srs)
    band = ds.GetRasterBand(1)
    band.WriteArray((np.arange(20000).reshape(100, 200) % 7 + 1).astype(np.uint8))
    if nodata is not None:
        band.SetNoDataValue(nodata)
    if palette:
        table = gdal.ColorTable()
        for v in range(8):
            table.SetColorEntry(v, (0, 0, 0, 255) if v == BLACK else (30 * v, 90, 200 - 20 * v,
                                                                       255))
        band.SetRasterColorTable(table)


def driver_view(path):
    ds = gdal.OpenEx(path, gdal.OF_RASTER, allowed_drivers=["OMBA"])
    table = ds.GetRasterBand(1).GetColorTable()
    return ds.GetSpatialRef(), [table.GetColorEntry(i) for i in range(table.GetCount())]


def test_info_takes_the_system_and_the_colours_from_the_aux_xml(folder):
    raster = str(folder / "geo.OMB")
    aux = raster + ".aux.xml"
    srs, colours = driver_view(raster)
    text = omba("info", raster)
    assert "colour table  %d entries, from %s\n" % (len(colours), aux) in text
    assert "crs           unknown, from %s\n" % aux in text
    # The corners where the driver puts them: gdalinfo's, to the hundredth
    # of a second of arc.
    shown = gdal.Info(gdal.OpenEx(raster, allowed_drivers=["OMBA"]))
    for name in ("upper left", "lower right", "center"):
        line = next(l for l in text.splitlines() if l.startswith("  " + name))
        degrees = line.split("(")[1].rstrip(")").split()
        gdal_line = next(l for l in shown.splitlines() if l.lower().startswith(name))
        assert degrees == gdal_line.split("(")[2].rstrip(")").split(), (line, gdal_line)

    info = json.loads(omba("info", "--json", raster))
    wkt = info["coordinateSystem"]["wkt"]
    back = osr.SpatialReference()
    back.ImportFromWkt(wkt)
    assert back.IsSame(srs) and "+sweep=x" in back.ExportToProj4()
    band = info["bands"][0]
    assert band["colorInterpretation"] == "Palette"
    assert [tuple(e) for e in band["colorTable"]["entries"]] == colours
    assert info["omba"]["coordinateSystemFrom"] == aux
    assert info["omba"]["colourTableFrom"] == aux
    assert aux in info["files"]


def test_extract_gives_gdal_the_exact_system_and_the_opaque_black(folder):
    raster = str(folder / "geo.OMB")
    srs, colours = driver_view(raster)
    out = str(folder / "out.bil")
    omba("-q", "extract", raster, out)
    # The exact system in the cells' .aux.xml, and no ".prj", which GDAL
    # would read first.
    assert not os.path.exists(str(folder / "out.prj"))
    ds = gdal.Open(out)
    assert ds.GetDriver().ShortName == "EHdr"
    assert ds.GetSpatialRef().IsSame(srs)
    assert ds.GetGeoTransform() == (-2000000, 3000, 0, 5000000, 0, -3000)
    # gdalinfo shows the extraction where the driver shows the raster.
    shown = [ombatest.run(GDALINFO, path).stdout for path in (out, raster)]
    assert "Geostationary Satellite (Sweep X)" in shown[0]
    corners = [[line for line in text.splitlines() if line.startswith(("Upper", "Lower", "Cen"))]
               for text in shown]
    assert len(corners[0]) == 5 and corners[0] == corners[1]
    table = ds.GetRasterBand(1).GetColorTable()
    assert table.GetColorEntry(BLACK) == (0, 0, 0, 255)
    assert [table.GetColorEntry(v) for v in range(1, 8)] == colours[1:8]
    ds = None

    # --host-header: the host's files, as without the .aux.xml, and the
    # ".prj" copied; the earlier extraction's .aux.xml is gone with it.
    host = {}
    for kept in (True, False):
        if not kept:
            os.rename(raster + ".aux.xml", str(folder / "aside.xml"))
        omba("-q", "extract", raster, out, "--host-header")
        host[kept] = {ext: open(str(folder / ("out" + ext)), "rb").read()
                      for ext in (".bil", ".hdr", ".clr", ".prj")}
        assert not os.path.exists(out + ".aux.xml")
    assert host[True] == host[False]
    assert b"   3   0   0   0" not in host[True][".clr"]
    with open(str(folder / "geo.prj"), "rb") as prj:
        assert host[True][".prj"] == prj.read()


def test_preview_draws_the_colours_of_the_aux_xml(folder):
    png = pytest.importorskip("PIL.Image", reason="python3-pil reads the previews")
    if "preview" not in omba("--help"):
        pytest.skip("the tool is built without preview")
    raster = str(folder / "geo.OMB")
    _, colours = driver_view(raster)
    said = omba("preview", raster, str(folder / "geo.png"))
    assert "colours of %s.aux.xml (%d entries)" % (raster, len(colours)) in said
    pixels = np.asarray(png.open(str(folder / "geo.png")).convert("RGBA"))
    cells = gdal.OpenEx(raster, allowed_drivers=["OMBA"]).ReadAsArray()
    assert pixels.shape[:2] == cells.shape
    assert (pixels == np.array(colours, dtype=np.uint8)[cells]).all()


def test_a_system_alone_in_the_aux_xml_leaves_the_colour_file_to_the_clr(tmp_path):
    tif = str(tmp_path / "plain.tif")
    geostationary_tiff(tif, palette=False, nodata=0)
    raster = str(tmp_path / "plain.OMB")
    omba("-q", "pack", tif, raster)
    with open(str(tmp_path / "plain.clr"), "w") as clr:
        clr.write("1 999 0 0\n4 0 0 999\n")
    clrs = []
    for with_aux in (True, False):
        if not with_aux:
            os.remove(raster + ".aux.xml")
        omba("-q", "extract", raster, str(tmp_path / "out.bil"))
        assert os.path.exists(str(tmp_path / "out.bil.aux.xml")) == with_aux
        clrs.append(open(str(tmp_path / "out.clr"), "rb").read())
    assert clrs[0] == clrs[1]
    assert clrs[0].count(b"\r\n") == 3  # 1, 4 and the excluded 0


def test_upper_case_side_files_are_seen_as_the_driver_sees_them_and_not_extracted(tmp_path):
    omba("-q", "sample", str(tmp_path), "--utm-zone", "32N")
    raster = str(tmp_path / "lc.OMB")
    (tmp_path / "lc.OMB").write_bytes((tmp_path / "landcover.OMB").read_bytes())
    for ext in ("clr", "prj"):
        side = (tmp_path / ("landcover." + ext)).read_bytes()
        (tmp_path / ("lc." + ext.upper())).write_bytes(side)
    text = omba("info", raster)
    assert re.search(r"^colour file +.*lc\.CLR, 9 entries$", text, re.M), text
    assert re.search(r"^crs +WGS 84 / UTM zone 32N \(EPSG:32632\), from .*lc\.PRJ$", text,
                     re.M), text
    shown = json.loads(omba("info", "--json", raster))
    seen = gdal.Info(gdal.OpenEx(raster, gdal.OF_RASTER, allowed_drivers=["OMBA"]), format="json")
    assert sorted(shown["files"]) == sorted(seen["files"])
    assert shown["bands"][0]["colorTable"]["entries"] == seen["bands"][0]["colorTable"]["entries"]
    assert shown["coordinateSystem"]["wkt"] == (tmp_path / "lc.PRJ").read_text().strip()
    if "preview" in omba("--help"):
        assert "colours of " + str(tmp_path / "lc.CLR") in \
            omba("preview", raster, str(tmp_path / "lc.png"), "--width", "40")
    assert "colours none" in omba("extract", raster, str(tmp_path / "cut.bil"))
    assert sorted(os.listdir(tmp_path / ".")) == sorted(
        ["elevation.OMB", "elevation.prj", "landcover.OMB", "landcover.clr", "landcover.prj",
         "lc.OMB", "lc.CLR", "lc.PRJ", "cut.bil", "cut.hdr"]
        + (["lc.png"] if "preview" in omba("--help") else []))
