"""Fixtures of the GDAL tests, over the helpers of ombatest: a packer of
small rasters into the test's own folder, a short working folder, and HTTP
servers on 127.0.0.1 (range_server.py, and Debian's nginx)."""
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


@pytest.fixture
def http_server():
    """Starts servers: http_server(folder, **options) is a started
    RangeServer; each is stopped when the test ends."""
    import range_server
    started = []

    def start(folder, **options):
        started.append(range_server.RangeServer(folder, **options))
        return started[-1]

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def nginx_server(tmp_path_factory):
    """Starts Debian's nginx: nginx_server(folder, tls=..., **options) is a
    started nginx_server.NginxServer serving folder, its own files in a folder of
    their own; each is stopped when the test ends. Skipped without nginx."""
    import nginx_server as nginx
    started = []

    def start(folder, tls=False, **options):
        if not nginx.available():
            pytest.skip("Debian's nginx is not installed (scripts/install-deps.sh)")
        started.append(nginx.NginxServer(tmp_path_factory.mktemp("nginx"), folder=folder,
                                         tls=tls, workers=2, **options))
        return started[-1]

    yield start
    for server in started:
        server.stop()
