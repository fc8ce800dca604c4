"""Fixtures of the GDAL tests, over the helpers of ombatest: a packer of
small rasters into the test's own folder, and a short working folder."""
import os

import pytest

import ombatest


@pytest.fixture
def packer(tmp_path):
    return ombatest.Packer(tmp_path)


@pytest.fixture
def short_scratch():
    """A new short folder, the working folder while the test runs."""
    with ombatest.scratch_folder("og") as folder:
        previous = os.getcwd()
        os.chdir(folder)
        try:
            yield folder
        finally:
            os.chdir(previous)
