#!/usr/bin/env python3
"""Start-up and shut-down figures of a real quillaretd on the fixture chain: seconds from the start
of the process to "Done loading" (a fresh data directory importing the chain with "-loadblock",
and a restart on the loaded chain), resident memory right after "Done loading", and seconds from
SIGTERM to the end of the process. Prints the median of each over the runs. A first start without
a chain (a new wallet and its key pool, no blocks) is timed the same way; with --strace it also
runs once under strace and counts the fdatasync and fsync calls up to "Done loading".

The figure for a large index (100,000 entries) is the benchmark BM_LoadBlockIndex
(build/bench/quillaret_bench --benchmark_filter=LoadBlockIndex): loading the index is the only
step of the start-up whose time grows with the chain.

Runs inside a private network namespace with only loopback (scripts/isolated.sh).
Usage: startup_figures.py --build BUILD_DIR [--runs N] [--strace]
"""

import argparse
import glob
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


class TracedNode(du.Node):
    """A node started under strace, which writes every fdatasync and fsync call to trace_path."""

    def __init__(self, trace_path, *args):
        super().__init__(*args)
        self.trace_path = trace_path

    def args(self):
        return ["strace", "-f", "-qq", "-e", "trace=fdatasync,fsync", "-o", self.trace_path] + super().args()

    def stop(self, sig=signal.SIGTERM, timeout=60):
        # The signal goes to the daemon, strace's child; strace ends with it, so the wait for
        # strace gets signal 0 (a mere check that it still runs).
        for path in glob.glob("/proc/%d/task/*/children" % self.proc.pid):
            with open(path) as f:
                for pid in f.read().split():
                    os.kill(int(pid), sig)
        return super().stop(0, timeout)


def sync_calls(trace_path):
    with open(trace_path) as f:
        return sum(1 for line in f if "fdatasync(" in line or "fsync(" in line)


def one_run(exe, datadir, extra, trace_path=None):
    node = du.Node(exe, datadir, 23300, extra) if trace_path is None else TracedNode(
        trace_path, exe, datadir, 23300, extra)
    start = time.monotonic()
    node.start(wait=False)
    while "Done loading\n" not in node.read_log()[node.log_offset:]:
        if node.proc.poll() is not None:
            raise RuntimeError("quillaretd ended while starting")
        time.sleep(0.001)
    loaded = time.monotonic() - start
    if trace_path is not None:
        syncs = sync_calls(trace_path)
    time.sleep(0.5)  # the network threads settle
    rss = resident_kb(node.proc.pid)
    start = time.monotonic()
    rc = node.stop(signal.SIGTERM)
    stopped = time.monotonic() - start
    if rc != 0:
        raise RuntimeError("quillaretd ended with %s" % rc)
    if trace_path is not None:
        return loaded, syncs
    return loaded, rss, stopped


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--strace", action="store_true",
                        help="count the sync calls of a first start under strace")
    opts = parser.parse_args()
    exe = du.find_daemon("startup_figures", opts.build)
    if exe is None:
        return 1
    root = du.scratch_root(opts.build, "quillaret-figures-")
    main_dat = os.path.join(du.CHAIN, "main.dat")
    try:
        fresh, restart, first = [], [], []
        for i in range(opts.runs):
            datadir = os.path.join(root, "run%d" % i)
            fresh.append(one_run(exe, datadir, ["-loadblock=" + main_dat]))
            restart.append(one_run(exe, datadir, []))
            first.append(one_run(exe, os.path.join(root, "first%d" % i), []))
        if opts.strace:
            loaded, syncs = one_run(exe, os.path.join(root, "traced"), [], os.path.join(root, "trace.txt"))
            print("first start under strace: %d fdatasync/fsync calls up to Done loading (%.3f s traced)" % (
                syncs, loaded))
        for name, runs in (("fresh directory, -loadblock of 64 blocks", fresh),
                           ("restart on the 64-block chain", restart),
                           ("first start, new wallet, no chain", first)):
            print("%s: Done loading after %.3f s, resident %d kB, SIGTERM to exit %.3f s" % (
                name, statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs),
                statistics.median(r[2] for r in runs)))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
