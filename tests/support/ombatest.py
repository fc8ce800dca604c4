"""What the project's Python tests share: running the omba tool, BIL images
written here and packed into OMBA rasters, short scratch folders, and the
requirements a test file skips itself without.

ctest puts this folder on PYTHONPATH and names the tool in OMBA_TOOL; for the
tests of the driver, GDAL_DRIVER_PATH names the folder of gdal_OMBA.so.
"""
import contextlib
import os
import shutil
import struct
import subprocess
import tempfile

# A projected grid of 30 m cells; the centre of its upper-left cell lies on
# whole map units, as the ".hdr" writes ulxmap and ulymap rounded.
LEFT, TOP, CELL = 500000.0, 4200000.0, 30.0


def tool():
    """The omba tool under test."""
    return os.environ["OMBA_TOOL"]


def run(*command, env=None):
    """Runs a command; the finished process, whatever its exit status."""
    return subprocess.run([str(word) for word in command], capture_output=True, text=True,
                          env=env)


def omba(*args):
    """Runs the omba tool; its output, or a failure with what it said."""
    done = run(tool(), *args)
    if done.returncode != 0:
        raise AssertionError("omba %s failed:\n%s%s" % (" ".join(map(str, args)), done.stdout,
                                                        done.stderr))
    return done.stdout


# --- Sources and rasters -----------------------------------------------------------------

def write_bil(base, cells, bits=None, colours=None, origin=(LEFT, TOP)):
    """base.bil and base.hdr of `cells` (an array or lists, rows top first;
    16-bit cells little-endian, 16 bits by default for a uint16 array, else
    8), its upper-left corner at `origin` (map units), and base.clr of
    `colours` ({value: (r, g, b)} on 0..255) when given."""
    import numpy as np
    cells = np.asarray(cells)
    if bits is None:
        bits = 16 if cells.dtype == np.uint16 else 8
    rows, cols = cells.shape
    cells.astype("<u2" if bits == 16 else "u1").tofile(base + ".bil")
    with open(base + ".hdr", "w") as f:
        f.write("nrows %d\nncols %d\nnbits %d\nbyteorder I\nlayout bil\n"
                "ulxmap %r\nulymap %r\nxdim %r\nydim %r\n"
                % (rows, cols, bits, origin[0] + CELL / 2, origin[1] - CELL / 2, CELL, CELL))
    if colours:
        with open(base + ".clr", "w") as f:
            for value, (r, g, b) in sorted(colours.items()):
                f.write("%d %d %d %d\n" % (value, r, g, b))


class Packer:
    """Packs rasters into one folder: pack(name, cells, ...) is name.OMB,
    packed by the tool from the BIL image src_name written beside it. The
    excluded value is 0 unless given (None: the one the tool chooses), so that
    cells of 0 are no-data, as the fixtures expect."""

    def __init__(self, folder):
        self.folder = str(folder)

    def pack(self, name, cells, index=True, excluded=0, colours=None, prj=None, bits=None,
             origin=(LEFT, TOP)):
        source = os.path.join(self.folder, "src_" + name)
        write_bil(source, cells, bits=bits, colours=colours, origin=origin)
        raster = os.path.join(self.folder, name + ".OMB")
        args = ["pack", source + ".bil", raster]
        if not index:
            args.append("--no-index")
        if excluded is not None:
            args += ["--excluded", str(excluded)]
        omba(*args)
        if prj is not None:
            with open(os.path.join(self.folder, name + ".prj"), "w") as f:
                f.write(prj)
        return raster


def row_index(path):
    """(the row index's offset, each row's encoded length as an int64 array)
    of the OMBA raster at `path`, where its header puts them."""
    import numpy as np
    with open(path, "rb") as f:
        head = f.read(128)
        first, last = struct.unpack_from("<hh", head, 0)
        at = 128 * struct.unpack_from("<i", head, 56)[0]
        f.seek(at)
        lengths = np.frombuffer(f.read(2 * (last - first + 1)), dtype="<u2").astype(np.int64)
    return at, lengths


def pattern(rows, cols, bits, seed=1):
    """Cells with runs and literals alike: smooth stretches, noise and
    repeated values, so that both item kinds appear in every row."""
    import numpy as np
    rng = np.random.default_rng(seed)
    top = 255 if bits == 8 else 65535
    r, c = np.mgrid[0:rows, 0:cols]
    smooth = (r * 7 + c // 5 * 3) % (top + 1)
    noise = rng.integers(1, top + 1, size=(rows, cols))
    cells = np.where((c // 9 + r) % 3 == 0, noise, smooth)
    return cells.astype(np.uint16 if bits == 16 else np.uint8)


@contextlib.contextmanager
def gdal_reports(gdal):
    """The errors and warnings GDAL reports meanwhile, as (class, message)."""
    reports = []
    gdal.PushErrorHandler(lambda kind, number, message: reports.append((kind, message)))
    try:
        yield reports
    finally:
        gdal.PopErrorHandler()


@contextlib.contextmanager
def scratch_folder(prefix):
    """A new folder under /tmp, removed afterwards. Its path is short, so that
    the names made in it keep within the 79 characters the library keeps."""
    folder = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    try:
        yield folder
    finally:
        shutil.rmtree(folder)


# --- Servers on 127.0.0.1 -------------------------------------------------------------

@contextlib.contextmanager
def serving(folder, **options):
    """A RangeServer (range_server.py) serving `folder` on a free port of
    127.0.0.1, with its options; stopped afterwards."""
    import range_server
    server = range_server.RangeServer(folder, **options)
    try:
        yield server
    finally:
        server.stop()


# GDAL's network options for a test against such a server: every request
# bounded in time, no retries unless a test asks, no folder listings.
HTTP_OPTIONS = {"GDAL_HTTP_TIMEOUT": "20", "GDAL_HTTP_CONNECTTIMEOUT": "10",
                "GDAL_HTTP_MAX_RETRY": "0", "GDAL_HTTP_RETRY_DELAY": "0",
                "GDAL_DISABLE_READDIR_ON_OPEN": "EMPTY_DIR", "CPL_VSIL_CURL_USE_HEAD": "YES"}


def s3_options(server):
    """GDAL's options that make /vsis3/BUCKET/KEY the server's BUCKET/KEY,
    path-style and unsigned, over HTTPS when the server serves it."""
    https = server.url.startswith("https:")
    return {"AWS_S3_ENDPOINT": server.endpoint, "AWS_HTTPS": "YES" if https else "NO",
            "AWS_VIRTUAL_HOSTING": "FALSE", "AWS_NO_SIGN_REQUEST": "YES",
            "AWS_REGION": "us-east-1", "AWS_CONFIG_FILE": "/dev/null",
            "AWS_SHARED_CREDENTIALS_FILE": "/dev/null"}


@contextlib.contextmanager
def gdal_options(options):
    """GDAL's config options set for the block, then as they were."""
    from osgeo import gdal
    before = {key: gdal.GetConfigOption(key) for key in options}
    for key, value in options.items():
        gdal.SetConfigOption(key, value)
    try:
        yield
    finally:
        for key, value in before.items():
            gdal.SetConfigOption(key, value)


# --- What a test file needs, or it is skipped ---------------------------------------------
# Called at the top of a test file: a file whose every test is skipped is
# reported skipped to ctest (run_pytest.py).

def import_gdal():
    """GDAL's Python bindings, raising exceptions on errors."""
    import pytest
    gdal = pytest.importorskip("osgeo.gdal",
                               reason="GDAL's Python bindings (python3-gdal) are not installed")
    gdal.UseExceptions()
    return gdal


def require_program(name, package):
    """The path of program `name`, from Debian's `package`."""
    import pytest
    path = shutil.which(name)
    if path is None:
        pytest.skip("%s (%s) is not installed" % (name, package), allow_module_level=True)
    return path


def require_plugin():
    """This build's driver, in the folder GDAL_DRIVER_PATH names."""
    import pytest
    plugins = os.environ.get("GDAL_DRIVER_PATH", "")
    if not os.path.exists(os.path.join(plugins, "gdal_OMBA.so")):
        pytest.skip("no gdal_OMBA.so in GDAL_DRIVER_PATH=%r" % plugins, allow_module_level=True)
