"""TLS for the suite's servers: a self-signed certificate for 127.0.0.1, made
when first asked for (by Debian's `openssl` command) and kept in a folder the
caller names, and the server's context over it. Clients trust it by not
checking it: GDAL_HTTP_UNSAFESSL=YES."""
import os
import ssl
import subprocess
import tempfile

CERTIFICATE, KEY = "cert.pem", "key.pem"


def certificate(folder=None):
    """(certificate, key) paths of a self-signed certificate for 127.0.0.1 in
    `folder` (by default a new temporary folder), made unless there."""
    folder = folder or tempfile.mkdtemp(prefix="omba-tls-")
    cert, key = os.path.join(folder, CERTIFICATE), os.path.join(folder, KEY)
    if not (os.path.exists(cert) and os.path.exists(key)):
        work = tempfile.mkdtemp(dir=folder)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", os.path.join(work, KEY), "-out", os.path.join(work, CERTIFICATE)],
                       check=True, capture_output=True, timeout=60)
        # The key first: a folder with a certificate has its key.
        os.replace(os.path.join(work, KEY), key)
        os.replace(os.path.join(work, CERTIFICATE), cert)
        os.rmdir(work)
    return cert, key


def server_context(folder=None):
    """A server's context over certificate(folder), offering HTTP/1.1 only:
    the server speaks no HTTP/2."""
    cert, key = certificate(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context
