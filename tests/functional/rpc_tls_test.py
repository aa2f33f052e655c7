#!/usr/bin/env python3
"""TLS on both ends of JSON-RPC, with certificates made here by openssl req.

The server side: a node started with "-rpcssl" whose certificate or key is missing, a
directory, junk or not the certificate's own key, or whose cipher list OpenSSL refuses, stops
with exit status 1 and says why (on standard error and in debug.log), as one that cannot bind
its port does.

The client side: the command-line client with "-rpcssl" sends nothing, the Authorization header
included, to a stand-in TLS server (Python's ssl module) whose certificate it cannot verify: one
self-signed and trusted by nobody, or one the user named as trusted but made for another name.
It says why and exits with 87. Against a real node whose certificate it is given (the node's
own "-rpcsslcertificatechainfile", read from the same data directory, or named by its path from
another one) it works end to end.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: rpc_tls_test.py --build BUILD_DIR
"""

import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 23800
START_WAIT = 60  # seconds a start that must fail may take to end


def make_certificate(directory, name, san, key_type="rsa:2048", stem="server"):
    """A self-signed certificate (stem.cert) and its key (stem.pem) for the given subject name
    and subjectAltName; (certificate path, key path)."""
    os.makedirs(directory, exist_ok=True)
    cert, key = os.path.join(directory, stem + ".cert"), os.path.join(directory, stem + ".pem")
    args = ["openssl", "req", "-x509", "-nodes", "-days", "2", "-subj", "/CN=" + name,
            "-addext", "subjectAltName=" + san, "-keyout", key, "-out", cert]
    if key_type.startswith("ec:"):
        args += ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:" + key_type[3:]]
    else:
        args += ["-newkey", key_type]
    subprocess.run(args, capture_output=True, timeout=120, check=True)
    return cert, key


def bad_setup_checks(exe, root, material):
    """Each start must end by itself with status 1 and the reason; material holds good files."""
    good_cert, good_key, other_rsa_key, ec_key = material

    def put(path, what):
        if what == "dir":
            os.makedirs(path)
        elif what == "junk":
            with open(path, "wb") as f:
                f.write(b"-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n")
        elif what is not None:
            shutil.copyfile(what, path)

    # (what, certificate, key, extra options, reason in the message)
    cases = [
        ("certificate file missing", None, good_key, [], "missing server certificate file"),
        ("private key file missing", good_cert, None, [], "missing server private key file"),
        ("neither file present", None, None, [], "missing server certificate file %s; missing server private key file"),
        ("certificate file a directory", "dir", good_key, [], "cannot load the server certificate file"),
        ("certificate file junk", "junk", good_key, [], "cannot load the server certificate file"),
        ("private key file a directory", good_cert, "dir", [], "cannot load the server private key file"),
        ("private key of another RSA pair", good_cert, other_rsa_key, [], "cannot load the server private key file"),
        ("EC private key for an RSA certificate", good_cert, ec_key, [], "does not match the certificate"),
        ("cipher list refused", good_cert, good_key, ["-rpcsslciphers=NOSUCHCIPHER"], "is refused"),
    ]
    for index, (what, cert, key, extra, reason) in enumerate(cases):
        node = du.Node(exe, os.path.join(root, "bad%d" % index), BASE_PORT + 10 + index, ["-rpcssl"] + extra)
        os.makedirs(node.netdir, exist_ok=True)
        if "%s" in reason:
            reason = reason % os.path.join(node.netdir, "server.cert")
        put(os.path.join(node.netdir, "server.cert"), cert)
        put(os.path.join(node.netdir, "server.pem"), key)
        node.start(wait=False)
        try:
            rc = node.proc.wait(timeout=START_WAIT)
        except subprocess.TimeoutExpired:
            rc = None
        node.stop(timeout=30)
        with open(os.path.join(node.datadir, "stderr.txt"), "rb") as f:
            stderr = f.read().decode(errors="replace")
        log = node.read_log()
        ok = rc == 1 and reason in stderr and reason in log and "TLS" in stderr
        check(ok, "%s: exit status 1 with the reason" % what +
              ("" if ok else " (status %r, stderr %r)" % (rc, stderr[-300:])))


class StandInServer:
    """A TLS server on 127.0.0.1 that keeps every byte a client sends after the handshake."""

    def __init__(self, port, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", port))
        self.listener.settimeout(30)
        self.received = b""
        self.handshakes = 0
        self.thread = threading.Thread(target=self.serve_one, daemon=True)
        self.thread.start()

    def serve_one(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(5)
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                self.handshakes += 1
                while b"\r\n\r\n" not in self.received:
                    data = tls.recv(65536)
                    if not data:
                        break
                    self.received += data
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()

    def finish(self):
        self.thread.join(30)
        self.listener.close()
        return self.received


def client_checks(exe, root, node, material_dir):
    client_dir = os.path.join(root, "client")
    os.makedirs(client_dir, exist_ok=True)
    stranger_cert, stranger_key = make_certificate(material_dir, "127.0.0.1", "IP:127.0.0.1", stem="stranger")
    misnamed_cert, misnamed_key = make_certificate(material_dir, "node.example", "DNS:node.example", stem="misnamed")

    def client(port, extra, datadir=client_dir):
        args = du.base_args(datadir) + ["-rpcssl", "-rpcuser=" + du.RPC_USER, "-rpcpassword=" + du.RPC_PASSWORD,
                                        "-rpcport=%d" % port] + extra + ["getconnectioncount"]
        return du.run(exe, args, timeout=60)

    # (what, stand-in certificate and key, client options, reason in the client's error)
    cases = [
        ("a self-signed certificate nobody named", stranger_cert, stranger_key, [], "certificate verify failed"),
        ("a named certificate made for another name", misnamed_cert, misnamed_key,
         ["-rpcsslcertificatechainfile=" + misnamed_cert], "IP address mismatch"),
    ]
    for index, (what, cert, key, extra, reason) in enumerate(cases):
        port = BASE_PORT + 30 + index
        server = StandInServer(port, cert, key)
        rc, out, err = client(port, extra)
        received = server.finish()
        check(b"Authorization" not in received and received == b"",
              "%s: the stand-in server receives no bytes (got %d: %r)" % (what, len(received), received[:60]))
        check(rc == 87 and err.startswith("error: ") and reason in err,
              "%s: the client fails with the reason (%d, %r)" % (what, rc, err))

    # The real node, with the certificate the node itself is given.
    rc, out, err = client(node.rpcport, [], datadir=node.datadir)
    check((rc, out) == (0, "0\n"), "the node's own data directory: the call is answered (%d, %r)" % (rc, err))
    rc, out, err = client(node.rpcport, ["-rpcsslcertificatechainfile=" + os.path.join(node.netdir, "server.cert")])
    check((rc, out) == (0, "0\n"), "the node's certificate named by its path: the call is answered (%d, %r)" % (rc, err))
    rc, out, err = client(node.rpcport, ["-rpcconnect=localhost"], datadir=node.datadir)
    check(rc == 87 and "hostname mismatch" in err,
          "the node's certificate names no host localhost: refused (%d, %r)" % (rc, err))


def main():
    found = du.daemon_for_test("rpc_tls_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-rpctls-")
    node = du.Node(exe, os.path.join(root, "node"), BASE_PORT, ["-rpcssl"])

    def body():
        material = os.path.join(root, "material")
        good_cert, good_key = make_certificate(material, "127.0.0.1", "IP:127.0.0.1")
        _, other_rsa_key = make_certificate(material, "127.0.0.1", "IP:127.0.0.1", stem="other")
        _, ec_key = make_certificate(material, "127.0.0.1", "IP:127.0.0.1", key_type="ec:prime256v1", stem="ec")
        bad_setup_checks(exe, root, (good_cert, good_key, other_rsa_key, ec_key))

        os.makedirs(node.netdir, exist_ok=True)
        shutil.copyfile(good_cert, os.path.join(node.netdir, "server.cert"))
        shutil.copyfile(good_key, os.path.join(node.netdir, "server.pem"))
        node.start()
        node.wait_rpc()
        client_checks(exe, root, node, material)
        check(node.stop() == 0, "the node stops cleanly on SIGTERM")

    return du.run_checks("rpc_tls_test", body, [node], root)


if __name__ == "__main__":
    sys.exit(main())
