"""Rasters GDAL reads, packed by `omba pack` through the copy the OMBA driver's
CreateCopy uses, come back unchanged: `omba extract` of the whole raster, read
by GDAL's EHdr driver, has the source's cells, no-data, colours and spatial
reference; what the format cannot hold is refused and leaves nothing behind.
With the OMBA driver built (OMBA_GDAL_PLUGINS names its folder), the same
holds for `gdal_translate -of OMBA` and back. Skipped without GDAL's Python
bindings.
"""
import json
import os
import struct
import zipfile

import pytest

import ombatest
from ombatest import omba, run

# GDAL loads its plugins when the bindings are imported, from its own plugin
# folder unless GDAL_DRIVER_PATH says otherwise; an installed OMBA driver
# would then be taken instead of this build's. None is loaded then: the tests
# that use the driver load this build's (register_driver).
os.environ["GDAL_DRIVER_PATH"] = "disable"
gdal = ombatest.import_gdal()
from osgeo import osr  # noqa: E402 (once the bindings are known to be there)

OMBA = ombatest.tool()
PLUGINS = os.environ.get("OMBA_GDAL_PLUGINS", "")

# 30 m cells of UTM zone 33N.
GEOTRANSFORM = (500000.0, 30.0, 0.0, 4200000.0, 0.0, -30.0)


def utm33():
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32633)
    return srs


def make_tiff(path, cells, datatype=gdal.GDT_Byte, nodata=None, colours=None, srs=True,
              geotransform=GEOTRANSFORM, bands=1):
    rows, cols = len(cells), len(cells[0])
    ds = gdal.GetDriverByName("GTiff").Create(path, cols, rows, bands, datatype)
    if geotransform:
        ds.SetGeoTransform(geotransform)
    if srs:
        ds.SetSpatialRef(utm33())
    for b in range(1, bands + 1):
        band = ds.GetRasterBand(b)
        band.WriteRaster(0, 0, cols, rows, pack_cells(cells, datatype))
        if nodata is not None:
            band.SetNoDataValue(nodata)
        if colours:
            table = gdal.ColorTable()
            for value, rgb in colours.items():
                table.SetColorEntry(value, rgb + (255,))
            band.SetColorTable(table)
    ds = None


def pack_cells(cells, datatype):
    code = {gdal.GDT_Byte: "B", gdal.GDT_UInt16: "H", gdal.GDT_Int16: "h",
            gdal.GDT_Int32: "i", gdal.GDT_Float32: "f"}[datatype]
    flat = [v for row in cells for v in row]
    return struct.pack("=%d%s" % (len(flat), code), *flat)


def info(raster):
    """The header fields and row index of `omba info --json`."""
    return json.loads(omba("info", raster, "--json"))["omba"]


def extracted(raster, out="whole.bil"):
    """The whole raster through `omba extract`, opened by GDAL's EHdr driver."""
    omba("extract", raster, out)
    return gdal.OpenEx(out, allowed_drivers=["EHdr"])


def same_srs(a, b):
    return a is not None and b is not None and a.IsSame(b)


# Value v in blue-green shades, every value its own colour, none black.
COLOURS = {v: (v, 255 - v, (v * 37) % 256) for v in range(256)}
CLASSES = [[(r * 7 + c * 3) % 50 + 1 for c in range(13)] for r in range(11)]


@pytest.fixture(autouse=True)
def in_scratch(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)


def test_an_8_bit_tiff_keeps_cells_colours_nodata_and_crs():
    cells = [row[:] for row in CLASSES]
    cells[0][0] = cells[5][7] = 0  # no-data cells
    make_tiff("classes.tif", cells, nodata=0, colours=COLOURS)
    omba("pack", "classes.tif", "land.OMB", "--index")

    header = info("land.OMB")
    assert (header["excludedValue"], header["minValue"], header["maxValue"]) == (0, 1, 50)
    assert header["rowIndex"]["usable"]
    assert header["colourFile"]["entries"] == 256  # the whole table
    assert (header["leftEdge"], header["topEdge"]) == (500000.0, 4200000.0)
    assert (header["rightEdge"], header["bottomEdge"]) == (500000.0 + 13 * 30, 4200000.0 - 11 * 30)

    ds = extracted("land.OMB")
    band = ds.GetRasterBand(1)
    assert band.ReadAsArray().tolist() == cells
    assert band.GetNoDataValue() == 0
    assert ds.GetGeoTransform() == GEOTRANSFORM
    assert same_srs(ds.GetSpatialRef(), utm33())
    table = band.GetColorTable()
    for value in range(0, 51):
        assert table.GetColorEntry(value)[:3] == COLOURS[value], value


def test_16_bit_and_int16_tiffs_keep_their_cells_and_have_no_nodata():
    ramp = [[(r * 17 + c) * 257 % 65536 for c in range(17)] for r in range(9)]
    for name, datatype, cells in [("dem16", gdal.GDT_UInt16, ramp),
                                  ("dem_int16", gdal.GDT_Int16, [[v // 2 for v in row] for row in ramp])]:
        make_tiff(name + ".tif", cells, datatype=datatype, srs=False)
        omba("pack", name + ".tif", name + ".OMB")
        assert info(name + ".OMB")["cellBits"] == 16
        ds = extracted(name + ".OMB", name + "_whole.bil")
        assert ds.GetRasterBand(1).ReadAsArray().tolist() == cells, name
        assert ds.GetRasterBand(1).GetNoDataValue() is None, name
        assert ds.GetSpatialRef() is None
        assert not os.path.exists(name + ".prj")


def test_a_raster_gdal_reads_inside_an_archive_is_packed():
    make_tiff("a.tif", CLASSES)
    with zipfile.ZipFile("a.zip", "w") as archive:
        archive.write("a.tif")
    omba("pack", "/vsizip/a.zip/a.tif", "z.OMB")
    assert extracted("z.OMB").GetRasterBand(1).ReadAsArray().tolist() == CLASSES


def test_the_prj_is_the_one_gdals_ehdr_driver_writes():
    make_tiff("a.tif", CLASSES)
    omba("pack", "a.tif", "a.OMB")
    gdal.Translate("a_ehdr.bil", "a.tif", format="EHdr")
    with open("a.prj", "rb") as ours, open("a_ehdr.prj", "rb") as ehdr:
        assert ours.read() == ehdr.read()


def test_a_tiff_beside_a_stray_hdr_is_packed_as_a_tiff():
    make_tiff("a.tif", CLASSES)
    with open("a.hdr", "w") as f:
        f.write("nrows 2\nncols 2\n")
    omba("pack", "a.tif", "a.OMB")
    assert extracted("a.OMB").GetRasterBand(1).ReadAsArray().tolist() == CLASSES


def test_a_source_is_never_written_over():
    make_tiff("same.OMB", CLASSES)  # a GeoTIFF under the raster's name
    before = open("same.OMB", "rb").read()
    done = run(OMBA, "pack", "same.OMB", "same.OMB")
    assert done.returncode == 1
    assert "it is a file of the source" in done.stderr
    assert open("same.OMB", "rb").read() == before


# --- Through the OMBA driver: gdal_translate -of OMBA and back -------------------------

def driver_env():
    env = dict(os.environ)
    env["GDAL_DRIVER_PATH"] = PLUGINS
    return env


def have_driver():
    if not PLUGINS or not os.path.isdir(PLUGINS):
        return False
    done = run("gdalinfo", "--format", "OMBA", env=driver_env())
    return done.returncode == 0


needs_driver = pytest.mark.skipif(not have_driver(), reason="the OMBA driver is not built")


@needs_driver
def test_gdal_translate_round_trip_keeps_cells_colours_nodata_and_crs():
    cells = [row[:] for row in CLASSES]
    cells[3][3] = 0
    make_tiff("in.tif", cells, nodata=0, colours=COLOURS)
    for options in ([], ["-co", "INDEX=NO"]):
        for name in ("t.OMB", "back.tif"):
            if os.path.exists(name):
                os.remove(name)
        done = run("gdal_translate", "-q", "-of", "OMBA", *options, "in.tif", "t.OMB", env=driver_env())
        assert done.returncode == 0, done.stderr
        assert info("t.OMB")["rowIndex"]["present"] == (options == [])
        done = run("gdal_translate", "-q", "-of", "GTiff", "t.OMB", "back.tif", env=driver_env())
        assert done.returncode == 0, done.stderr
        back = gdal.Open("back.tif")
        band = back.GetRasterBand(1)
        assert band.ReadAsArray().tolist() == cells
        assert band.GetNoDataValue() == 0
        assert back.GetGeoTransform() == GEOTRANSFORM
        assert same_srs(back.GetSpatialRef(), utm33())
        for value in range(1, 51):
            assert band.GetColorTable().GetColorEntry(value)[:3] == COLOURS[value], value


@needs_driver
def test_gdal_translate_of_a_raster_without_nodata_gives_one_without():
    cells = [[(r * 17 + c) * 257 % 65536 for c in range(17)] for r in range(9)]
    make_tiff("in16.tif", cells, datatype=gdal.GDT_UInt16, srs=False)
    for args in (["-of", "OMBA", "in16.tif", "t16.OMB"], ["-of", "GTiff", "t16.OMB", "back16.tif"]):
        done = run("gdal_translate", "-q", *args, env=driver_env())
        assert done.returncode == 0, done.stderr
    back = gdal.Open("back16.tif")
    assert back.GetRasterBand(1).DataType == gdal.GDT_UInt16
    assert back.GetRasterBand(1).ReadAsArray().tolist() == cells
    assert back.GetRasterBand(1).GetNoDataValue() is None
    assert back.GetSpatialRef() is None


@needs_driver
def test_a_vrt_of_four_omba_tiles_is_the_raster_they_were_cut_from():
    # Uneven tiles, so that each edge between them lies inside the raster.
    make_tiff("whole.tif", CLASSES, nodata=0, colours=COLOURS)
    tiles = []
    for x, width in ((0, 5), (5, 8)):
        for y, height in ((0, 7), (7, 4)):
            tiles.append("tile_%d_%d.OMB" % (x, y))
            done = run("gdal_translate", "-q", "-of", "OMBA", "-srcwin", str(x), str(y),
                       str(width), str(height), "whole.tif", tiles[-1], env=driver_env())
            assert done.returncode == 0, done.stderr
    done = run("gdalbuildvrt", "-q", "mosaic.vrt", *tiles, env=driver_env())
    assert done.returncode == 0, done.stderr
    done = run("gdal_translate", "-q", "-of", "GTiff", "mosaic.vrt", "mosaic.tif", env=driver_env())
    assert done.returncode == 0, done.stderr
    mosaic, whole = gdal.Open("mosaic.tif"), gdal.Open("whole.tif")
    assert mosaic.GetGeoTransform() == whole.GetGeoTransform() == GEOTRANSFORM
    assert mosaic.GetRasterBand(1).ReadAsArray().tolist() == CLASSES
    assert mosaic.GetRasterBand(1).GetNoDataValue() == 0
    assert same_srs(mosaic.GetSpatialRef(), utm33())


@needs_driver
def test_nodata_among_the_values_becomes_the_top_value_unless_strict():
    make_tiff("mid.tif", [[1, 5, 9], [5, 2, 3]], nodata=5)
    before = sorted(os.listdir("."))
    strict = run("gdal_translate", "-q", "-strict", "-of", "OMBA", "mid.tif", "mid.OMB", env=driver_env())
    assert strict.returncode != 0
    assert "the no-data value 5 : it lies between" in strict.stderr
    assert sorted(os.listdir(".")) == before
    loose = run("gdal_translate", "-q", "-of", "OMBA", "mid.tif", "mid.OMB", env=driver_env())
    assert loose.returncode == 0, loose.stderr
    assert "Warning" in loose.stderr and "so its 2 cells are written as 255" in loose.stderr
    register_driver()
    ds = gdal.OpenEx("mid.OMB", allowed_drivers=["OMBA"])
    assert ds.GetRasterBand(1).ReadAsArray().tolist() == [[1, 255, 9], [255, 2, 3]]
    assert ds.GetRasterBand(1).GetNoDataValue() == 255


def register_driver():
    gdal.SetConfigOption("GDAL_DRIVER_PATH", PLUGINS)
    gdal.AllRegister()


def translate_in_process(source, target, **kwargs):
    register_driver()
    return gdal.Translate(target, source, format="OMBA", **kwargs)


@needs_driver
def test_progress_is_reported_and_cancelling_leaves_nothing():
    make_tiff("in.tif", [[v % 200 for v in range(c, c + 50)] for c in range(40)], colours=COLOURS)
    seen = []
    ds = translate_in_process("in.tif", "p.OMB", callback=lambda done, *_: seen.append(done) or 1)
    assert ds is not None and ds.GetDriver().ShortName == "OMBA"
    ds = None
    assert seen and seen[-1] == pytest.approx(1.0) and seen == sorted(seen)

    before = sorted(os.listdir("."))
    with pytest.raises(RuntimeError, match="cancelled"):
        translate_in_process("in.tif", "c.OMB", callback=lambda done, *_: 0 if done > 0.3 else 1)
    assert sorted(os.listdir(".")) == before


# --- What the format cannot hold, through each way in ------------------------------------

def sparse_tiff(path, columns, rows):
    """A raster of many cells that costs no disk: nothing is ever written to them."""
    ds = gdal.GetDriverByName("GTiff").Create(path, columns, rows, 1, gdal.GDT_Byte,
                                              options=["SPARSE_OK=TRUE"])
    ds.SetGeoTransform(GEOTRANSFORM)
    ds = None


EVERY_BYTE = [[r * 16 + c for c in range(16)] for r in range(16)]

# (name, the source, its refusal "<what> : <why>; <what to do>", the options:
# "strict" (gdal_translate -strict, CreateCopy's strict flag; `omba pack` is
# never strict) or an excluded value (-co EXCLUDED=, --excluded)).
REFUSALS = [
    ("two bands", lambda p: make_tiff(p, CLASSES, bands=2),
     "2 bands : an OMBA raster holds exactly one band; choose one, e.g. gdal_translate -b 1", {}),
    ("Float32", lambda p: make_tiff(p, [[1.5, 2]], datatype=gdal.GDT_Float32),
     "data type Float32 : an OMBA raster holds unsigned cells of 8 or 16 bits (Byte, UInt16, or "
     "Int16 without negative cells); convert them first, e.g. gdal_translate -ot UInt16", {}),
    ("Int32 beyond 16 bits", lambda p: make_tiff(p, [[-70000, 5]], datatype=gdal.GDT_Int32),
     "data type Int32 : an OMBA raster holds unsigned cells of 8 or 16 bits (Byte, UInt16, or "
     "Int16 without negative cells); convert them first, e.g. gdal_translate -ot UInt16 -scale "
     "-70000 5 0 65535", {}),
    ("negative Int16", lambda p: make_tiff(p, [[1, 2], [3, -4]], datatype=gdal.GDT_Int16),
     "the cell -4 at line 1, pixel 1 : an OMBA raster holds no negative cells; shift the cells "
     "into 0..65535 first, e.g. gdal_translate -ot UInt16 -scale -4 3 0 7", {}),
    ("negative Int16 beside -32768 voids",
     lambda p: make_tiff(p, [[-32768, 2], [-5, 9]], datatype=gdal.GDT_Int16, nodata=-32768),
     "the cell -5 at line 1, pixel 0 : an OMBA raster holds no negative cells; shift the cells "
     "into 0..65535 first, e.g. gdal_translate -ot UInt16 -scale -5 9 0 14", {}),
    ("rotated", lambda p: make_tiff(p, CLASSES, geotransform=(0, 30, 5, 0, 5, -30)),
     "a geotransform with rotation terms 5 and 5 : an OMBA raster is a north-up grid, without "
     "rotation; resample it onto a north-up grid first with gdalwarp", {}),
    ("south-up", lambda p: make_tiff(p, CLASSES, geotransform=(0, 30, 0, 0, 0, 30)),
     "a geotransform with cells 30 by 30 : an OMBA raster's columns run east and its rows south "
     "(a positive cell width and a negative cell height); resample it onto a north-up grid first "
     "with gdalwarp", {}),
    ("40000 rows", lambda p: sparse_tiff(p, 1, 40000),
     "40000 rows : an OMBA raster numbers its rows with 16-bit integers from 1, so it holds at "
     "most 32767; cut it into tiles first, e.g. gdal_translate -srcwin 0 0 1 32767", {}),
    ("40000 columns", lambda p: sparse_tiff(p, 40000, 1),
     "40000 columns : an OMBA raster numbers its columns with 16-bit integers from 1, so it "
     "holds at most 32767; cut it into tiles first, e.g. gdal_translate -srcwin 0 0 32767 1", {}),
    ("no-data among the values, 255 taken", lambda p: make_tiff(p, [[1, 5, 255]], nodata=5),
     "the no-data value 5 : it lies between the smallest and largest other cells (1 and 255), "
     "where an OMBA raster's excluded value reads back as a value, and a cell takes 255, the top "
     "value of 8-bit cells, which would stand for it; choose an excluded value outside them, "
     "e.g. --excluded 0 (omba pack) or -co EXCLUDED=0 (gdal_translate)", {}),
    ("a no-data no cell holds, every 8-bit value taken",
     lambda p: make_tiff(p, EVERY_BYTE, nodata=-1),
     "the no-data value -1 : no 8-bit unsigned cell holds it, and a cell takes 255, the top "
     "value of 8-bit cells, which would stand for it; widen the cells first, e.g. "
     "gdal_translate -ot UInt16", {}),
    ("a void of a DEM whose cells take 65535",
     lambda p: make_tiff(p, [[3, 65535], [4, 9]], datatype=gdal.GDT_UInt16, nodata=-32768),
     "the no-data value -32768 : no 16-bit unsigned cell holds it, and a cell takes 65535, the "
     "top value of 16-bit cells, which would stand for it; choose an excluded value outside "
     "them, e.g. --excluded 2 (omba pack) or -co EXCLUDED=2 (gdal_translate)", {}),
    ("no-data among the values, strict", lambda p: make_tiff(p, [[1, 5, 9]], nodata=5),
     "the no-data value 5 : it lies between the smallest and largest other cells (1 and 9), "
     "where an OMBA raster's excluded value reads back as a value; choose an excluded value "
     "outside them, e.g. --excluded 10 (omba pack) or -co EXCLUDED=10 (gdal_translate)",
     {"strict": True}),
    ("no-data among 8-bit values that fill the cells, strict",
     lambda p: make_tiff(p, [[0, 5, 255]], nodata=5),
     "the no-data value 5 : it lies between the smallest and largest other cells (0 and 255), "
     "where an OMBA raster's excluded value reads back as a value; widen the cells first, e.g. "
     "gdal_translate -ot UInt16", {"strict": True}),
    ("voids, strict", lambda p: make_tiff(p, [[-32768, 2]], datatype=gdal.GDT_Int16, nodata=-32768),
     "the no-data value -32768 : no 16-bit unsigned cell holds it, so its cells would be written "
     "as 65535, the top value of 16-bit cells; give the excluded value, e.g. --excluded 65535 "
     "(omba pack) or -co EXCLUDED=65535 (gdal_translate)", {"strict": True}),
    ("an excluded value beyond the cells", lambda p: make_tiff(p, [[1, 5, 9]]),
     "the excluded value 300 : it is beyond what 8-bit cells hold; choose one from 0 to 255",
     {"excluded": 300}),
]
ENTRIES = ["omba pack", "gdal_translate", "CreateCopy"]


def refused_through(entry, options, target="out.OMB"):
    """The failure's text of a copy of src.tif to `target` through `entry`,
    or None when the entry cannot be asked that way."""
    if entry == "omba pack":
        if options.get("strict"):
            return None
        extra = ["--excluded", str(options["excluded"])] if "excluded" in options else []
        done = run(OMBA, "pack", "src.tif", target, *extra)
        assert done.returncode == 1
        assert done.stderr.startswith("omba: pack: src.tif: "), done.stderr
        assert len(done.stderr.strip().splitlines()) == 1, done.stderr
        return done.stderr
    creation = ["EXCLUDED=%d" % options["excluded"]] if "excluded" in options else []
    if entry == "gdal_translate":
        extra = (["-strict"] if options.get("strict") else []) + \
            [word for option in creation for word in ("-co", option)]
        done = run("gdal_translate", "-q", "-of", "OMBA", *extra, "src.tif", target,
                   env=driver_env())
        assert done.returncode != 0
        return done.stderr
    register_driver()
    with pytest.raises(RuntimeError) as error:
        gdal.GetDriverByName("OMBA").CreateCopy(target, gdal.Open("src.tif"),
                                                strict=1 if options.get("strict") else 0,
                                                options=creation)
    return str(error.value)


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("name,make,message,options", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_what_the_format_cannot_hold_is_refused_leaving_nothing(name, make, message, options,
                                                                 entry):
    if entry != "omba pack" and not have_driver():
        pytest.skip("the OMBA driver is not built")
    make("src.tif")
    before = sorted(os.listdir("."))
    said = refused_through(entry, options)
    if said is None:
        pytest.skip("%s is never strict" % entry)
    assert message in said, said
    assert sorted(os.listdir(".")) == before


@pytest.mark.parametrize("entry", ENTRIES)
@pytest.mark.parametrize("target", ["missing/out.OMB", "afile/out.OMB"])
def test_a_target_whose_folder_is_missing_or_a_file_is_named_as_given(entry, target):
    if entry != "omba pack" and not have_driver():
        pytest.skip("the OMBA driver is not built")
    make_tiff("src.tif", CLASSES)
    open("afile", "w").close()
    before = sorted(os.listdir("."))
    if entry == "omba pack":
        # The tool's own words, of the target rather than the source.
        done = run(OMBA, "pack", "src.tif", target)
        assert done.returncode == 1 and len(done.stderr.strip().splitlines()) == 1, done.stderr
        said = done.stderr
    else:
        said = refused_through(entry, {}, target)
    assert "out.OMB" in said and "there is no folder" in said, said
    assert ".prj" not in said and "upload" not in said, said
    assert sorted(os.listdir(".")) == before
