"""Debian's nginx as a server of the suite's and the benchmarks': a static
server of a folder with byte ranges, or a TLS front to another server (the
suite's range_server.py modelling a link), started as a process of the
caller's, as the caller's user, with its configuration, pid file, logs, temporary
folders and certificate all in a work folder the caller names.

    with NginxServer(work, folder=served, tls=True) as server:
        gdal.Open("/vsicurl/" + server.url + "/x.OMB")
        server.log          # one range_server.Request per request answered
        server.connections  # the connections that sent a request

    NginxServer(work, upstream="http://127.0.0.1:PORT", tls=True)  # a TLS front

It listens on 127.0.0.1 only, on a free port, and serves HTTP/1.1 (over
TLS with a self-signed certificate made at its start, tls.py), keeping a
connection for as many requests as a client sends on it, and idle for ten
minutes unless told otherwise: the connections a view opens are those the
client chose to open. Its access log has one JSON
line a request: the connection's serial number and its count of requests
(1: a new connection), the method, path, query, range, status and body
bytes, the same keys as range_server.py's log (log_counts reads both).
A folder served follows its symbolic links; its folders are listed, as a
web server's index, which GDAL's /vsicurl/ reads.
"""
import atexit
import grp
import json
import os
import pwd
import shutil
import signal
import socket
import subprocess
import time

import range_server
import tls as tls_support

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
START_TIMEOUT = 30
# A client's connection is kept for this many requests and, by default,
# seconds idle, so that the server never closes one a client would reuse
# during a run. A real server closes idle ones sooner (nginx's own default:
# 75 s): `keepalive_seconds` makes it do so.
KEEPALIVE_REQUESTS = 1000000
KEEPALIVE_SECONDS = 600
LOG_FORMAT = ('{"conn": $connection, "conn_requests": $connection_requests, '
              '"method": "$request_method", "path": "$uri", "query": "$args", '
              '"range": "$http_range", "status": $status, "sent": $body_bytes_sent}')


def available():
    """Whether Debian's nginx is installed."""
    return os.access(NGINX, os.X_OK)


def _quoted(path):
    """A path as a string of nginx's configuration."""
    return '"%s"' % path.replace("\\", "\\\\").replace('"', '\\"')


def _free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class NginxServer:
    """nginx serving `folder`, or in front of `upstream` (a URL of plain
    HTTP), over TLS when `tls` says so, from `workers` worker processes,
    closing a connection idle for `keepalive_seconds`."""

    def __init__(self, work, folder=None, upstream=None, tls=False, workers=4,
                 keepalive_seconds=KEEPALIVE_SECONDS):
        if (folder is None) == (upstream is None):
            raise ValueError("nginx serves a folder or is a front to an upstream, one of them")
        if not available():
            raise RuntimeError("nginx is not installed (Debian's package nginx)")
        self.work = os.path.abspath(str(work))
        os.makedirs(self.work, exist_ok=True)
        self.log_path = os.path.join(self.work, "access.log")
        self.scheme = "https" if tls else "http"
        self._process = None
        self._seen = 0
        certificate = tls_support.certificate(self.work) if tls else None
        # A port taken between its probe and nginx's bind makes nginx fail
        # at once: another port is tried.
        for _ in range(5):
            self.port = _free_port()
            self._write_config(folder and os.path.realpath(str(folder)), upstream, certificate,
                               workers, keepalive_seconds)
            if self._start():
                # Stopped at the interpreter's exit too, should the caller
                # not get to stop it.
                atexit.register(self.stop)
                return
        raise RuntimeError("nginx did not start: " + self._error_log())

    def _write_config(self, folder, upstream, certificate, workers, keepalive_seconds):
        listen = "127.0.0.1:%d" % self.port + (" ssl" if certificate else "")
        lines = []
        if os.geteuid() == 0:
            # Started by root, nginx's workers would become nobody, who
            # cannot read the caller's folders: they stay the caller's.
            lines.append("user %s %s;" % (pwd.getpwuid(os.getuid()).pw_name,
                                          grp.getgrgid(os.getgid()).gr_name))
        lines += [
            "worker_processes %d;" % workers,
            "pid %s;" % _quoted(os.path.join(self.work, "nginx.pid")),
            "error_log %s warn;" % _quoted(os.path.join(self.work, "error.log")),
            "events { worker_connections 4096; }",
            "http {",
            "  log_format omba escape=json '%s';" % LOG_FORMAT,
            "  access_log %s omba;" % _quoted(self.log_path),
            "  default_type application/octet-stream;",
            "  sendfile on; tcp_nodelay on;",
            "  keepalive_requests %d; keepalive_timeout %ds;" % (KEEPALIVE_REQUESTS,
                                                                 keepalive_seconds),
        ]
        # Every temporary folder in the work folder: nginx makes the
        # compiled-in ones otherwise, outside it.
        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"):
            lines.append("  %s_temp_path %s;" % (kind, _quoted(os.path.join(self.work, kind))))
        if upstream:
            lines += ["  upstream modelled { server %s; keepalive 256; }"
                      % upstream.split("://", 1)[1].rstrip("/")]
        lines += ["  server {", "    listen %s;" % listen]
        if certificate:
            lines += ["    ssl_certificate %s;" % _quoted(certificate[0]),
                      "    ssl_certificate_key %s;" % _quoted(certificate[1])]
        if upstream:
            # The answers go through as they come, at the modelled link's
            # pace, on kept connections to the modelled server.
            lines += ["    location / {", "      proxy_pass http://modelled;",
                      "      proxy_http_version 1.1;", '      proxy_set_header Connection "";',
                      "      proxy_buffering off;", "      proxy_read_timeout 300s;", "    }"]
        else:
            lines += ["    root %s;" % _quoted(folder), "    disable_symlinks off;",
                      "    location / { autoindex on; }"]
        lines += ["  }", "}"]
        with open(os.path.join(self.work, "nginx.conf"), "w") as out:
            out.write("\n".join(lines) + "\n")

    def _start(self):
        """Starts nginx on self.port: whether it answers there."""
        open(self.log_path, "a").close()
        # A session of its own: its workers are stopped with their master,
        # by the group's id, should the master not end them.
        self._process = subprocess.Popen(
            [NGINX, "-p", self.work, "-c", os.path.join(self.work, "nginx.conf"),
             "-e", os.path.join(self.work, "error.log"), "-g", "daemon off;"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self._process.poll() is not None:
                self._process = None
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.02)
        self.stop()
        return False

    def _error_log(self):
        try:
            with open(os.path.join(self.work, "error.log")) as f:
                return f.read().strip()[-2000:]
        except OSError:
            return "(no error log)"

    @property
    def url(self):
        """http://127.0.0.1:PORT (https:// with TLS), without a slash at the end."""
        return "%s://127.0.0.1:%d" % (self.scheme, self.port)

    @property
    def endpoint(self):
        """What AWS_S3_ENDPOINT names: 127.0.0.1:PORT."""
        return "127.0.0.1:%d" % self.port

    def entries(self):
        """The access log's lines so far. nginx writes a request's line once
        it has sent the answer, so a client that has the last bytes may be
        a moment ahead of it: read until the log stops growing."""
        lines, previous = self._lines(), None
        while previous is None or len(lines) != len(previous):
            time.sleep(0.01)
            previous, lines = lines, self._lines()
        return [json.loads(line) for line in lines]

    def _lines(self):
        with open(self.log_path) as f:
            return [line for line in f.readlines() if line.endswith("\n")]

    @property
    def log(self):
        """The requests answered so far, as range_server's Request."""
        return [range_server.Request(e["method"], e["path"], e["query"], e["range"] or None,
                                     e["status"], e["sent"]) for e in self.entries()]

    @property
    def connections(self):
        """The connections that sent a request so far."""
        return range_server.log_counts(self.entries())[2]

    def since_last(self):
        """Requests, bytes sent and connections opened since the last call."""
        entries = self.entries()
        new, self._seen = entries[self._seen:], len(entries)
        return range_server.log_counts(new)

    def stop(self):
        """Stops nginx and its workers; the work folder stays the caller's."""
        process, self._process = self._process, None
        if process is None:
            return
        atexit.unregister(self.stop)
        process.terminate()  # nginx's fast shutdown: its workers end first
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        try:
            os.killpg(process.pid, signal.SIGKILL)  # any worker left behind
        except ProcessLookupError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
