"""Faults for the suite's range server (range_server.py): the data requests
(GETs of a range of a file) it answers wrong, the ways web servers and object
stores under load fail. Switched per test:

    faults = Faults("status", every=3, status=503)
    with RangeServer(folder, faults=faults) as server: ...
    faults.served  # faults answered so far

Which data requests fail: every `every`-th one, or a random `fraction` of
them (seeded, so a failing run repeats); the first `spared` are answered
right (GDAL's own read of a file's first bytes as it opens it is GDAL's to
retry); `most` bounds the faults in all; `only`, when given, is the end of
the paths whose requests fail. Kinds:

- "status": that status (500, 503, 429, 416, ...) with a short body, and a
  Retry-After of `retry_after` seconds when given;
- "reset": the connection closed before any header;
- "reset_body": the headers, half the body, then the connection closed;
- "short": half the body with a Content-Length that says so;
- "stall": nothing for `stall` seconds, then the connection closed;
- "other_bytes": a 206 whose Content-Range and body are bytes further on;
- "multipart": a multipart answer whose parts are malformed;
- "flip": the body with one bit flipped.
"""
import random
import socket
import threading
import time

KINDS = ("status", "reset", "reset_body", "short", "stall", "other_bytes", "multipart", "flip")


class Faults:
    def __init__(self, kind, every=None, fraction=None, status=503, retry_after=None,
                 stall=5.0, most=None, spared=1, only=None, seed=27):
        if kind not in KINDS:
            raise ValueError("no such fault: " + kind)
        self.kind, self.every, self.fraction = kind, every, fraction
        self.status, self.retry_after, self.stall, self.most = status, retry_after, stall, most
        self.spared, self.only = spared, only
        self._random = random.Random(seed)
        self._lock = threading.Lock()
        self.requests = 0  # data requests seen
        self.served = 0    # of which answered with the fault

    def _due(self, path):
        if self.only is not None and not path.endswith(self.only):
            return False
        with self._lock:
            self.requests += 1
            if self.requests <= self.spared:
                return False
            if self.most is not None and self.served >= self.most:
                return False
            if self.every is not None:
                due = self.requests % self.every == 0
            else:
                due = self._random.random() < (self.fraction or 0.0)
            self.served += due
            return due

    def answer(self, handler, start, end, size, data, headers):
        """Answers the GET of bytes start..end (inclusive) of a file of `size`
        bytes when a fault is due, and says whether it did; `data(a, b)`
        reads the file's bytes a..b, `headers` are those of a right answer."""
        if not self._due(handler.path.split("?")[0]):
            return False
        length = end + 1 - start
        content = [h for h in headers if h[0] != "Content-Range"] + [
            ("Content-Type", "application/octet-stream")]
        kind = self.kind
        if kind == "status":
            extra = [("Retry-After", str(self.retry_after))] if self.retry_after else []
            handler._answer(self.status, b"failed on purpose", extra + [
                ("Content-Type", "text/plain")])
        elif kind == "reset":
            _reset(handler)
        elif kind == "stall":
            time.sleep(self.stall)
            _reset(handler)
        elif kind == "reset_body":
            handler._answer(206, data(start, end), content + [
                ("Content-Range", "bytes %d-%d/%d" % (start, end, size))], limit=length // 2)
            _reset(handler)
        elif kind == "short":
            cut = max(0, length // 2)
            handler._answer(206, data(start, start + cut - 1) if cut else b"", content + [
                ("Content-Range", "bytes %d-%d/%d" % (start, start + cut - 1, size))])
        elif kind == "other_bytes":
            shift = min(size - 1 - end, max(1, length))
            handler._answer(206, data(start + shift, end + shift), content + [
                ("Content-Range", "bytes %d-%d/%d" % (start + shift, end + shift, size))])
        elif kind == "multipart":
            boundary = "faulty"
            body = ("--%s\r\nContent-Range: bytes %d-%d/%d\r\n\r\n" % (
                boundary, start, end, size)).encode() + data(start, start + length // 2)
            handler._answer(206, body, [h for h in headers if h[0] != "Content-Range"] + [
                ("Content-Type", "multipart/byteranges; boundary=" + boundary)])
        else:  # flip
            body = bytearray(data(start, end))
            body[self._random.randrange(len(body))] ^= 1 << self._random.randrange(8)
            handler._answer(206, bytes(body), content + [
                ("Content-Range", "bytes %d-%d/%d" % (start, end, size))])
        return True


def _reset(handler):
    """Ends the connection at once, with a reset rather than a clean close."""
    handler.close_connection = True
    try:
        handler.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                      b"\x01\x00\x00\x00\x00\x00\x00\x00")
        handler.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
