#!/usr/bin/env python3
"""Block sync between two real quillaretd over loopback against the local import of the same
chain: seconds for node A to import the fixture chain with "-loadblock" (from the log line just
before the import, the wallet's load time, to "Loaded 64 blocks from external file"), and seconds for a
fresh node B, connected to A only, from its "Done loading" to the best block at A's height. Prints the median of each over the
runs and the sync rate as a share of the import rate.

The chain is the fixture main.dat (64 blocks of the test network): a real node accepts only
blocks at the network's target, so the benchmark's synthetic chain of full blocks (mined at a
raised target limit, bench/chain/chain_bench.cpp) cannot be offered to one.

Runs inside a private network namespace with only loopback (scripts/isolated.sh).
Usage: sync_figures.py --build BUILD_DIR [--runs N]
"""

import argparse
import os
import shutil
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "functional"))
import daemon_util as du  # noqa: E402

HEIGHT = 64


def wait_log(node, text, timeout=120):
    """Polls the node's log for text after its start; the time it was seen."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in node.read_log()[node.log_offset:]:
            return time.monotonic()
        if node.proc.poll() is not None:
            raise RuntimeError("quillaretd ended early")
        time.sleep(0.001)
    raise RuntimeError("not seen in the log: %r" % text)


def start_seconds(exe, datadir, port, extra):
    node = du.Node(exe, datadir, port, extra)
    start = time.monotonic()
    node.start(wait=False)
    loaded = wait_log(node, "Done loading\n")
    return node, loaded - start


def one_run(exe, root, i):
    main_dat = os.path.join(du.CHAIN, "main.dat")
    base = 24400 + 10 * i
    node_a = du.Node(exe, os.path.join(root, "a%d" % i), base + 1, ["-loadblock=" + main_dat])
    node_a.start(wait=False)
    try:
        before = wait_log(node_a, " wallet  ", timeout=120)
        imported = wait_log(node_a, "Loaded %d blocks from external file\n" % HEIGHT)
        node_a.wait_loaded()
        node_b, _ = start_seconds(exe, os.path.join(root, "b%d" % i), base + 2,
                                  ["-connect=127.0.0.1:%d" % node_a.port, "-listen=0"])
        try:
            loaded = time.monotonic()
            synced = wait_log(node_b, "height=%d  work=" % HEIGHT)
        finally:
            node_b.stop()
    finally:
        node_a.stop()
    return imported - before, synced - loaded


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()
    exe = du.find_daemon("sync_figures", opts.build)
    if exe is None:
        return 1
    root = du.scratch_root(opts.build, "quillaret-sync-")
    try:
        runs = [one_run(exe, root, i) for i in range(opts.runs)]
        t_import = statistics.median(r[0] for r in runs)
        t_sync = statistics.median(r[1] for r in runs)
        print("import of %d blocks: %.3f s (%.0f blocks/s)" % (HEIGHT, t_import, HEIGHT / t_import))
        print("sync of %d blocks over loopback: %.3f s (%.0f blocks/s), %.0f %% of the import rate" % (
            HEIGHT, t_sync, HEIGHT / t_sync, 100.0 * t_import / t_sync))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
