"""Every command README.md and docs/*.md show does what the page says.

Each page's shell blocks run in order in a scratch folder of its own, which
`omba sample .` has filled with the sample rasters, with the build's omba on
PATH and its GDAL plugin in GDAL_DRIVER_PATH. The conventions (```sh blocks
must succeed; ```console blocks are `$ ` commands each followed by what it
prints, compared line by line, the folder's path shown as /tmp/demo; file and
run comments) are those of tests/docs_blocks.py, which runs the blocks.

Blocks marked `<!-- run: package-build -->` or `package-test` are run by the
package test (tests/install/deb_test.sh); those marked `ci` must name scripts
that .ci/run or a ctest runs. Skipped without gdalinfo or the plugin.
"""
import os
import re

import pytest

import docs_blocks
import ombatest

ombatest.require_program("gdalinfo", "gdal-bin")
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
PAGES = docs_blocks.pages(SOURCE)


def environment():
    plugins = os.environ.get("OMBA_GDAL_PLUGINS", "")
    if not os.path.isfile(os.path.join(plugins, "gdal_OMBA.so")):
        pytest.skip("the GDAL plugin is not built")
    tool_folder = os.path.dirname(os.path.abspath(ombatest.tool()))
    return dict(os.environ, PATH=tool_folder + os.pathsep + os.environ["PATH"],
                GDAL_DRIVER_PATH=plugins, CPL_DEBUG="OFF")


@pytest.mark.parametrize("page", PAGES, ids=[os.path.relpath(p, SOURCE) for p in PAGES])
def test_the_commands_of_the_page_do_what_it_shows(page):
    env = environment()
    with ombatest.scratch_folder("od") as folder:
        ombatest.omba("-q", "sample", folder)
        faults = docs_blocks.run_page(page, folder, lambda block: block.run is None, env)
    assert not faults, "\n\n".join(faults)


def test_every_marked_block_is_run_somewhere():
    """package-test blocks belong to a page the package session runs in full,
    and the scripts of ci blocks are run by .ci/run or registered with ctest."""
    with open(os.path.join(SOURCE, ".ci", "run")) as f:
        ci = f.read()
    with open(os.path.join(SOURCE, "tests", "CMakeLists.txt")) as f:
        ctest = f.read()
    marked = [b for page in PAGES for b in docs_blocks.blocks(page) if b.run]
    assert any(b.run == "package-build" for b in marked)
    assert any(b.run == "package-test" for b in marked)
    for block in marked:
        assert block.kind in docs_blocks.SHELL_KINDS, block.where()
        if block.run != "ci":
            continue
        for line in block.text.splitlines():
            script = line.split()[0]
            assert os.access(os.path.join(SOURCE, script), os.X_OK), (block.where(), script)
            assert re.search(r"^%s$" % re.escape(script), ci, re.M) or \
                "${PROJECT_SOURCE_DIR}/%s" % script in ctest, (block.where(), script)


def test_the_conventions_are_kept():
    """A console block that is all output, a shell block of an unknown kind or a
    file comment on a shell block would silently run nothing."""
    for page in PAGES:
        for block in docs_blocks.blocks(page):
            if block.kind == "console":
                assert docs_blocks.console_steps(block.text), block.where()
            if block.file is not None:
                assert block.kind not in docs_blocks.SHELL_KINDS, block.where()
            assert block.kind not in ("bash", "zsh", ""), \
                "%s: write ```sh or ```console" % block.where()
