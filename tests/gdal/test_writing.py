"""Writing OMBA rasters from GDAL (gdal_translate -of OMBA, CreateCopy,
Create) and with `omba pack`: a DEM's -32768 voids become a free excluded
value; the spatial reference and the colours come back exactly, through the
.aux.xml where the .prj and the colour file lose them; a dataset made with
Create is encoded when it is closed, and a refusal then leaves no target;
and what GDAL itself deletes before a copy."""
import json
import os

import numpy as np
import pytest

import ombatest
from ombatest import omba, run

gdal = ombatest.import_gdal()
ombatest.require_plugin()
from osgeo import osr  # noqa: E402 (once the bindings are known to be there)

UTM = (500000.0, 30.0, 0.0, 4200000.0, 0.0, -30.0)
DEGREES = (10.0, 0.01, 0.0, 50.0, 0.0, -0.01)
# A geostationary view, whose sweep axis ESRI WKT cannot say.
DISC = (-1500000.0, 20000.0, 0.0, 4500000.0, 0.0, -20000.0)
GEOS = "+proj=geos +h=35786023 +lon_0=-75 +sweep=x +ellps=GRS80 +units=m +no_defs"


def srs_of(definition):
    srs = osr.SpatialReference()
    srs.SetFromUserInput(definition)
    return srs


def tiff(path, cells, datatype=gdal.GDT_Byte, nodata=None, srs=None, geotransform=UTM,
         colours=None, bands=1):
    cells = np.asarray(cells)
    rows, cols = cells.shape
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, bands, datatype)
    ds.SetGeoTransform(geotransform)
    if srs is not None:
        ds.SetSpatialRef(srs)
    band = ds.GetRasterBand(1)
    band.WriteArray(cells)
    if nodata is not None:
        band.SetNoDataValue(nodata)
    if colours:
        table = gdal.ColorTable()
        for value, rgba in colours.items():
            table.SetColorEntry(value, rgba)
        band.SetColorTable(table)
    ds = None


def translate(source, target, *options):
    done = run("gdal_translate", "-q", "-of", "OMBA", *options, source, target)
    assert done.returncode == 0, done.stderr
    return done.stderr


def caught():
    return ombatest.gdal_reports(gdal)


@pytest.fixture(autouse=True)
def in_scratch(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def listing():
    return sorted(os.listdir("."))


def test_the_driver_declares_omb_and_create_and_opens_both_spellings():
    driver = gdal.GetDriverByName("OMBA")
    assert driver.GetMetadataItem(gdal.DMD_EXTENSION) == "omb"
    assert driver.GetMetadataItem(gdal.DMD_EXTENSIONS) == "omb"
    assert driver.GetMetadataItem(gdal.DCAP_CREATE) == "YES"
    tiff("a.tif", [[1, 2], [3, 4]])
    for name in ("upper.OMB", "lower.omb"):
        translate("a.tif", name)
        assert gdal.Open(name).GetDriver().ShortName == "OMBA"


# An SRTM-like tile: Int16 heights, voids of -32768.
DEM = np.array([[120, 340, -32768, 560], [780, -32768, -32768, 990], [1000, 1200, 1350, 1499]],
               dtype=np.int16)
VOIDS = DEM == -32768
CHOSEN = 65535  # the top value of 16-bit cells


def test_a_dem_with_voids_comes_in_through_gdal_translate_and_pack():
    tiff("dem.tif", DEM, gdal.GDT_Int16, nodata=-32768)
    note = ("the no-data value -32768 : no 16-bit unsigned cell holds it, so its 3 cells are "
            "written as 65535, the excluded value (the top value of 16-bit cells)")
    assert note in translate("dem.tif", "t.OMB")
    packed = run(ombatest.tool(), "pack", "dem.tif", "p.OMB")
    assert packed.returncode == 0, packed.stderr
    assert "omba: warning: " + note in packed.stderr
    for name in ("t.OMB", "p.OMB"):
        ds = gdal.Open(name)
        band = ds.GetRasterBand(1)
        assert band.GetNoDataValue() == CHOSEN, name
        assert (band.ReadAsArray() == np.where(VOIDS, CHOSEN, DEM)).all(), name
        assert (band.GetMaskBand().ReadAsArray() == np.where(VOIDS, 0, 255)).all(), name


def test_a_negative_height_is_still_refused_with_what_to_do():
    cells = DEM.copy()
    cells[0, 0] = -12
    tiff("low.tif", cells, gdal.GDT_Int16, nodata=-32768)
    done = run("gdal_translate", "-q", "-of", "OMBA", "low.tif", "low.OMB")
    assert done.returncode != 0
    assert ("the cell -12 at line 0, pixel 0 : an OMBA raster holds no negative cells; shift the "
            "cells into 0..65535 first, e.g. gdal_translate -ot UInt16 -scale -12 1499 0 1511"
            in done.stderr)
    assert listing() == ["low.tif"]


SYSTEMS = {
    "EPSG:4326": ("EPSG:4326", DEGREES),
    "UTM zone 33N": ("EPSG:32633", UTM),
    "geostationary": (GEOS, DISC),
}


@pytest.mark.parametrize("name", SYSTEMS)
def test_the_spatial_reference_comes_back_exactly(name):
    definition, geotransform = SYSTEMS[name]
    cells = (np.arange(50 * 60).reshape(50, 60) % 200 + 1).astype(np.uint8)
    tiff("src.tif", cells, srs=srs_of(definition), geotransform=geotransform)
    # In this process, so that the source's SRS is the one the copy read.
    gdal.Translate("out.OMB", "src.tif", format="OMBA")
    source = gdal.Open("src.tif").GetSpatialRef()
    back = gdal.Open("out.OMB").GetSpatialRef()
    wkt2 = ["FORMAT=WKT2_2019"]
    assert back.ExportToWkt(wkt2) == source.ExportToWkt(wkt2)
    assert back.GetAuthorityCode(None) == source.GetAuthorityCode(None)
    assert back.ExportToProj4() == source.ExportToProj4()
    # Hosts read the .prj, which stays ESRI WKT, as GDAL's EHdr driver writes it.
    with open("out.prj") as prj:
        assert prj.read().startswith(("GEOGCS[", "PROJCS["))
    # A warp sees the same grid from the copy as from the source.
    warps = [gdal.Warp("/vsimem/%s.tif" % i, path, dstSRS="EPSG:4326")
             for i, path in enumerate(("src.tif", "out.OMB"))]
    assert [(w.RasterXSize, w.RasterYSize, w.GetGeoTransform()) for w in warps][0] == \
        (warps[1].RasterXSize, warps[1].RasterYSize, warps[1].GetGeoTransform())


def test_without_the_aux_xml_the_prj_alone_loses_the_sweep():
    tiff("disc.tif", np.ones((5, 5), dtype=np.uint8), srs=srs_of(GEOS), geotransform=DISC)
    translate("disc.tif", "disc.OMB")
    assert "+sweep=x" in gdal.Open("disc.OMB").GetSpatialRef().ExportToProj4()
    os.remove("disc.OMB.aux.xml")
    assert "+sweep" not in gdal.Open("disc.OMB").GetSpatialRef().ExportToProj4()


def test_rasterio_sees_epsg_4326():
    rasterio = pytest.importorskip("rasterio")
    tiff("geo.tif", np.ones((4, 4), dtype=np.uint8), srs=srs_of("EPSG:4326"),
         geotransform=DEGREES)
    translate("geo.tif", "geo.OMB")
    with rasterio.open("geo.OMB") as raster:
        assert raster.crs.to_epsg() == 4326
        assert raster.crs == rasterio.crs.CRS.from_epsg(4326)


# An opaque black used by cells, and a half-transparent green.
PALETTE = {0: (0, 0, 0, 255), 1: (255, 0, 0, 255), 2: (0, 255, 0, 128), 3: (0, 0, 255, 255)}


def test_opaque_black_and_opacity_come_back_through_the_aux_xml():
    # In memory: a GeoTIFF's palette has no opacity.
    source = gdal.GetDriverByName("MEM").Create("", 4, 2, 1, gdal.GDT_Byte)
    source.SetGeoTransform(UTM)
    source.GetRasterBand(1).WriteArray(np.array([[0, 1, 2, 3], [3, 2, 1, 0]], dtype=np.uint8))
    table = gdal.ColorTable()
    for value, rgba in PALETTE.items():
        table.SetColorEntry(value, rgba)
    source.GetRasterBand(1).SetColorTable(table)
    with caught() as reports:
        gdal.GetDriverByName("OMBA").CreateCopy("pal.OMB", source)
    warnings = "\n".join(message for kind, message in reports if kind == gdal.CE_Warning)
    assert ("the colour table's opaque black (entries 0) : a colour file reads 0 0 0 as no "
            "colour, so a host reading it sees no colour there; the .aux.xml keeps the table "
            "exactly for GDAL") in warnings
    assert ("the colour table's transparency (entries 2) : a colour file holds red, green and "
            "blue only, so a host reading it sees those entries opaque") in warnings
    ds = gdal.Open("pal.OMB")
    band = ds.GetRasterBand(1)
    assert band.GetColorInterpretation() == gdal.GCI_PaletteIndex
    table = band.GetColorTable()
    assert {v: table.GetColorEntry(v) for v in PALETTE} == PALETTE
    assert os.path.exists("pal.clr")  # hosts still get the colours it can say


def test_a_palette_the_colour_file_holds_needs_no_aux_xml():
    opaque = {v: (v * 60, 255 - v * 60, 10, 255) for v in range(4)}
    tiff("pal.tif", np.array([[0, 1, 2, 3]], dtype=np.uint8), colours=opaque)
    assert translate("pal.tif", "pal.OMB") == ""
    assert listing() == ["pal.OMB", "pal.clr", "pal.tif"]


def test_create_holds_the_cells_until_the_close_encodes_them():
    driver = gdal.GetDriverByName("OMBA")
    ds = driver.Create("made.OMB", 7, 5, 1, gdal.GDT_UInt16, options=["INDEX=NO"])
    # Only the staging file of the cells, under a name that says whose it is.
    staged = listing()
    assert len(staged) == 1 and staged[0].startswith("made.OMB.cells.partial-")
    cells = (np.arange(35).reshape(5, 7) * 1000).astype(np.uint16)
    ds.SetGeoTransform(UTM)
    ds.SetSpatialRef(srs_of("EPSG:32633"))
    ds.GetRasterBand(1).SetNoDataValue(0)
    ds.GetRasterBand(1).WriteArray(cells)
    assert (ds.GetRasterBand(1).ReadAsArray() == cells).all()
    ds = None
    assert listing() == ["made.OMB", "made.OMB.aux.xml", "made.prj"]
    back = gdal.Open("made.OMB")
    assert (back.GetRasterBand(1).ReadAsArray() == cells).all()
    assert back.GetRasterBand(1).GetNoDataValue() == 0
    assert back.GetGeoTransform() == UTM
    assert back.GetSpatialRef().GetAuthorityCode(None) == "32633"
    header = json.loads(omba("info", "made.OMB", "--json"))["omba"]
    assert not header["rowIndex"]["present"]


CREATE_REFUSALS = [
    ((7, 5, 2, gdal.GDT_Byte), "2 bands : an OMBA raster holds exactly one band; choose one, "
     "e.g. gdal_translate -b 1"),
    ((7, 5, 1, gdal.GDT_Float32), "data type Float32 : an OMBA raster holds unsigned cells"),
    ((40000, 5, 1, gdal.GDT_Byte), "40000 columns : an OMBA raster numbers its columns"),
]


@pytest.mark.parametrize("shape,message", CREATE_REFUSALS, ids=[m[:12] for _, m in CREATE_REFUSALS])
def test_create_refuses_what_no_omba_raster_can_be(shape, message):
    with pytest.raises(RuntimeError, match=message.replace(".", r"\.")):
        gdal.GetDriverByName("OMBA").Create("no.OMB", *shape)
    assert listing() == []


def test_a_refusal_at_the_close_leaves_no_target():
    ds = gdal.GetDriverByName("OMBA").Create("neg.OMB", 3, 2, 1, gdal.GDT_Int16)
    ds.GetRasterBand(1).WriteArray(np.array([[1, -3, 5], [6, 7, 8]], dtype=np.int16))
    # A failure in a destructor cannot raise: it is reported.
    gdal.DontUseExceptions()
    try:
        with caught() as reports:
            ds = None
    finally:
        gdal.UseExceptions()
    assert (gdal.CE_Failure, "the cell -3 at line 0, pixel 1 : an OMBA raster holds no negative "
            "cells; shift the cells into 0..65535 first, e.g. gdal_translate -ot UInt16 -scale "
            "-3 8 0 11") in reports
    assert listing() == []


def test_gdal_deletes_the_earlier_raster_before_a_copy_unless_told_not_to():
    tiff("one.tif", [[1, 2], [3, 4]], srs=srs_of("EPSG:32633"))
    tiff("two.tif", [[1, 2], [3, 4]], bands=2)
    earlier = ["one.OMB", "one.OMB.aux.xml", "one.prj"]
    # gdal_translate deletes the target's files itself, whatever -co says.
    translate("one.tif", "one.OMB")
    done = run("gdal_translate", "-q", "-of", "OMBA", "-co", "QUIET_DELETE_ON_CREATE_COPY=NO",
               "two.tif", "one.OMB")
    assert done.returncode != 0 and "2 bands" in done.stderr
    assert listing() == ["one.tif", "two.tif"]
    # CreateCopy keeps them when told so.
    translate("one.tif", "one.OMB")
    driver = gdal.GetDriverByName("OMBA")
    with pytest.raises(RuntimeError, match="2 bands"):
        driver.CreateCopy("one.OMB", gdal.Open("two.tif"),
                          options=["QUIET_DELETE_ON_CREATE_COPY=NO"])
    assert listing() == sorted(earlier + ["one.tif", "two.tif"])
    with pytest.raises(RuntimeError, match="2 bands"):
        driver.CreateCopy("one.OMB", gdal.Open("two.tif"))
    assert listing() == ["one.tif", "two.tif"]
    # Create too, from the start; the close writes the new raster.
    translate("one.tif", "one.OMB")
    ds = driver.Create("one.OMB", 2, 2, 1, gdal.GDT_Byte)
    assert not os.path.exists("one.OMB")
    ds = None
    assert os.path.exists("one.OMB") and not os.path.exists("one.prj")


def test_the_advice_for_nodata_among_the_values_works():
    tiff("mid.tif", np.array([[1, 5, 9], [5, 2, 3]], dtype=np.uint8), nodata=5)
    refused = run("gdal_translate", "-q", "-strict", "-of", "OMBA", "mid.tif", "mid.OMB")
    assert refused.returncode != 0 and "-co EXCLUDED=10 (gdal_translate)" in refused.stderr
    translate("mid.tif", "mid.OMB", "-co", "EXCLUDED=10")
    ds = gdal.Open("mid.OMB")
    assert ds.GetRasterBand(1).GetNoDataValue() == 10
    assert ds.GetRasterBand(1).ReadAsArray().tolist() == [[1, 10, 9], [10, 2, 3]]


# Four tiles of one DEM, each with its own range: an ocean at sea level, one
# whose only land is a cell at 1, a shore whose heights end at 9, and hills.
# Each tile written on its own must give the mosaic the same no-data, or
# gdalbuildvrt (which takes the first tile's) masks real cells of the others.
SEA = np.zeros((6, 8), dtype=np.int16)
SEA[0, :3] = -32768
ONE = np.zeros((6, 8), dtype=np.int16)
ONE[2, 5] = 1
SHORE = np.arange(48, dtype=np.int16).reshape(6, 8) % 10
SHORE[5, 7] = -32768
HILLS = (np.arange(48, dtype=np.int16).reshape(6, 8) * 31 + 100)
HILLS[1:3, 2:4] = -32768


def test_tiles_of_one_dem_written_one_by_one_mosaic_with_its_masked_count_and_sum():
    rioxarray = pytest.importorskip("rioxarray", reason="rioxarray (python3-rioxarray) is not installed")
    dem = np.block([[SEA, ONE], [SHORE, HILLS]])
    valid = dem != -32768
    cell = 30.0
    names = []
    for row, col, tile in ((0, 0, SEA), (0, 1, ONE), (1, 0, SHORE), (1, 1, HILLS)):
        origin = (UTM[0] + col * 8 * cell, UTM[3] - row * 6 * cell)
        source = "tile_%d_%d.tif" % (row, col)
        tiff(source, tile, gdal.GDT_Int16, nodata=-32768,
             geotransform=(origin[0], cell, 0.0, origin[1], 0.0, -cell))
        # Half through the driver, half through the tool: one rule for both.
        name = "tile_%d_%d.OMB" % (row, col)
        if (row + col) % 2 == 0:
            translate(source, name)
        else:
            packed = run(ombatest.tool(), "-q", "pack", source, name)
            assert packed.returncode == 0, packed.stderr
        assert gdal.Open(name).GetRasterBand(1).GetNoDataValue() == 65535, name
        names.append(name)
    built = run("gdalbuildvrt", "-q", "mosaic.vrt", *names)
    assert built.returncode == 0, built.stderr
    mosaic = rioxarray.open_rasterio("mosaic.vrt", masked=True, chunks={"x": 5, "y": 4})
    assert int(mosaic.count().compute()) == int(valid.sum())
    assert int(mosaic.sum().compute()) == int(dem[valid].sum())
