#!/usr/bin/env python3
"""The built-in miner of a real quillaretd on the test network, and the mining commands' forms.

Node A mines with setgenerate and a processor limit until it holds three blocks of its own (each
about 2^20 scrypt hashes at the easiest target); node B, connected to A, takes the same blocks.
Meanwhile getmininginfo, getgenerate and gethashespersec report the miner; switched off, the rate
falls back to 0. A third node started with -gen and -genproclimit, but without peers, starts its
miner thread from the network start-up and builds no template.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: mining_test.py --build BUILD_DIR
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 23600
BLOCKS = 3
MINER_THREADS = 4

MINING_INFO_KEYS = ["blocks", "currentblocksize", "currentblocktx", "difficulty", "errors", "generate",
                    "genproclimit", "hashespersec", "networkhashps", "pooledtx", "testnet"]


def wait_until(predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.5)
    return False


def result(node, method, *params):
    value, error = node.rpc(method, *params)
    if error is not None:
        raise RuntimeError("%s: %s" % (method, error))
    return value


def forms_before_mining(a):
    check(result(a, "getgenerate") is False, "getgenerate: false before mining")
    check(result(a, "gethashespersec") == 0, "gethashespersec: 0 while nothing mines")
    info = result(a, "getmininginfo")
    check(list(info) == MINING_INFO_KEYS, "getmininginfo: its eleven members in order")
    types = [type(info[k]).__name__ for k in MINING_INFO_KEYS]
    check(types == ["int", "int", "int", "float", "str", "bool", "int", "int", "int", "int", "bool"],
          "getmininginfo: member types %s" % types)
    check(info["blocks"] == 0 and info["testnet"] is True and info["generate"] is False
          and info["genproclimit"] == -1, "getmininginfo: height 0, test network, not generating, no limit")
    _, error = a.rpc("setgenerate")
    check(error is not None and error["code"] == -1 and error["message"].startswith("setgenerate <generate>"),
          "setgenerate without parameters: -1 and its help text")


def mine_and_relay(a, b):
    check(result(a, "setgenerate", True, MINER_THREADS) is None, "setgenerate true %d: null" % MINER_THREADS)
    check(result(a, "getgenerate") is True, "getgenerate: true while mining")
    start = time.monotonic()
    # A first measurement lasts a little over 4 s; the blocks take longer.
    rate = 0
    deadline = time.monotonic() + 60
    while rate == 0 and time.monotonic() < deadline:
        time.sleep(1)
        rate = result(a, "gethashespersec")
    check(rate > 0, "gethashespersec: %d hashes/s while mining" % rate)
    info = result(a, "getmininginfo")
    check(info["generate"] is True and info["genproclimit"] == MINER_THREADS and info["hashespersec"] > 0,
          "getmininginfo: generating, limit %d, rate %d" % (MINER_THREADS, info["hashespersec"]))
    check(info["currentblocksize"] == 1000 and info["currentblocktx"] == 0,
          "getmininginfo: the template is the empty block of 1000 bytes")

    mined = wait_until(lambda: result(a, "getblockcount") >= BLOCKS, 600)
    seconds = time.monotonic() - start
    check(mined, "A mines %d blocks (%.0f s with %d threads)" % (BLOCKS, seconds, MINER_THREADS))
    result(a, "setgenerate", False)
    check(result(a, "getgenerate") is False, "getgenerate: false once switched off")
    check(wait_until(lambda: result(a, "gethashespersec") == 0, 30), "gethashespersec: back to 0 once stopped")
    log = a.read_log()
    check("proof-of-work found" in log and "hashmeter" in log, "A's log holds its finds and the hash meter")

    height = result(a, "getblockcount")
    check(wait_until(lambda: result(b, "getblockcount") >= height, 120), "B takes A's %d blocks" % height)
    same = all(result(a, "getblockhash", h) == result(b, "getblockhash", h) for h in range(height + 1))
    check(same, "B's best chain is A's")
    tip = result(a, "getblock", result(a, "getblockhash", height))
    check(tip["confirmations"] == 1 and len(tip["tx"]) == 1 and "nextblockhash" not in tip,
          "getblock of the tip: one confirmation, the coinbase alone, no next block")


def start_with_gen(c):
    c.start()
    check(wait_until(lambda: "Starting 1 CorvaneMiner threads\n" in c.read_log(), 30),
          "-gen with -genproclimit=1 starts one miner thread at start-up")
    check(result(c, "getgenerate") is True, "getgenerate: true with -gen")
    time.sleep(2)
    info = result(c, "getmininginfo")
    check(info["blocks"] == 0 and info["currentblocksize"] == 0,
          "without peers the miner builds no template")
    check(c.stop() == 0, "the node with a waiting miner stops cleanly")


def main():
    found = du.daemon_for_test("mining_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-mining-")
    a = du.Node(exe, os.path.join(root, "a"), BASE_PORT)
    b = du.Node(exe, os.path.join(root, "b"), BASE_PORT + 1, ["-connect=127.0.0.1:%d" % BASE_PORT])
    c = du.Node(exe, os.path.join(root, "c"), BASE_PORT + 2, ["-gen", "-genproclimit=1", "-connect=127.0.0.1:1"])
    nodes = [a, b, c]

    def body():
        a.start()
        b.start()
        check(wait_until(lambda: result(a, "getconnectioncount") == 1, 60), "B is connected to A")
        forms_before_mining(a)
        mine_and_relay(a, b)
        start_with_gen(c)

    return du.run_checks("mining_test", body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
