#!/usr/bin/env python3
"""The work interfaces for external miners (getwork, getworkex, getblocktemplate) of a real
quillaretd, driven by pyminer.py, a miner written apart from the node.

Node A alone answers -9 (no peer). A is fed the fixture chain, whose tip is years old: while the
tip has just changed A is in its initial sync and answers -10. Node B then syncs from A. The work
A hands out is checked against its layout (byte-swapped words, padding, the midstate recomputed
here, the target in both byte orders); malformed and stale solutions are refused with the
documented results. pyminer mines one block through getwork and, with the fixture's two relay
transactions in A's pool (a parent and its child), one through getblocktemplate; both are
accepted and reach B.

Each block at the test network's easiest target costs about 2^20 scrypt hashes, which
hashlib.scrypt in several processes does in about a minute.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: getwork_test.py --build BUILD_DIR
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
import pyminer  # noqa: E402
import quillaret_peer as qp  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 23900
MINER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyminer.py")
MINER_THREADS = max(1, min(16, (os.cpu_count() or 1)))
HASH1 = "00000000000000000000000000000000000000000000000000000000000000000000008000000000000000000000000000000000000000000000000000010000"
DATA_TAIL = "000000800000000000000000000000000000000000000000000000000000000000000000000000000000000080020000"


class Calls:
    """A node's JSON-RPC calls: call() gives the result or raises, outcome() the result or the
    error object's (code, message)."""

    def __init__(self, node):
        self.node = node

    def call(self, method, *params):
        result, error = self.node.rpc(method, *params)
        if error is not None:
            raise RuntimeError("%s failed: %s" % (method, error))
        return result


def rpc(node):
    return Calls(node)


def outcome(conn, method, *params):
    """The result, or the error object's (code, message)."""
    result, error = conn.node.rpc(method, *params)
    return result if error is None else (error["code"], error["message"])


def run_miner(node, protocol, timeout=1800):
    args = [sys.executable, MINER, "--algo", "scrypt", "--scantime", "20", "--url",
            "http://127.0.0.1:%d" % node.rpcport, "--userpass", "%s:%s" % (du.RPC_USER, du.RPC_PASSWORD),
            "--threads", str(MINER_THREADS), "--retries", "3", "--retry-pause", "1", "--protocol", protocol,
            "--blocks", "1", "--max-seconds", str(timeout)]
    start = time.monotonic()
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout + 60)
    seconds = time.monotonic() - start
    out = proc.stdout.decode(errors="replace")
    reports = [l.split("thread ", 1)[1] for l in out.splitlines() if "thread " in l and "khash/s" in l]
    hashes = sum(int(r.split(":")[1].split()[0]) for r in reports)
    print("      %s block in %.0f s with %d processes: %d hashes reported (%.0f khash/s), %d refused" % (
        protocol, seconds, MINER_THREADS, hashes, hashes / seconds / 1000.0, out.count("(booooo)")))
    return proc.returncode, out


def not_connected_checks(a):
    conn = rpc(a)
    for method, params in (("getwork", ()), ("getworkex", ()), ("getblocktemplate", ({},))):
        check(outcome(conn, method, *params) == (-9, "Quillaret is not connected!"), "%s without a peer: -9" % method)


def feed_and_initial_sync_checks(a, blocks):
    conn = rpc(a)
    with a.peer(timeout=60) as p:
        p.handshake()
        for block in blocks:
            p.send_block(block)
        p.sync(timeout=120)
        # The tip has just changed to a block years old: the node counts itself as still syncing.
        for method, params in (("getwork", ()), ("getworkex", ()), ("getblocktemplate", ({},))):
            check(outcome(conn, method, *params) == (-10, "Quillaret is downloading blocks..."),
                  "%s right after an old tip arrived: -10" % method)


def wait_for_work(conn, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        work = outcome(conn, "getwork")
        if isinstance(work, dict):
            return work
        time.sleep(0.5)
    return None


def work_format_checks(conn, tip):
    first = conn.call("getwork")
    second = conn.call("getwork")
    check(list(first) == ["midstate", "data", "hash1", "target", "algorithm"], "getwork members in order")
    check(first["algorithm"] == "scrypt:1024,1,1", "algorithm scrypt:1024,1,1")
    check(first["hash1"] == HASH1, "hash1 is the padded second-hash buffer")
    check(first["data"].endswith(DATA_TAIL) and len(first["data"]) == 256, "data: 128 bytes ending in the padding")
    header = pyminer.header_from_work_data(first["data"])
    check(header[:4] == b"\x01\x00\x00\x00" and first["data"].startswith("00000001"), "version 1 shows as 00000001")
    check(header[4:36] == tip, "the work builds on the tip")
    check(first["midstate"] == pyminer.midstate_of_header(header), "midstate recomputed from the data")
    nbits = int.from_bytes(header[72:76], "little")
    check(pyminer.target_from_work(first["target"]) == qp.bits_to_target(nbits), "target least significant byte first")
    second_header = pyminer.header_from_work_data(second["data"])
    check(second_header[36:68] != header[36:68] and second_header[4:36] == tip,
          "a second unit on the same tip has another merkle root")

    ex = conn.call("getworkex")
    check(list(ex) == ["data", "target", "coinbase", "merkle"], "getworkex members in order")
    coinbase = qp.Transaction.parse(qp.ByteReader(bytes.fromhex(ex["coinbase"])))
    check(coinbase.is_coinbase(), "getworkex gives the coinbase")
    branch = [bytes.fromhex(h) for h in ex["merkle"]]
    root = coinbase.get_hash()
    for h in branch:
        root = qp.sha256d(root + h)
    check(pyminer.header_from_work_data(ex["data"])[36:68] == root, "coinbase and branch give the data's merkle root")
    return first


def malformed_solution_checks(conn, work):
    data = work["data"]
    header = pyminer.header_from_work_data(data)
    # A nonce that misses the target (the scan finds the first one; almost every nonce does).
    nonce = 0
    while pyminer.pow_hash_value(pyminer.with_nonce(header[:76], nonce)) <= pyminer.target_from_work(work["target"]):
        nonce += 1
    missed = pyminer.work_data_from_header(pyminer.with_nonce(header[:76], nonce), data)
    check(outcome(conn, "getwork", missed) is False, "a nonce that misses the target: false")
    spaced = " ".join(missed[i:i + 2] for i in range(0, len(missed), 2))
    check(outcome(conn, "getwork", spaced) is False, "hex with blanks between byte pairs is read: false, not -8")
    for size in (127, 129):
        check(outcome(conn, "getwork", (missed + "00")[:2 * size]) == (-8, "Invalid parameter"),
              "%d data bytes: -8" % size)
    unknown = bytearray(header)
    unknown[40] ^= 1
    check(outcome(conn, "getwork", pyminer.work_data_from_header(bytes(unknown), data)) is False,
          "data of a merkle root never handed out: false")
    check(outcome(conn, "getwork", 7)[0] == -1, "a data parameter that is no string: -1")
    check(outcome(conn, "getworkex", "", "") == (-8, "Invalid parameter"), "getworkex with empty data: -8")


def template_checks(conn, parent_hash, child_hash):
    template = conn.call("getblocktemplate", {})
    check(list(template) == ["version", "previousblockhash", "transactions", "coinbaseaux", "coinbasevalue", "target",
                             "mintime", "mutable", "noncerange", "sigoplimit", "sizelimit", "curtime", "bits",
                             "height"], "getblocktemplate members in order")
    txs = template["transactions"]
    hashes = [t["hash"] for t in txs]
    check(hashes == [parent_hash, child_hash], "the pool's parent and child, parent first")
    if len(txs) == 2:
        check(txs[0]["depends"] == [] and txs[1]["depends"] == [1], "the child depends on position 1")
        check(txs[0]["fee"] == 1000000 and txs[1]["fee"] == 1000000, "fees of 0.01 coin each")
    check(template["coinbaseaux"] == {"flags": "062f503253482f"}, "coinbase flags /P2SH/")
    check(template["height"] == 66, "height 66, on the getwork block")
    check(qp.bits_to_target(int(template["bits"], 16)) == int(template["target"], 16),
          "target most significant byte first")
    check(outcome(conn, "getblocktemplate", {"mode": "bogus"}) == (-8, "Invalid mode"), "an unknown mode: -8")
    check(outcome(conn, "getblocktemplate")[0] == -1, "no parameter: the help text as -1")


def main():
    found = du.daemon_for_test("getwork_test")
    if found is None:
        return 0
    exe, build = found
    blocks = du.fixture_blocks()
    tip = blocks[-1].get_hash()
    relay = {}
    for line in open(os.path.join(du.CHAIN, "relay-txs.txt")):
        if not line.startswith("#"):
            name, h, raw = line.split()
            relay[name] = (h, bytes.fromhex(raw))
    root = du.scratch_root(build, "quillaret-getwork-")
    a = du.Node(exe, os.path.join(root, "a"), BASE_PORT)
    b = du.Node(exe, os.path.join(root, "b"), BASE_PORT + 1, ["-connect=127.0.0.1:%d" % BASE_PORT])
    nodes = [a, b]

    def body():
        a.start()
        not_connected_checks(a)
        feed_and_initial_sync_checks(a, blocks)
        b.start()
        check(b.wait_height(64, 180), "B syncs the fixture chain from A")
        conn = rpc(a)
        check(wait_for_work(conn, 60) is not None, "ten seconds after the old tip arrived, A hands out work")
        first = work_format_checks(conn, tip)
        malformed_solution_checks(conn, first)

        rc, out = run_miner(a, "getwork")
        check(rc == 0 and "(yay!!!)" in out, "pyminer mines a block through getwork")
        if rc != 0:
            print(out[-3000:])
        check(b.wait_height(65, 120), "the getwork block reaches B")
        check(outcome(conn, "getwork", first["data"]) is False, "a unit issued before the tip changed: false")
        check(outcome(conn, "getblocktemplate", {"data": blocks[-1].serialize().hex()}) == "rejected",
              "submitting a block the node has: rejected")
        check(outcome(conn, "getblocktemplate", {"mode": "submit", "data": "00"})[0] == -1,
              "submitting one byte: the stream error as -1")

        with a.peer() as p:
            p.handshake()
            p.send("tx", relay["parent"][1])
            p.send("tx", relay["child"][1])
            p.sync()
        template_checks(conn, relay["parent"][0], relay["child"][0])
        rc, out = run_miner(a, "getblocktemplate")
        check(rc == 0 and "(yay!!!)" in out, "pyminer mines a block through getblocktemplate")
        if rc != 0:
            print(out[-3000:])
        check(b.wait_height(66, 120), "the getblocktemplate block reaches B")
        after = conn.call("getblocktemplate", {})
        check(after["height"] == 67 and after["transactions"] == [], "the mined block took both pool transactions")

    return du.run_checks("getwork_test", body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
