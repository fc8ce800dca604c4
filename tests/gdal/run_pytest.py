#!/usr/bin/env python3
"""Runs one test file of the GDAL driver under pytest, for ctest.

Usage: run_pytest.py TEST_FILE [pytest arguments]. GDAL_DRIVER_PATH names the
folder of gdal_OMBA.so and OMBA_TOOL the omba tool. Exits 77 (skipped) when
pytest, GDAL's Python bindings or the plugin are missing.
"""
import os
import sys

try:
    import pytest
    from osgeo import gdal  # noqa: F401
except ImportError as missing:
    print("skipped: %s (install python3-pytest and python3-gdal)" % missing)
    sys.exit(77)

plugins = os.environ.get("GDAL_DRIVER_PATH", "")
if not os.path.exists(os.path.join(plugins, "gdal_OMBA.so")):
    print("skipped: no gdal_OMBA.so in GDAL_DRIVER_PATH=%r" % plugins)
    sys.exit(77)

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
