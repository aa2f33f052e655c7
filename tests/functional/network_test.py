#!/usr/bin/env python3
"""Real quillaretd nodes on loopback, checked by an independent peer (quillaret_peer.py).

The node's own protocol first: its "version" bytes, a four-field "version", "verack", "ping" at
protocol 60000 and 60001, "getheaders" with an empty locator, junk, a bad checksum and an
oversized header. Then three nodes A, B, C (B connects to A, C to B): A is fed the fixture chain
by the peer, B and C reach the same tip, a child transaction sent to A before its parent reaches
C, byte for byte, once the parent arrives; bans of a peer at a non-loopback address; after SIGTERM
every node has written "peers.dat" and restarts at the same tip. Run against a build with
sanitizers (the fuzz build), a sanitizer report in any node's standard error, a leak at exit
included, fails the test.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: network_test.py --build BUILD_DIR
"""

import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
import quillaret_peer as qp  # noqa: E402
from daemon_util import check  # noqa: E402

CHAIN = du.CHAIN
BASE_PORT = 23100
ALIAS = "10.77.0.2"  # a non-loopback address added to lo inside the namespace


def Node(exe, root, index, extra=()):
    # Bound to every address, so that the ban checks can come from the alias.
    return du.Node(exe, os.path.join(root, "node%d" % index), BASE_PORT + index, extra, bind="0.0.0.0")


def protocol_checks(node, genesis_hash):
    # The node's "version": protocol 60001, 26-byte addresses, our user agent, height 0.
    with node.peer() as p:
        theirs = p.handshake()
        raw = p.vReceived[0].payload
        check(p.vReceived[0].command == "version", "the node speaks first with its version after ours")
        check(theirs.nVersion == qp.WIRE_PROTOCOL_VERSION, "version 60001")
        check(theirs.user_agent == qp.USER_AGENT.encode(), "user agent /Kestrow:1.3.0/")
        check(len(raw) == 4 + 8 + 8 + 26 + 26 + 8 + 1 + len(qp.USER_AGENT) + 4, "26-byte addresses in version")
        check(theirs.start_height == 0, "start height 0 on a fresh node")
        # Junk and a bad checksum lose only themselves; an oversized header is refused.
        p.send_raw(os.urandom(40).replace(qp.MESSAGE_START_TEST[:1], b"\0"))
        bad = bytearray(qp.build_message("ping", struct.pack("<Q", 7)))
        bad[20] ^= 0xFF
        p.send_raw(bytes(bad))
        oversized = qp.MESSAGE_START_TEST + b"inv".ljust(12, b"\0") + struct.pack("<I", qp.MAX_SIZE + 1) + bytes(4)
        p.send_raw(oversized)
        p.send_ping(99)
        pong = p.wait_for("pong")
        check(pong.obj == 99, "after junk, a bad checksum and an oversized header, ping 99 gets pong 99")
        # "getheaders" with an empty locator gives the stop block alone.
        p.send_getheaders([], genesis_hash)
        headers = p.wait_for("headers").obj
        check(len(headers) == 1 and headers[0].get_hash() == genesis_hash, "empty locator: the stop block's header")

    # A four-field "version" is accepted.
    with node.peer() as p:
        nowhere = qp.PeerAddress.ipv4("0.0.0.0", 0)
        msg = qp.VersionMessage(nVersion=31800, nTime=int(time.time()), addr_recv=nowhere, addr_from=None,
                                nonce=None, user_agent=None, start_height=None)
        p.send_version(msg)
        ok = True
        try:
            p.wait_for("version")
            p.wait_for("verack")
        except (TimeoutError, qp.ProtocolError, ConnectionError):
            ok = False
        check(ok, "a four-field version is answered with version and verack")

    # "ping" at 60000 carries no nonce and gets no "pong"; at 60001 it is answered.
    for nVersion, fPong in ((60000, False), (60001, True)):
        with node.peer() as p:
            nowhere = qp.PeerAddress.ipv4("0.0.0.0", 0)
            p.handshake(qp.VersionMessage(nVersion=nVersion, nTime=int(time.time()), addr_recv=nowhere,
                                          addr_from=nowhere, nonce=12345, user_agent=b"/peer-test:0.1/"))
            if fPong:
                p.send("ping", struct.pack("<Q", 4242))
                check(p.wait_for("pong").obj == 4242, "ping at 60001 answered with its nonce")
            else:
                p.send("ping", b"")
                got = [m.command for m in p.collect(2.0)]
                check("pong" not in got, "ping at 60000 is not answered")


def feed_chain(node, blocks):
    with node.peer(timeout=60) as p:
        p.handshake()
        for block in blocks:
            p.send_block(block)
        p.sync(timeout=120)


def relay_checks(node_a, node_c):
    lines = [l.split() for l in open(os.path.join(CHAIN, "relay-txs.txt")) if not l.startswith("#")]
    txs = {name: (qp.hex_to_hash(h), bytes.fromhex(raw)) for name, h, raw in lines}
    with node_c.peer(timeout=120) as watcher:
        watcher.handshake()
        with node_a.peer() as sender:
            sender.handshake()
            sender.send("tx", txs["child"][1])
            sender.sync()
            time.sleep(1)
            sender.send("tx", txs["parent"][1])
            sender.sync()
        wanted = {txs["parent"][0], txs["child"][0]}
        got = {}
        deadline = time.monotonic() + 120
        while wanted - set(got) and time.monotonic() < deadline:
            try:
                msg = watcher.wait_for("inv", deadline - time.monotonic())
            except TimeoutError:
                break
            items = [i for i in msg.obj if i.type == qp.INV_TX and i.hash in wanted and i.hash not in got]
            if items:
                watcher.send_getdata(items)
                for _ in items:
                    tx = watcher.wait_for("tx")
                    got[qp.sha256d(tx.payload)] = tx.payload
        check(got.get(txs["parent"][0]) == txs["parent"][1], "the parent reaches C byte for byte")
        check(got.get(txs["child"][0]) == txs["child"][1], "the child sent before its parent reaches C byte for byte")


def ban_checks(node):
    """Penalties from a peer at a non-loopback address end in a ban; at a local address they are
    only logged."""
    subprocess.run(["ip", "addr", "add", ALIAS + "/32", "dev", "lo"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    oversized_inv = qp.pack_compact_size(50001) + bytes(36) * 50001
    with node.peer(source=ALIAS) as p:
        p.handshake()
        disconnected = False
        for _ in range(10):
            try:
                p.send("inv", oversized_inv)
                p.sync(timeout=30)
            except (ConnectionError, TimeoutError, OSError):
                disconnected = True
                break
        check(disconnected or p.wait_for_disconnect(30), "a misbehaving peer at %s is disconnected" % ALIAS)
    refused = False
    try:
        with node.peer(source=ALIAS, timeout=10) as p:
            p.handshake(timeout=10)
    except (ConnectionError, TimeoutError, qp.ProtocolError, OSError):
        refused = True
    check(refused, "the banned address cannot connect again")
    with node.peer() as p:
        p.handshake()
        for _ in range(10):
            p.send("inv", oversized_inv)
            p.sync(timeout=30)
        p.send_ping(5)
        check(p.wait_for("pong", 30).obj == 5, "the same penalties from 127.0.0.1 are only logged")


def main():
    found = du.daemon_for_test("network_test")
    if found is None:
        return 0
    exe, build = found
    records = qp.read_block_records(os.path.join(CHAIN, "main.dat"))
    blocks = [r.block for r in records]
    tip = blocks[-1].get_hash()
    root = du.scratch_root(build, "quillaret-net-")
    a = Node(exe, root, 0)
    b = Node(exe, root, 1, ["-connect=127.0.0.1:%d" % (BASE_PORT + 0)])
    c = Node(exe, root, 2, ["-connect=127.0.0.1:%d" % (BASE_PORT + 1)])
    nodes = [a, b, c]

    def body():
        a.start()
        protocol_checks(a, blocks[0].hashPrevBlock)
        feed_chain(a, blocks)
        check(a.wait_height(64, 60), "A reaches height 64 from the peer's blocks")
        # A node asks for blocks at the handshake only from its first full peer (while it has
        # others), so C starts once B has the chain: had C's handshake with B come before A's,
        # B would have asked C, which has nothing.
        for name, node in (("B", b), ("C", c)):
            start = time.monotonic()
            node.start()
            check(node.wait_height(64, 180), "%s reaches height 64" % name)
            check(node.tip_after(blocks[-2].get_hash()) == tip, "%s has the fixture's tip" % name)
            seconds = time.monotonic() - start
            print("      %s synced 64 blocks in %.2f s (%.0f blocks/s, start-up included)" % (name, seconds, 64 / seconds))
        relay_checks(a, c)
        ban_checks(a)
        for name, node in zip("ABC", nodes):
            check(node.stop() == 0, "%s stops cleanly on SIGTERM" % name)
            check(os.path.exists(os.path.join(node.netdir, "peers.dat")), "%s wrote peers.dat" % name)
        for name, node in zip("ABC", nodes):
            node.extra = []
            node.start()
            check(node.height() == 64, "%s restarts at height 64" % name)
            node.stop()

    return du.run_checks("network_test", body, nodes, root)

if __name__ == "__main__":
    sys.exit(main())
