"""An HTTP server of the test suite's own, serving a folder on 127.0.0.1 as
GDAL's network file systems read it: /vsicurl/ (GET of one range or several
as multipart/byteranges, HEAD, 404, folder listings) and /vsis3/ path-style,
the first folder under the root being the bucket (GET, HEAD, PUT, DELETE,
LIST, and multipart uploads: initiate, upload part, complete, abort).

    with RangeServer(folder, round_trip=0.05, rate=25e6) as server:
        gdal.Open("/vsicurl/" + server.url + "/x.OMB")
        server.log  # one Request per request served

It may model a link: each response waits `round_trip` seconds, then sends
its body at `rate` bytes a second, over one link all connections share
(`shared_link`, a desktop's) or each at that rate (a data centre's). Sockets
send without delay (TCP_NODELAY): otherwise each response's last segment
waits for the client's delayed acknowledgement, 40 ms on Linux. Faults to
test against: `ignore_range` answers every GET with the whole file;
`cut_short` ends every body at that file offset though the headers promise
more; `fail_uploads` refuses PUTs and upload parts with a 500; `faults` (a
faults.Faults) answers some GETs of a range wrong. Every socket has a
timeout, so no test waits for ever.

With `tls` it serves HTTPS (tls.py: a self-signed certificate made at the
start), each handshake after a round trip of the modelled link, as a TLS 1.3
handshake costs one more than a plain connection; `connections` counts the
connections accepted either way.
"""
import collections
import email.utils
import html
import http.server
import os
import re
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ElementTree

Request = collections.namedtuple("Request", "method path query range status sent")

CHUNK = 16 * 1024
SOCKET_TIMEOUT = 30


class _Link:
    """The time a byte may leave: one clock for a shared link, else none.
    Served by several processes, the shared clock lies in shared memory."""

    def __init__(self, rate, shared, processes=1):
        self.rate, self.shared = rate, shared
        if processes > 1:
            import multiprocessing
            self._clock = multiprocessing.Value("d", 0.0)
            self.lock = self._clock.get_lock()
        else:
            self._clock = None
            self.lock = threading.Lock()
            self._free_at = 0.0

    @property
    def free_at(self):
        return self._clock.value if self._clock is not None else self._free_at

    @free_at.setter
    def free_at(self, value):
        if self._clock is not None:
            self._clock.value = value
        else:
            self._free_at = value

    def send(self, write, data, clock):
        """Writes `data` no faster than the link allows; `clock` is the
        connection's own, a one-element list, used when the link is not shared."""
        for at in range(0, len(data), CHUNK):
            piece = data[at:at + CHUNK]
            if self.rate:
                now = time.monotonic()
                if self.shared:
                    with self.lock:
                        start = max(now, self.free_at)
                        self.free_at = start + len(piece) / self.rate
                        done = self.free_at
                else:
                    start = max(now, clock[0])
                    clock[0] = done = start + len(piece) / self.rate
                if done > now:
                    time.sleep(done - now)
            write(piece)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = SOCKET_TIMEOUT
    server_version = "RangeServer/1"

    def setup(self):
        if self.server.context is not None:
            time.sleep(self.server.owner.round_trip)
            self.request.settimeout(SOCKET_TIMEOUT)
            self.request.do_handshake()
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.clock = [0.0]

    def log_message(self, *args):
        pass

    # --- The answers ----------------------------------------------------------

    def _target(self):
        parsed = urllib.parse.urlsplit(self.path)
        relative = urllib.parse.unquote(parsed.path).lstrip("/")
        query = urllib.parse.parse_qs(parsed.query, keep_blank_values=True)
        full = os.path.normpath(os.path.join(self.server.root, relative))
        if not (full == self.server.root or full.startswith(self.server.root + os.sep)):
            full = None
        return relative, query, full

    def _record(self, status, sent, query=""):
        self.server.owner._record(Request(self.command, urllib.parse.urlsplit(self.path).path,
                                          query, self.headers.get("Range"), status, sent))

    def _answer(self, status, body=b"", headers=(), send_body=True, limit=None):
        time.sleep(self.server.owner.round_trip)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        data = body if limit is None else body[:max(0, limit)]
        if not send_body:
            data = b""
        # Logged before the body goes out: a client that has read it all
        # finds its request in the log.
        self._record(status, len(data), urllib.parse.urlsplit(self.path).query)
        if data:
            self.server.owner.link.send(self.wfile.write, data, self.clock)
        if len(data) < len(body) and send_body:
            self.close_connection = True

    def _not_found(self):
        self._answer(404, b"not found", [("Content-Type", "text/plain")],
                     send_body=self.command != "HEAD")

    def _body_length(self):
        return int(self.headers.get("Content-Length") or 0)

    def do_HEAD(self):
        self._get(send_body=False)

    def do_GET(self):
        self._get(send_body=True)

    def _get(self, send_body):
        relative, query, full = self._target()
        owner = self.server.owner
        if full is None:
            return self._not_found()
        if "prefix" in query or "delimiter" in query or "list-type" in query:
            return self._list_bucket(relative, query, send_body)
        if os.path.isdir(full):
            if not owner.listing:
                return self._not_found()
            return self._listing(relative, full, send_body)
        if not os.path.isfile(full):
            return self._not_found()
        size = os.path.getsize(full)
        stamp = email.utils.formatdate(os.path.getmtime(full), usegmt=True)
        common = [("Accept-Ranges", "bytes"), ("Last-Modified", stamp),
                  ("ETag", '"%x-%x"' % (size, int(os.path.getmtime(full))))]
        ranges = _parse_ranges(self.headers.get("Range"), size)
        cut = owner.cut_short

        def data(start=0, end=size - 1):
            # Only the bytes asked for: a whole raster read per range would
            # cost more than the link it models.
            with open(full, "rb") as f:
                f.seek(start)
                return f.read(end + 1 - start)

        if ranges is None or owner.ignore_range:
            return self._answer(200, data(), common + [
                ("Content-Type", "application/octet-stream")], send_body, limit=cut)
        if ranges == []:
            return self._answer(416, b"", common + [("Content-Range", "bytes */%d" % size)],
                                send_body)
        if (len(ranges) == 1 and send_body and owner.faults is not None and
                owner.faults.answer(self, *ranges[0], size, data, common)):
            return
        if len(ranges) == 1:
            start, end = ranges[0]
            limit = None if cut is None else cut - start
            return self._answer(206, data(start, end), common + [
                ("Content-Type", "application/octet-stream"),
                ("Content-Range", "bytes %d-%d/%d" % (start, end, size))], send_body, limit)
        boundary = uuid.uuid4().hex
        parts = []
        for start, end in ranges:
            parts.append(("--%s\r\nContent-Type: application/octet-stream\r\n"
                          "Content-Range: bytes %d-%d/%d\r\n\r\n"
                          % (boundary, start, end, size)).encode() + data(start, end) + b"\r\n")
        body = b"".join(parts) + ("--%s--\r\n" % boundary).encode()
        self._answer(206, body, common + [
            ("Content-Type", "multipart/byteranges; boundary=" + boundary)], send_body)

    def _listing(self, relative, full, send_body):
        """An Apache-style index, the form GDAL's /vsicurl/ reads a folder from."""
        title = "/" + relative.rstrip("/") + "/" if relative else "/"
        lines = ["<html><head><title>Index of %s</title></head><body>" % html.escape(title),
                 "<h1>Index of %s</h1><pre>" % html.escape(title)]
        for name in sorted(os.listdir(full)):
            shown = name + ("/" if os.path.isdir(os.path.join(full, name)) else "")
            lines.append('<a href="%s">%s</a>' % (urllib.parse.quote(shown), html.escape(shown)))
        lines.append("</pre></body></html>")
        self._answer(200, ("\n".join(lines) + "\n").encode(),
                     [("Content-Type", "text/html")], send_body)

    # --- S3, path-style: /bucket/key ------------------------------------------

    def _list_bucket(self, relative, query, send_body):
        bucket = relative.split("/")[0]
        root = os.path.join(self.server.root, bucket)
        if not bucket or not os.path.isdir(root):
            return self._s3_error(404, "NoSuchBucket")
        prefix = query.get("prefix", [""])[0]
        delimiter = query.get("delimiter", [""])[0]
        keys, prefixes = [], set()
        for folder, _, files in os.walk(root):
            for name in files:
                key = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if name.startswith(".upload-") or not key.startswith(prefix):
                    continue
                rest = key[len(prefix):]
                if delimiter and delimiter in rest:
                    prefixes.add(prefix + rest.split(delimiter)[0] + delimiter)
                else:
                    keys.append((key, os.path.getsize(os.path.join(folder, name))))
        out = ['<?xml version="1.0" encoding="UTF-8"?>',
               "<ListBucketResult><Name>%s</Name><Prefix>%s</Prefix>"
               "<IsTruncated>false</IsTruncated>" % (html.escape(bucket), html.escape(prefix))]
        for key, size in sorted(keys):
            out.append("<Contents><Key>%s</Key><LastModified>2024-01-01T00:00:00.000Z"
                       "</LastModified><ETag>\"0\"</ETag><Size>%d</Size></Contents>"
                       % (html.escape(key), size))
        for p in sorted(prefixes):
            out.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % html.escape(p))
        out.append("</ListBucketResult>")
        self._answer(200, "".join(out).encode(), [("Content-Type", "application/xml")],
                     send_body)

    def _s3_error(self, status, code):
        self._answer(status, ("<?xml version=\"1.0\"?><Error><Code>%s</Code></Error>"
                              % code).encode(), [("Content-Type", "application/xml")],
                     self.command != "HEAD")

    def do_PUT(self):
        relative, query, full = self._target()
        body = self.rfile.read(self._body_length())
        owner = self.server.owner
        if full is None or "/" not in relative:
            return self._s3_error(400, "InvalidRequest")
        if owner.fail_uploads:
            return self._s3_error(500, "InternalError")
        if "uploadId" in query:
            upload = owner._upload(query["uploadId"][0])
            if upload is None:
                return self._s3_error(404, "NoSuchUpload")
            upload["parts"][int(query["partNumber"][0])] = body
            return self._answer(200, b"", [("ETag", '"part%s"' % query["partNumber"][0])])
        _write_atomically(full, [body])
        self._answer(200, b"", [("ETag", '"%x"' % len(body))])

    def do_POST(self):
        relative, query, full = self._target()
        body = self.rfile.read(self._body_length())
        owner = self.server.owner
        if full is None:
            return self._s3_error(400, "InvalidRequest")
        if "uploads" in query:
            upload_id = owner._start_upload(full)
            key = relative.split("/", 1)[-1]
            return self._answer(200, ("<?xml version=\"1.0\"?><InitiateMultipartUploadResult>"
                                      "<Bucket>%s</Bucket><Key>%s</Key><UploadId>%s</UploadId>"
                                      "</InitiateMultipartUploadResult>"
                                      % (relative.split("/")[0], html.escape(key), upload_id)
                                      ).encode(), [("Content-Type", "application/xml")])
        if "uploadId" in query:
            upload = owner._finish_upload(query["uploadId"][0])
            if upload is None:
                return self._s3_error(404, "NoSuchUpload")
            numbers = [int(n.text) for n in ElementTree.fromstring(body).iter()
                       if n.tag.endswith("PartNumber")]
            if owner.fail_uploads or any(n not in upload["parts"] for n in numbers):
                return self._s3_error(500 if owner.fail_uploads else 400, "InvalidPart")
            _write_atomically(upload["path"], [upload["parts"][n] for n in numbers])
            return self._answer(200, b"<?xml version=\"1.0\"?><CompleteMultipartUploadResult>"
                                b"</CompleteMultipartUploadResult>",
                                [("Content-Type", "application/xml")])
        self._s3_error(400, "InvalidRequest")

    def do_DELETE(self):
        _, query, full = self._target()
        if "uploadId" in query:
            self.server.owner._finish_upload(query["uploadId"][0])
            return self._answer(204)
        if full is not None and os.path.isfile(full):
            os.remove(full)
        self._answer(204)


def log_counts(entries):
    """(requests, bytes sent, connections opened) of a server's JSON log
    lines: this server's (--log-file: a line a request, {"connection": 1}
    a connection accepted) or nginx_server.py's (a line a request, whose
    "conn_requests" is 1 on a new connection)."""
    requests = [e for e in entries if "method" in e]
    opened = sum(1 for e in entries if "method" not in e) + sum(
        1 for e in requests if e.get("conn_requests") == 1)
    return len(requests), sum(e["sent"] for e in requests), opened


def _write_atomically(path, pieces):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle, partial = tempfile.mkstemp(prefix=".upload-", dir=os.path.dirname(path))
    with os.fdopen(handle, "wb") as out:
        for piece in pieces:
            out.write(piece)
    os.replace(partial, path)


def _parse_ranges(header, size):
    """[(first, last)] of a Range header, inclusive; None without one (or one
    not understood: the whole file); [] when none is satisfiable."""
    if not header:
        return None
    match = re.fullmatch(r"\s*bytes\s*=\s*(.+)", header)
    if not match:
        return None
    ranges = []
    for piece in match.group(1).split(","):
        first, _, last = piece.strip().partition("-")
        if first == "":
            if not last:
                return None
            start, end = max(0, size - int(last)), size - 1
        else:
            start = int(first)
            end = min(int(last), size - 1) if last else size - 1
        if start <= end and start < size:
            ranges.append((start, end))
    return ranges


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 512
    allow_reuse_address = True
    context = None  # an ssl.SSLContext to serve HTTPS

    def get_request(self):
        connection, address = super().get_request()
        self.owner._connected()
        if self.context is not None:
            # The handshake runs on the connection's own thread (setup).
            connection = self.context.wrap_socket(connection, server_side=True,
                                                  do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        # A client that leaves in the middle of a handshake is no fault.
        if not isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError)):
            super().handle_error(request, client_address)


class RangeServer:
    """The server, started on a free port of 127.0.0.1 serving `folder`."""

    def __init__(self, folder, round_trip=0.0, rate=None, shared_link=True, ignore_range=False,
                 cut_short=None, listing=True, fail_uploads=False, processes=1, record=None,
                 tls=False, record_connection=None, faults=None):
        """`processes` > 1 serves from that many processes, forked here, that
        accept on one socket: a Python process answers about a request a
        millisecond, a network server many at once. Their requests go to
        `record` (the log of this object holds only this process's), their
        connections to `record_connection` as well as `connections`, and an
        upload must not span processes: it is for reading. `tls` serves
        HTTPS with a certificate made in a folder of its own."""
        import multiprocessing
        self._accepted = multiprocessing.Value("q", 0)
        self._record_connection = record_connection
        self._tls_folder = None
        self.round_trip, self.ignore_range, self.cut_short = round_trip, ignore_range, cut_short
        self.listing, self.fail_uploads, self.faults = listing, fail_uploads, faults
        self.link = _Link(rate, shared_link, processes)
        self._lock = threading.Lock()
        self._log = []
        self._uploads = {}
        if record is not None:
            self._record = record
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.root = os.path.realpath(str(folder))
        self._server.owner = self
        if tls:
            import tls as tls_support
            self._tls_folder = tempfile.mkdtemp(prefix="omba-tls-")
            self._server.context = tls_support.server_context(self._tls_folder)
        self._children = []
        if processes > 1:
            # Every process wakes for a connection and one takes it: the
            # others' accept must not wait for the next.
            self._server.socket.setblocking(False)
        for _ in range(processes - 1):
            pid = os.fork()
            if pid == 0:
                # A child: serves until its parent stops it. No thread but
                # this one was running at the fork.
                try:
                    self._server.serve_forever()
                finally:
                    os._exit(0)
            self._children.append(pid)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    @property
    def port(self):
        return self._server.server_address[1]

    @property
    def url(self):
        """http://127.0.0.1:PORT (https:// with TLS), without a slash at the end."""
        scheme = "https" if self._server.context is not None else "http"
        return "%s://127.0.0.1:%d" % (scheme, self.port)

    @property
    def connections(self):
        """The connections accepted so far, by every process."""
        return self._accepted.value

    @property
    def endpoint(self):
        """What AWS_S3_ENDPOINT names: 127.0.0.1:PORT."""
        return "127.0.0.1:%d" % self.port

    @property
    def log(self):
        """The requests answered so far, in the order their bodies started."""
        with self._lock:
            return list(self._log)

    def clear_log(self):
        with self._lock:
            self._log.clear()

    def stop(self):
        for pid in self._children:
            os.kill(pid, signal.SIGKILL)
        for pid in self._children:
            os.waitpid(pid, 0)
        self._children = []
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=SOCKET_TIMEOUT)
        if self._tls_folder:
            shutil.rmtree(self._tls_folder, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _record(self, request):
        with self._lock:
            self._log.append(request)

    def _connected(self):
        with self._accepted.get_lock():
            self._accepted.value += 1
        if self._record_connection is not None:
            self._record_connection()

    def _start_upload(self, path):
        upload_id = uuid.uuid4().hex
        with self._lock:
            self._uploads[upload_id] = {"path": path, "parts": {}}
        return upload_id

    def _upload(self, upload_id):
        with self._lock:
            return self._uploads.get(upload_id)

    def _finish_upload(self, upload_id):
        with self._lock:
            return self._uploads.pop(upload_id, None)


def main():
    """range_server.py FOLDER [options]: serves FOLDER until its standard
    input ends, for a test or benchmark that runs it in a process of its
    own. The URL goes to --url-file (whole, once written), else to standard
    output; --log-file gets one JSON line per request, and {"connection": 1}
    for each connection accepted."""
    import argparse
    import json
    parser = argparse.ArgumentParser(description=main.__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--url-file")
    parser.add_argument("--log-file")
    parser.add_argument("--round-trip", type=float, default=0.0, help="seconds")
    parser.add_argument("--rate", type=float, help="bytes a second")
    parser.add_argument("--per-connection", action="store_true",
                        help="the rate is each connection's, not one shared link's")
    parser.add_argument("--processes", type=int, default=1,
                        help="processes that serve (reads only when more than one)")
    parser.add_argument("--tls", action="store_true", help="HTTPS, with a self-signed certificate")
    args = parser.parse_args()
    record = record_connection = None
    if args.log_file:
        log = os.open(args.log_file, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)

        def record(request):
            # One write of a whole line: the processes' lines never mix.
            os.write(log, (json.dumps(request._asdict()) + "\n").encode())

        def record_connection():
            os.write(log, b'{"connection": 1}\n')
    server = RangeServer(args.folder, round_trip=args.round_trip, rate=args.rate,
                         shared_link=not args.per_connection, processes=max(1, args.processes),
                         record=record, tls=args.tls, record_connection=record_connection)
    if args.url_file:
        with open(args.url_file + ".partial", "w") as out:
            out.write(server.url + "\n")
        os.replace(args.url_file + ".partial", args.url_file)
    else:
        print(server.url, flush=True)
    sys.stdin.read()
    server.stop()


if __name__ == "__main__":
    main()
