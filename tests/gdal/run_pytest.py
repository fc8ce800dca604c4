#!/usr/bin/env python3
"""Runs one test file under pytest, for ctest.

Usage: run_pytest.py TEST_FILE [pytest arguments]. PYTHONPATH holds
tests/support (ombatest) and OMBA_TOOL names the omba tool. Exits 77
(skipped) without pytest, and when no test of the file ran because each was
skipped (without GDAL's bindings, a program or the plugin: see ombatest);
otherwise with pytest's status.
"""
import sys

try:
    import pytest
except ImportError as missing:
    print("skipped: %s (install python3-pytest)" % missing)
    sys.exit(77)

SKIPPED = 77


class Outcomes:
    """How many tests ran, and how many tests or files were skipped."""

    def __init__(self):
        self.ran = self.skipped = 0

    def pytest_collectreport(self, report):
        self.skipped += report.skipped

    def pytest_runtest_logreport(self, report):
        self.skipped += report.skipped
        self.ran += report.when == "call"


def main():
    outcomes = Outcomes()
    status = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]],
                         plugins=[outcomes])
    if status in (pytest.ExitCode.OK, pytest.ExitCode.NO_TESTS_COLLECTED) and outcomes.skipped \
            and not outcomes.ran:
        return SKIPPED
    return int(status)


# Guarded: a process that multiprocessing spawns (a Dask worker) imports this
# file again as its main module, and must not run the tests a second time.
if __name__ == "__main__":
    sys.exit(main())
