#!/usr/bin/env python3
"""JSON-RPC's allow list against a remote host over a real link: a second network namespace,
made inside this test's own private one and joined to it by a veth pair, connects to a real
quillaretd started with "-rpcallowip=10.9.0.5" (so serving on [::]).

The IPv4 host 10.9.0.5 (seen through the dual-stack socket as ::ffff:10.9.0.5) and an allowed
IPv6 host are served; IPv4-compatible sources (::127.0.0.1, ::10.9.0.5) are IPv6 hosts like any
other and get 403, as does an IPv6 host the list does not name.

Run as root inside a private network namespace with only loopback up; skipped where no veth
pair can be made.
Usage: rpc_access_test.py --build BUILD_DIR
"""

import base64
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 24600

CLIENT = r"""
import socket, sys
family = socket.AF_INET6 if ":" in sys.argv[1] else socket.AF_INET
sock = socket.socket(family)
sock.settimeout(20)
sock.bind((sys.argv[1], 0))
sock.connect((sys.argv[2], int(sys.argv[3])))
# A refused peer is answered at once, before it sends anything; a request sent into that answer
# would only reset the connection.
sock.settimeout(2)
try:
    data = sock.recv(4096)
except socket.timeout:
    data = b""
    sock.settimeout(20)
    body = b'{"method":"getblockcount","params":[],"id":1}'
    sock.sendall(b"POST / HTTP/1.1\r\nAuthorization: Basic " + sys.argv[4].encode() +
                 b"\r\nConnection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
while True:
    chunk = sock.recv(4096)
    if not chunk:
        break
    data += chunk
print(data.split(b"\r\n")[0].decode())
"""


def ip(*args, netns=None):
    command = ["ip"] + list(args)
    if netns is not None:
        command = ["nsenter", "-t", str(netns), "-n"] + command
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).returncode == 0


def main():
    found = du.daemon_for_test("rpc_access_test")
    if found is None:
        return 0
    exe, build = found
    if not ip("link", "add", "qrv0", "type", "veth", "peer", "name", "qrv1"):
        print("rpc_access_test: SKIPPED: no veth pair can be made here")
        return 0
    remote = subprocess.Popen(["unshare", "-n", "sleep", "600"])
    root = du.scratch_root(build, "quillaret-rpc-access-")

    def body():
        # The node's side 10.9.0.1 and fd01::1; the remote host's addresses, the IPv4-compatible
        # ones among them, on its side, with routes back to each of them.
        remote_sources = ["10.9.0.5", "fd01::2", "fd01::3", "::127.0.0.1", "::10.9.0.5"]
        ok = ip("link", "set", "qrv1", "netns", str(remote.pid))
        ok = ok and ip("addr", "add", "10.9.0.1/24", "dev", "qrv0") and ip("link", "set", "qrv0", "up")
        ok = ok and ip("-6", "addr", "add", "fd01::1/64", "dev", "qrv0", "nodad")
        ok = ok and ip("link", "set", "lo", "up", netns=remote.pid) and \
            ip("link", "set", "qrv1", "up", netns=remote.pid)
        ok = ok and ip("addr", "add", "10.9.0.5/24", "dev", "qrv1", netns=remote.pid)
        for source in remote_sources[1:]:
            ok = ok and ip("-6", "addr", "add", source + "/128", "dev", "qrv1", "nodad", netns=remote.pid)
        ok = ok and ip("-6", "route", "add", "fd01::/64", "dev", "qrv1", netns=remote.pid)
        for source in remote_sources[3:]:
            ok = ok and ip("-6", "route", "add", source + "/128", "via", "fd01::2", "dev", "qrv0")
        check(ok, "a remote host joined by a veth pair")
        if not ok:
            return

        node = du.Node(exe, os.path.join(root, "node"), BASE_PORT, ["-rpcallowip=10.9.0.5", "-rpcallowip=fd01::3"])
        node.start()
        node.wait_rpc()
        auth = base64.b64encode(("%s:%s" % (du.RPC_USER, du.RPC_PASSWORD)).encode()).decode()
        cases = [
            ("10.9.0.5", "10.9.0.1", "200"),  # allowed, through the dual-stack socket as mapped IPv4
            ("fd01::3", "fd01::1", "200"),    # an allowed IPv6 host: the link carries JSON-RPC
            ("fd01::2", "fd01::1", "403"),
            ("::127.0.0.1", "fd01::1", "403"),
            ("::10.9.0.5", "fd01::1", "403"),
        ]
        for source, target, status in cases:
            p = subprocess.run(["nsenter", "-t", str(remote.pid), "-n", sys.executable, "-c", CLIENT, source,
                                target, str(node.rpcport), auth], capture_output=True, timeout=60)
            line = p.stdout.decode().strip()
            check(line.startswith("HTTP/1.1 " + status),
                  "from the remote source %s: %s (got %r)" % (source, status, line or p.stderr.decode()[-200:]))
        check(node.stop() == 0, "the node stops cleanly")

    try:
        return du.run_checks("rpc_access_test", body, du.all_nodes, root)
    finally:
        remote.kill()
        remote.wait()
        ip("link", "del", "qrv0")


if __name__ == "__main__":
    sys.exit(main())
