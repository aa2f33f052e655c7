#!/usr/bin/env python3
"""Start-up and shut-down figures of a real quillaretd on the fixture chain: seconds from the start
of the process to "Done loading" (a fresh data directory importing the chain with "-loadblock",
and a restart on the loaded chain), resident memory right after "Done loading", and seconds from
SIGTERM to the end of the process. Prints the median of each over the runs.

The figure for a large index (100,000 entries) is the benchmark BM_LoadBlockIndex
(build/bench/quillaret_bench --benchmark_filter=LoadBlockIndex): loading the index is the only
step of the start-up whose time grows with the chain.

Runs inside a private network namespace with only loopback (scripts/isolated.sh).
Usage: startup_figures.py --build BUILD_DIR [--runs N]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "functional"))
import daemon_util as du  # noqa: E402


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def one_run(exe, datadir, extra):
    node = du.Node(exe, datadir, 23300, extra)
    start = time.monotonic()
    node.start(wait=False)
    while "Done loading\n" not in node.read_log()[node.log_offset:]:
        if node.proc.poll() is not None:
            raise RuntimeError("quillaretd ended while starting")
        time.sleep(0.001)
    loaded = time.monotonic() - start
    time.sleep(0.5)  # the network threads settle
    rss = resident_kb(node.proc.pid)
    start = time.monotonic()
    rc = node.stop(signal.SIGTERM)
    stopped = time.monotonic() - start
    if rc != 0:
        raise RuntimeError("quillaretd ended with %s" % rc)
    return loaded, rss, stopped


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    opts = parser.parse_args()
    exe = du.find_daemon("startup_figures", opts.build)
    if exe is None:
        return 1
    root = du.scratch_root(opts.build, "quillaret-figures-")
    main_dat = os.path.join(du.CHAIN, "main.dat")
    try:
        fresh, restart = [], []
        for i in range(opts.runs):
            datadir = os.path.join(root, "run%d" % i)
            fresh.append(one_run(exe, datadir, ["-loadblock=" + main_dat]))
            restart.append(one_run(exe, datadir, []))
        for name, runs in (("fresh directory, -loadblock of 64 blocks", fresh),
                           ("restart on the 64-block chain", restart)):
            print("%s: Done loading after %.3f s, resident %d kB, SIGTERM to exit %.3f s" % (
                name, statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
                statistics.median(r[2] for r in runs)))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
