"""An OMBA raster as GDAL's tools and virtual file systems reach it: from
memory and from a zip, through gdalinfo, with gdaladdo's overviews, and
from rasterio."""
import json
import os
import subprocess
import zipfile

import numpy as np
import pytest

import ombatest
from ombatest import pattern

gdal = ombatest.import_gdal()
ombatest.require_plugin()


@pytest.fixture
def raster(packer):
    cells = pattern(41, 67, 16, seed=4)
    return packer.pack("r", cells, prj='GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",'
                       'SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],'
                       'UNIT["Degree",0.0174532925199433]]'), cells


def test_vsimem_and_vsizip_serve_the_raster_and_its_side_files(raster, tmp_path):
    path, cells = raster
    with open(path, "rb") as f:
        data = f.read()
    gdal.FileFromMemBuffer("/vsimem/m/r.OMB", data)
    try:
        assert np.array_equal(gdal.Open("/vsimem/m/r.OMB").ReadAsArray(), cells)
    finally:
        gdal.Unlink("/vsimem/m/r.OMB")
    archive = str(tmp_path / "rasters.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(path, "maps/r.OMB")
        z.write(path.replace(".OMB", ".prj"), "maps/r.prj")
    ds = gdal.Open("/vsizip/%s/maps/r.OMB" % archive)
    assert np.array_equal(ds.ReadAsArray(), cells)
    local = gdal.Open(path)
    assert np.array_equal(ds.ReadAsArray(3, 5, 40, 30, buf_xsize=17, buf_ysize=11),
                          local.ReadAsArray(3, 5, 40, 30, buf_xsize=17, buf_ysize=11))
    assert ds.GetSpatialRef().IsGeographic()


def test_gdalinfo_json_describes_the_raster(raster):
    path, cells = raster
    done = subprocess.run(["gdalinfo", "-json", "-mm", path], capture_output=True, text=True,
                          check=True)
    info = json.loads(done.stdout)
    assert info["driverShortName"] == "OMBA"
    assert info["size"] == [67, 41]
    [band] = info["bands"]
    assert band["type"] == "UInt16" and band["block"] == [67, 1]
    assert (band["computedMin"], band["computedMax"]) == (cells.min(), cells.max())
    assert "GCS_WGS_1984" in info["coordinateSystem"]["wkt"] or \
        "WGS 84" in info["coordinateSystem"]["wkt"]


def test_gdaladdo_overviews_are_made_and_then_used(raster):
    path, cells = raster
    subprocess.run(["gdaladdo", "-q", "-r", "nearest", path, "2", "4"], check=True)
    assert os.path.exists(path + ".ovr")
    ds = gdal.Open(path)
    band = ds.GetRasterBand(1)
    assert band.GetOverviewCount() == 2
    assert [band.GetOverview(i).XSize for i in range(2)] == [34, 17]
    # A reduced read comes from an overview: alter the overview and see it.
    overview = gdal.Open(path + ".ovr", gdal.GA_Update)
    overview.GetRasterBand(1).Fill(4321)
    overview = None
    ds = gdal.Open(path)
    assert set(ds.ReadAsArray(buf_xsize=34, buf_ysize=21).ravel()) == {4321}
    assert np.array_equal(ds.ReadAsArray(), cells)  # full resolution from the raster
    assert path + ".ovr" in ds.GetFileList()


def test_rasterio_opens_the_raster_and_reads_what_gdal_reads(raster):
    rasterio = pytest.importorskip("rasterio")
    path, cells = raster
    with rasterio.open(path) as src:
        assert src.driver == "OMBA"
        assert (src.width, src.height, src.count) == (67, 41, 1)
        assert src.dtypes == ("uint16",)
        assert np.array_equal(src.read(1), cells)
        reduced = src.read(1, out_shape=(13, 29))
        window = src.read(1, window=rasterio.windows.Window(5, 7, 30, 20))
    ds = gdal.Open(path)
    assert np.array_equal(reduced, ds.ReadAsArray(buf_xsize=29, buf_ysize=13))
    assert np.array_equal(window, cells[7:27, 5:35])
