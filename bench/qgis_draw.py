#!/usr/bin/env python3
"""Draws rasters whole in QGIS, headless, as a user adding a layer does:
compare_gdal.py qgis runs it in a process of its own, for QGIS's start to
stay out of the times.

    qgis_draw.py LOG RUNS URL...

For each URL it opens a fresh QgsRasterLayer (GDAL's network caches
emptied), renders the layer's whole extent to 1080 x 1080 with the style
QGIS picks for it (its first draw computes approximate statistics), and
prints one JSON line: the URL, each run's seconds, and the requests,
bytes and connections opened of the last run, read from LOG, the
server's request log (range_server.py's or nginx_server.py's).
GDAL_DRIVER_PATH names the folder of gdal_OMBA.so.
"""
import json
import os
import sys
import time


sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "support"))
from range_server import log_counts  # noqa: E402  (the suite's own)


def logged(log):
    """The log's whole lines, read until it stops growing: nginx writes a
    request's line just after its answer's last bytes."""
    lines, previous = None, None
    while lines is None or len(lines) != len(previous):
        previous = lines or []
        time.sleep(0.01)
        with open(log) as f:
            lines = [json.loads(line) for line in f if line.endswith("\n")]
    return lines


def main():
    log, runs, urls = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from qgis.core import (QgsApplication, QgsMapRendererSequentialJob, QgsMapSettings,
                           QgsRasterLayer)
    from qgis.PyQt.QtCore import QSize
    from osgeo import gdal
    app = QgsApplication([], False)
    QgsApplication.setPrefixPath("/usr", True)
    app.initQgis()
    for url in urls:
        times = []
        for _ in range(runs):
            gdal.VSICurlClearCache()
            before = len(logged(log))
            start = time.perf_counter()
            layer = QgsRasterLayer(url, "layer", "gdal")
            if not layer.isValid():
                sys.exit("qgis_draw: QGIS cannot open " + url)
            settings = QgsMapSettings()
            settings.setLayers([layer])
            settings.setExtent(layer.extent())
            settings.setOutputSize(QSize(1080, 1080))
            job = QgsMapRendererSequentialJob(settings)
            job.start()
            job.waitForFinished()
            times.append(time.perf_counter() - start)
            del layer
            # The server logs a request as it answers it: the last ones of
            # the draw are in the log once the draw has their bytes.
            requests, sent, connections = log_counts(logged(log)[before:])
        print(json.dumps({"url": url, "runs_s": times, "requests": requests, "bytes": sent,
                          "connections": connections}), flush=True)
    app.exitQgis()


if __name__ == "__main__":
    main()
