"""The omba tool over GDAL's names, against the suite's own server on
127.0.0.1 (tests/support/range_server.py): `omba info` and `info --json` of a
raster under /vsicurl/ (HTTP and HTTPS), /vsis3/ and /vsizip/ say what they
say of the local copy but for the names, shown as typed; `omba extract` of a
1920 x 1080 window over the network writes the local extraction's bytes in
no more requests than the driver's `gdal_translate -srcwin` of the same
window, both counted from the server's log (counts, not timings)."""
import json
import os
import zipfile

import numpy as np
import pytest

import ombatest

gdal = ombatest.import_gdal()
ombatest.require_plugin()
GDAL_TRANSLATE = ombatest.require_program("gdal_translate", "gdal-bin")
if "GDAL reads" not in ombatest.omba("pack", "--help"):
    pytest.skip("the tool is built without GDAL", allow_module_level=True)

BUCKET = "bucket"
PRJ = ('PROJCS["WGS_1984_UTM_Zone_33N",GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",'
       'SPHEROID["WGS_1984",6378137.0,298.257223563]],PRIMEM["Greenwich",0.0],'
       'UNIT["Degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],'
       'PARAMETER["False_Easting",500000.0],PARAMETER["False_Northing",0.0],'
       'PARAMETER["Central_Meridian",15.0],PARAMETER["Scale_Factor",0.9996],'
       'PARAMETER["Latitude_Of_Origin",0.0],UNIT["Meter",1.0]]')
ROWS, COLS = 2400, 3200
SCREEN = (1920, 1080)


def class_map(rows, cols):
    """Classes 1..9 in blocks of 64 cells, 1 % of the cells noise: long runs
    with some short ones, as a land-cover map has."""
    rng = np.random.default_rng(7)
    r, c = np.mgrid[0:rows, 0:cols]
    cells = ((r // 64) * 5 + (c // 64) * 3) % 9 + 1
    noise = rng.random((rows, cols)) < 0.01
    cells[noise] = rng.integers(1, 10, size=int(noise.sum()))
    return cells.astype(np.uint8)


@pytest.fixture(scope="module")
def folder():
    """The folder served: BUCKET/land.OMB with its colour file and .prj, and
    BUCKET/land.zip holding the three."""
    with ombatest.scratch_folder("otn") as root:
        target = os.path.join(root, BUCKET)
        os.makedirs(target)
        ombatest.Packer(target).pack("land", class_map(ROWS, COLS), prj=PRJ,
                                     colours={v: (20 * v, 200 - 20 * v, 90) for v in range(1, 10)})
        for leftover in os.listdir(target):
            if leftover.startswith("src_"):
                os.remove(os.path.join(target, leftover))
        with zipfile.ZipFile(os.path.join(target, "land.zip"), "w") as z:
            for name in ("land.OMB", "land.clr", "land.prj"):
                z.write(os.path.join(target, name), name)
        yield root


def environment(options):
    env = dict(os.environ)
    env.update(ombatest.HTTP_OPTIONS)
    env.update(options)
    return env


def omba(env, *args):
    done = ombatest.run(ombatest.tool(), *args, env=env)
    assert done.returncode == 0, (args, done.stdout, done.stderr)
    return done.stdout


# (scheme, the server's options, the raster's name and the local folder that
# stands for it, GDAL's options)
SCHEMES = ["http", "https", "s3", "zip"]


def named(scheme, server, folder):
    """The raster's name under `scheme`, the local name it stands for, and
    the options the tool needs for it."""
    local = os.path.join(folder, BUCKET)
    if scheme == "zip":
        return "/vsizip/" + os.path.join(local, "land.zip"), local, {}
    if scheme == "s3":
        return "/vsis3/" + BUCKET, local, ombatest.s3_options(server)
    options = {"GDAL_HTTP_UNSAFESSL": "YES"} if scheme == "https" else {}
    return "/vsicurl/%s/%s" % (server.url, BUCKET), local, options


@pytest.mark.parametrize("scheme", SCHEMES)
def test_info_says_of_a_remote_raster_what_it_says_of_the_local_copy(folder, scheme):
    with ombatest.serving(folder, tls=scheme == "https") as server:
        remote, local, options = named(scheme, server, folder)
        env = environment(options)
        for args in ([], ["--json"]):
            shown = omba(env, "info", remote + "/land.OMB", *args)
            assert remote + "/land.OMB" in shown, "the name as typed"
            assert shown.replace(remote, local) == omba(env, "info", local + "/land.OMB", *args)
        # The name of a missing raster is shown as typed, with the OS's words.
        done = ombatest.run(ombatest.tool(), "info", remote + "/none.OMB", env=env)
        assert done.returncode == 1
        assert done.stderr == ("omba: info: cannot open %s/none.OMB: No such file or directory\n"
                               % remote)


def test_check_and_preview_read_the_raster_over_the_network(folder):
    png = pytest.importorskip("PIL.Image", reason="python3-pil reads the previews")
    if "preview" not in ombatest.omba("--help"):
        pytest.skip("the tool is built without preview")
    with ombatest.serving(folder) as server:
        remote, local, options = named("http", server, folder)
        env = environment(options)
        checked = omba(env, "check", remote + "/land.OMB", "--json")
        assert json.loads(checked)["result"] == "sound"
        with ombatest.scratch_folder("otp") as out:
            for name, source in (("r.png", remote), ("l.png", local)):
                omba(env, "-q", "preview", source + "/land.OMB", os.path.join(out, name),
                     "--width", "400")
            pictures = [np.asarray(png.open(os.path.join(out, n))) for n in ("r.png", "l.png")]
            assert np.array_equal(*pictures)


def test_a_window_over_the_network_costs_no_more_requests_than_the_drivers(folder):
    x, y = (COLS - SCREEN[0]) // 2, (ROWS - SCREEN[1]) // 2
    window = [ombatest.LEFT + x * ombatest.CELL, ombatest.TOP - y * ombatest.CELL,
              ombatest.LEFT + (x + SCREEN[0]) * ombatest.CELL,
              ombatest.TOP - (y + SCREEN[1]) * ombatest.CELL]
    with ombatest.serving(folder) as server, ombatest.scratch_folder("otw") as out:
        remote, local, options = named("http", server, folder)
        env = environment(options)

        def requests(*command):
            before = len(server.log)
            done = ombatest.run(*command, env=env)
            assert done.returncode == 0, (command, done.stderr)
            return len(server.log) - before

        tool = requests(ombatest.tool(), "-q", "extract", remote + "/land.OMB",
                        os.path.join(out, "r.bil"), "--window", *window)
        driver = requests(GDAL_TRANSLATE, "-q", "-srcwin", x, y, *SCREEN, remote + "/land.OMB",
                          os.path.join(out, "d.tif"))
        omba(env, "-q", "extract", local + "/land.OMB", os.path.join(out, "l.bil"), "--window",
             *window)
        for ext in (".bil", ".hdr", ".clr", ".prj"):
            with open(os.path.join(out, "r" + ext), "rb") as r, \
                    open(os.path.join(out, "l" + ext), "rb") as l:
                assert r.read() == l.read(), ext
        cells = np.fromfile(os.path.join(out, "r.bil"), dtype=np.uint8).reshape(SCREEN[::-1])
        assert np.array_equal(cells, gdal.Open(os.path.join(out, "d.tif")).ReadAsArray())
        assert tool <= driver, (tool, driver)
        # The window's rows, not the raster's: the header's chunk, the row
        # index and the colour file and .prj, then batches of row ranges.
        assert tool <= 12, tool


def test_a_server_that_does_not_answer_is_named_with_the_networks_reason(folder):
    with ombatest.serving(folder) as server:
        remote, _, options = named("http", server, folder)
    env = environment(options)  # the server is gone: its port refuses connections
    with ombatest.scratch_folder("otd") as out:
        for command, outputs in (("info", []), ("check", []), ("extract", ["x.bil"])):
            done = ombatest.run(ombatest.tool(), command, remote + "/land.OMB",
                                *[os.path.join(out, o) for o in outputs], env=env)
            assert done.returncode == 1
            said = "omba: %s: cannot open %s/land.OMB: " % (command, remote)
            assert done.stderr.startswith(said), done.stderr
            assert "No such file" not in done.stderr and "connect" in done.stderr, done.stderr
        assert os.listdir(out) == []


def test_a_body_cut_short_fails_the_extraction_with_nothing_left(folder):
    raster = os.path.join(folder, BUCKET, "land.OMB")
    middle = os.path.getsize(raster) // 2
    with ombatest.serving(folder, cut_short=middle) as server, \
            ombatest.scratch_folder("otc") as out:
        remote, _, options = named("http", server, folder)
        done = ombatest.run(ombatest.tool(), "extract", remote + "/land.OMB",
                            os.path.join(out, "x.bil"), env=environment(options))
        assert done.returncode == 1, done.stdout
        assert done.stderr.startswith("omba: extract: ") and remote + "/land.OMB" in done.stderr
        assert done.stderr.count("\n") == 1, done.stderr
        assert os.listdir(out) == []
