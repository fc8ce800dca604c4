#!/usr/bin/env python3
"""QGIS draws an .OMB through the GDAL plugin exactly as it draws the
raster's own BIL extraction through GDAL's EHdr driver.

Each raster carries a colour file, so both layers are paletted: the plugin's
colour table is meant to be the one EHdr builds from the extraction's .clr,
and its no-data the .hdr's. Both are rendered headless (QT_QPA_PLATFORM
offscreen) with the same map settings and compared pixel by pixel; at one
pixel per cell the picture is also checked against the cells and the .clr
themselves, so that two equally wrong pictures cannot pass. A difference is
reported as what differs: renderer, palette classes, no-data, or the first
pixels, with both PNGs left in the work folder.

Usage: qgis_render_test.py OMBA_TOOL WORK_FOLDER [pytest arguments], with
tests/support (ombatest) on PYTHONPATH. GDAL_DRIVER_PATH names the folder of
gdal_OMBA.so. Exits 77 (skipped) when
PyQGIS is missing, and after the checks of the extraction alone when the
build has no plugin.
"""
import os
import shutil
import sys

from ombatest import omba

SKIP = 77
WHITE = 0xFFFFFFFF  # the map's background, where a cell is drawn transparent


def make_rasters(folder):
    """The rasters, each with a colour file, and their whole extractions.

    landcover: 8-bit classes (omba sample). ramp: the 16-bit elevation with
    the sea excluded, given a colour ramp that is black up to 49 and has a
    gap of values without a colour, so no-data, values past 255, missing
    entries and black ones (which the extraction's .clr leaves out, and both
    layers draw transparent) are all drawn."""
    import numpy as np
    omba("sample", folder)
    ramp = os.path.join(folder, "ramp")
    os.mkdir(ramp)
    omba("extract", os.path.join(folder, "elevation.OMB"), os.path.join(ramp, "elevation.bil"))
    cells = np.fromfile(os.path.join(ramp, "elevation.bil"), "<u2")
    top = int(cells.max())
    with open(os.path.join(ramp, "elevation.clr"), "w") as clr:
        for value in range(1, top + 1):
            if value < 50:
                clr.write("%d 0 0 0\n" % value)
            elif not 1000 <= value < 1200:
                clr.write("%d %d %d %d\n" % (value, value * 255 // top, 128,
                                             255 - value * 255 // top))
    omba("pack", os.path.join(ramp, "elevation.bil"), os.path.join(folder, "ramp.OMB"),
         "--index")
    rasters = {}
    for name in ("landcover", "ramp"):
        extraction = os.path.join(folder, "bil", name + ".bil")
        os.makedirs(os.path.dirname(extraction), exist_ok=True)
        omba("extract", os.path.join(folder, name + ".OMB"), extraction)
        rasters[name] = (os.path.join(folder, name + ".OMB"), extraction)
    return rasters


def qgis_runtime(work):
    """QGIS started once, headless, its settings kept in the work folder."""
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    os.environ["QGIS_CUSTOM_CONFIG_PATH"] = os.path.join(work, "qgis-settings")
    from qgis.core import QgsApplication
    QgsApplication.setPrefixPath("/usr", True)
    app = QgsApplication([], False)
    app.initQgis()
    return app


def plugin_loaded():
    from osgeo import gdal
    return gdal.GetDriverByName("OMBA") is not None


def layer(path, driver):
    from osgeo import gdal
    from qgis.core import QgsRasterLayer
    opened = gdal.OpenEx(path, gdal.OF_RASTER)
    assert opened is not None and opened.GetDriver().ShortName == driver, \
        "%s is not opened by %s" % (path, driver)
    result = QgsRasterLayer(path, os.path.basename(path), "gdal")
    assert result.isValid(), "QGIS cannot open %s: %s" % (path, result.error().summary())
    return result


def palette(raster_layer):
    """The renderer's type and its classes, value -> ARGB."""
    renderer = raster_layer.renderer()
    classes = {}
    if renderer.type() == "paletted":
        classes = {int(c.value): c.color.rgba() for c in renderer.classes()}
    return renderer.type(), classes


def no_data(raster_layer):
    provider = raster_layer.dataProvider()
    return provider.sourceHasNoDataValue(1) and provider.sourceNoDataValue(1)


# Views of each raster: the whole at one pixel per cell and reduced, and a
# window whose edges fall inside cells, enlarged. (left, top, width) are in
# cells from the upper-left corner; the height follows from the picture's
# aspect, as QGIS widens an extent to the picture's.
VIEWS = {
    "whole": (0.0, 0.0, None, 1.0),
    "reduced": (0.0, 0.0, None, 0.4),
    "window": (123.4, 77.7, 160.3, 3.0),
}


def view_settings(raster_layer, view):
    from qgis.core import QgsMapSettings, QgsRectangle
    from qgis.PyQt.QtCore import QSize
    from qgis.PyQt.QtGui import QColor
    left, top, width, scale = VIEWS[view]
    extent = raster_layer.extent()
    columns, rows = raster_layer.width(), raster_layer.height()
    cell = extent.width() / columns
    width = columns if width is None else width
    height = width * rows / columns
    settings = QgsMapSettings()
    settings.setLayers([raster_layer])
    settings.setDestinationCrs(raster_layer.crs())
    settings.setBackgroundColor(QColor(WHITE))
    settings.setOutputSize(QSize(round(width * scale), round(height * scale)))
    x = extent.xMinimum() + left * cell
    y = extent.yMaximum() - top * cell
    settings.setExtent(QgsRectangle(x, y - height * cell, x + width * cell, y))
    return settings


def render(raster_layer, view, png):
    """The layer drawn in a view, saved as png; its pixels as 32-bit ARGB."""
    import numpy as np
    from qgis.core import QgsMapRendererSequentialJob
    from qgis.PyQt.QtGui import QImage
    job = QgsMapRendererSequentialJob(view_settings(raster_layer, view))
    job.start()
    job.waitForFinished()
    assert job.renderedImage().save(png, "PNG"), "cannot write " + png
    image = QImage(png).convertToFormat(QImage.Format_ARGB32)
    bits = image.constBits()
    bits.setsize(image.sizeInBytes())
    pixels = np.frombuffer(bytes(bits), np.uint32).reshape(image.height(), -1)
    return pixels[:, :image.width()]


def expected_picture(extraction, nodata):
    """What one pixel per cell must show, from the cells and the .clr
    themselves: each cell's colour over the white background, white for
    no-data and for values the .clr gives no colour."""
    import numpy as np
    from osgeo import gdal
    cells = gdal.Open(extraction).ReadAsArray().astype(np.int64)
    lookup = np.full(int(cells.max()) + 1, WHITE, np.uint32)
    with open(os.path.splitext(extraction)[0] + ".clr") as clr:
        for line in clr:
            value, red, green, blue = map(int, line.split())
            if value < lookup.size:
                lookup[value] = 0xFF000000 | red << 16 | green << 8 | blue
    picture = lookup[cells]
    if nodata is not False:
        picture[cells == int(nodata)] = WHITE
    return picture


def first_differences(a, b, count=5):
    rows, cols = (a != b).nonzero()
    return ", ".join("(%d,%d) %08x vs %08x" % (x, y, a[y, x], b[y, x])
                     for y, x in list(zip(rows, cols))[:count])


def run_tests(omba_tool, work, pytest_args):
    try:
        import numpy  # noqa: F401
        import pytest
        from osgeo import gdal  # noqa: F401
        from qgis.core import Qgis  # noqa: F401
    except ImportError as missing:
        print("SKIP: %s (install python3-qgis, qgis-providers, python3-gdal, python3-pytest)"
              % missing)
        return SKIP
    os.environ["OMBA_TOOL"] = omba_tool
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    app = qgis_runtime(work)  # noqa: F841 (kept alive for every test)
    rasters = make_rasters(os.path.join(work, "rasters"))
    state = {"work": work, "rasters": rasters, "plugin": plugin_loaded()}

    class Session:
        @pytest.fixture
        def context(self):
            return state

    status = pytest.main(["-q", "-p", "no:cacheprovider", __file__, *pytest_args],
                         plugins=[Session()])
    if status == 0 and not state["plugin"]:
        print("SKIP: no OMBA driver in GDAL_DRIVER_PATH=%r: only the extractions were drawn"
              % os.environ.get("GDAL_DRIVER_PATH", ""))
        return SKIP
    return int(status)


# --- the tests (collected by pytest from this file) ---------------------------

RASTERS = ("landcover", "ramp")


def test_extraction_draws_its_cells_in_its_colours(context):
    """EHdr's side alone: paletted, and each pixel the .clr colour of its cell."""
    for name in RASTERS:
        extraction = context["rasters"][name][1]
        bil = layer(extraction, "EHdr")
        kind = palette(bil)[0]
        assert kind == "paletted", "%s is drawn %s" % (extraction, kind)
        got = render(bil, "whole", os.path.join(context["work"], name + "-whole-bil.png"))
        want = expected_picture(extraction, no_data(bil))
        assert (got == want).all(), "%s: %d pixels differ from the cells: %s" % (
            name, (got != want).sum(), first_differences(got, want))


def pytest_generate_tests(metafunc):
    if "case" in metafunc.fixturenames:
        metafunc.parametrize("case", [(r, v) for r in RASTERS for v in VIEWS],
                             ids=["%s-%s" % (r, v) for r in RASTERS for v in VIEWS])


def test_omba_layer_draws_as_its_extraction(context, case):
    import pytest
    if not context["plugin"]:
        pytest.skip("no OMBA driver")
    name, view = case
    raster, extraction = context["rasters"][name]
    omb, bil = layer(raster, "OMBA"), layer(extraction, "EHdr")
    # What the pictures are drawn from, first, so that a difference names its
    # cause rather than only its pixels.
    assert palette(omb)[0] == palette(bil)[0] == "paletted", \
        "renderers: OMBA %s, EHdr %s" % (palette(omb)[0], palette(bil)[0])
    omb_classes, bil_classes = palette(omb)[1], palette(bil)[1]
    differing = sorted(v for v in set(omb_classes) | set(bil_classes)
                       if omb_classes.get(v) != bil_classes.get(v))
    assert not differing, "palette classes differ at values %s: OMBA %s, EHdr %s" % (
        differing[:8], [omb_classes.get(v) for v in differing[:8]],
        [bil_classes.get(v) for v in differing[:8]])
    assert no_data(omb) == no_data(bil), "no-data: OMBA %r, EHdr %r" % (no_data(omb),
                                                                          no_data(bil))
    prefix = os.path.join(context["work"], "%s-%s" % (name, view))
    got = render(omb, view, prefix + "-omba.png")
    want = render(bil, view, prefix + "-bil.png")
    assert got.shape == want.shape
    assert (got == want).all(), "%d of %d pixels differ (x,y OMBA vs EHdr): %s" % (
        (got != want).sum(), got.size, first_differences(got, want))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: qgis_render_test.py OMBA_TOOL WORK_FOLDER [pytest arguments]")
    sys.exit(run_tests(sys.argv[1], sys.argv[2], sys.argv[3:]))
