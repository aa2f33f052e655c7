#!/usr/bin/env python3
"""A real quillaretd's resident memory under bursts of short-lived peer connections.

Waves of raw peer connections, each sending a "version" and then most of the node's receive
limit as the start of a message that never ends, or a handshake and thousands of inventory
entries, and then closing. While they are open the node holds their bytes; once they are gone
it must not: the resident memory read from /proc/<pid>/status after the bursts stays within a
generous bound of where it was before them, while the bytes sent add up to hundreds of MB.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: peer_memory_test.py --build BUILD_DIR
"""

import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
import quillaret_peer as qp  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 23700
PER_WAVE = 12
# Just under the node's default receive limit (5,000,000 bytes), so nothing is cut off by it.
PARTIAL_PAYLOAD = 4_900_000
INV_MESSAGES = 20
INV_ENTRIES = 1000
# What a burst may leave behind: far below what it made the node hold (about 470 MB of message
# bytes, or 1.9 million inventory entries: over 100 MB), above the allocator's slack.
BOUND_KB = 64 * 1024


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def any_version():
    nowhere = qp.PeerAddress.ipv4("0.0.0.0", 0)
    return qp.VersionMessage(nTime=int(time.time()), addr_recv=nowhere, addr_from=nowhere,
                             nonce=int.from_bytes(os.urandom(8), "little"), user_agent=b"/peer-test:0.1/")


def unfinished_message(node):
    """A version, then a header for a 32 MiB message and most of the receive limit of it."""
    with node.peer() as p:
        p.send_version(any_version())
        header = qp.MESSAGE_START_TEST + b"tx".ljust(12, b"\0") + struct.pack("<I", 32 << 20) + bytes(4)
        p.send_raw(header + bytes(PARTIAL_PAYLOAD))
        # Closed at once, the connection could end before the node has read the bytes.
        time.sleep(1.0)


def inventory_flood(node):
    """A handshake, then many "inv" messages of transactions the node has never heard of."""
    with node.peer() as p:
        p.handshake()
        for _ in range(INV_MESSAGES):
            items = [qp.Inv(1, os.urandom(32)) for _ in range(INV_ENTRIES)]
            p.send_inv(items)
        p.sync(30)


def burst(node, fn, waves, what):
    errors = []

    def run():
        try:
            fn(node)
        except (OSError, qp.ProtocolError, TimeoutError) as e:
            errors.append(e)

    for _ in range(waves):
        threads = [threading.Thread(target=run) for _ in range(PER_WAVE)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
    check(not errors, "%s: %d connections served (%s)" % (what, waves * PER_WAVE, errors[:1]))


def wait_unlisted(node, timeout=30):
    """Waits until the node lists no peer (every burst connection was taken off its list)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if node.call("getconnectioncount") == 0:
            return True
        time.sleep(0.2)
    return False


def main():
    found = du.daemon_for_test("peer_memory_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-peermem-")
    node = du.Node(exe, os.path.join(root, "node0"), BASE_PORT, ["-connect=127.0.0.1:%d" % (BASE_PORT + 9)])

    def body():
        node.start()
        node.wait_rpc()
        # One connection first, so that what any first connection sets up once is counted in.
        unfinished_message(node)
        wait_unlisted(node)
        for fn, waves, what in ((unfinished_message, 8, "unfinished 32 MiB messages"),
                                (inventory_flood, 8, "inventory floods")):
            before = resident_kb(node.proc.pid)
            burst(node, fn, waves, what)
            check(wait_unlisted(node), "%s: every connection taken off the node's list" % what)
            after = resident_kb(node.proc.pid)
            check(after - before < BOUND_KB,
                  "%s: resident memory %d -> %d kB, less than %d MB more" % (what, before, after, BOUND_KB // 1024))
        with node.peer() as p:
            p.handshake()
            p.sync(10)
        check(True, "the node still serves a new peer")
        check(node.stop() == 0, "the node stops cleanly on SIGTERM")

    return du.run_checks("peer_memory_test", body, [node], root)


if __name__ == "__main__":
    sys.exit(main())
