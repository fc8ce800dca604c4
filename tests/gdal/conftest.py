"""Fixtures of the GDAL driver's tests: small rasters packed with the omba
tool from BIL images written here, and the cells they hold."""
import os
import subprocess

import numpy as np
import pytest
from osgeo import gdal

gdal.UseExceptions()

# A projected grid of 30 m cells.
LEFT, TOP, CELL = 500000.0, 4200000.0, 30.0


def omba(*args):
    """Runs the omba tool; its output, or a failure with what it said."""
    done = subprocess.run([os.environ["OMBA_TOOL"], *map(str, args)], capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise AssertionError("omba %s failed:\n%s%s" % (" ".join(map(str, args)), done.stdout,
                                                        done.stderr))
    return done.stdout


def write_bil(base, cells, colours=None):
    """base.bil and base.hdr of `cells` (uint8 or uint16, rows top first),
    and base.clr of `colours` ({value: (r, g, b)} on 0..255) when given."""
    rows, cols = cells.shape
    bits = 16 if cells.dtype == np.uint16 else 8
    cells.astype("<u2" if bits == 16 else "u1").tofile(base + ".bil")
    with open(base + ".hdr", "w") as f:
        f.write("nrows %d\nncols %d\nnbits %d\nbyteorder I\nlayout bil\n"
                "ulxmap %r\nulymap %r\nxdim %r\nydim %r\n"
                % (rows, cols, bits, LEFT + CELL / 2, TOP - CELL / 2, CELL, CELL))
    if colours:
        with open(base + ".clr", "w") as f:
            for value, (r, g, b) in sorted(colours.items()):
                f.write("%d %d %d %d\n" % (value, r, g, b))


class Packer:
    """Packs rasters into one folder: pack(name, cells, ...) is name.OMB."""

    def __init__(self, folder):
        self.folder = str(folder)

    def pack(self, name, cells, index=True, excluded=None, colours=None, prj=None):
        source = os.path.join(self.folder, "src_" + name)
        write_bil(source, cells, colours)
        raster = os.path.join(self.folder, name + ".OMB")
        args = ["pack", source + ".bil", raster]
        if index:
            args.append("--index")
        if excluded is not None:
            args += ["--excluded", excluded]
        omba(*args)
        if prj is not None:
            with open(os.path.join(self.folder, name + ".prj"), "w") as f:
                f.write(prj)
        return raster


@pytest.fixture
def packer(tmp_path):
    return Packer(tmp_path)


def pattern(rows, cols, bits, seed=1):
    """Cells with runs and literals alike: smooth stretches, noise and
    repeated values, so that both item kinds appear in every row."""
    rng = np.random.default_rng(seed)
    top = 255 if bits == 8 else 65535
    r, c = np.mgrid[0:rows, 0:cols]
    smooth = (r * 7 + c // 5 * 3) % (top + 1)
    noise = rng.integers(1, top + 1, size=(rows, cols))
    cells = np.where((c // 9 + r) % 3 == 0, noise, smooth)
    return cells.astype(np.uint16 if bits == 16 else np.uint8)


def read_all(path):
    ds = gdal.Open(path)
    return ds.GetRasterBand(1).ReadAsArray()
