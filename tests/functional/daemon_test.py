#!/usr/bin/env python3
"""quillaretd as a program: its usage text and exit codes, refused options, the files of a first
start, the data-directory lock, SIGHUP, stopping on SIGTERM and SIGINT, "-daemon", "-loadblock" of the
fixture chain, the command-line client path, and restarts after kill -9 in the middle of an
import, each of which must come up with a prefix of the imported chain.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: daemon_test.py --build BUILD_DIR
"""

import os
import random
import re
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 23200
USAGE = os.path.join(du.HERE, "..", "data", "daemon", "usage.txt")
MAIN_DAT = os.path.join(du.CHAIN, "main.dat")
LOCK_TEXT = "Quillaret: Cannot obtain a lock on data directory %s.  Quillaret is probably already running.\n"


def usage_checks(exe, root):
    with open(USAGE) as f:
        expected = f.read()
    for arg in ("-?", "--help", "--HELP", "/?"):
        rc, out, err = du.run(exe, ["-datadir=" + root, arg])
        first, _, rest = err.partition("\n")
        check(rc == 1 and out == "", "%s: exit status 1, nothing on standard output" % arg)
        check(first.startswith("Quillaret version v") and "Quillaret version VERSION\n" + rest == expected,
              "%s prints the usage text exactly" % arg)
    # With a command first, a later "-?" is the command's parameter: the client runs.
    rc, out, err = du.run(exe, ["-datadir=" + root, "getinfo", "-?"])
    check("Usage:" not in err and rc != 0 and rc != 1, "after a command, -? goes to the client (status %d)" % rc)


def refused_start_checks(exe, root):
    rc, out, err = du.run(exe, ["-datadir=" + os.path.join(root, "no-such-dir")])
    check(rc == 1 and err == "Error: Specified directory does not exist\n",
          "a missing data directory is refused with status 1")
    datadir = os.path.join(root, "refused")
    os.makedirs(datadir)
    port = BASE_PORT + 9
    cases = [
        (["-paytxfee=abc"], "Invalid amount for -paytxfee=<amount>: 'abc'"),
        (["-mininput=1,5"], "Invalid amount for -mininput=<amount>: '1,5'"),
        (["-socks=3"], "Unknown -socks proxy version requested: 3"),
        (["-onlynet=pigeon"], "Unknown network specified in -onlynet: 'pigeon'"),
        (["-proxy=not-an-address"], "Invalid -proxy address: 'not-an-address'"),
        (["-bind=nonsense.invalid"], "Cannot resolve -bind address: 'nonsense.invalid'"),
        (["-bind=127.0.0.1:%d" % port, "-externalip=bad..address"],
         "Cannot resolve -externalip address: 'bad..address'"),
    ]
    for args, text in cases:
        rc, out, err = du.run(exe, du.base_args(datadir) + args)
        check(rc == 1 and err == "Quillaret: " + text + "\n", "%s: status 1 and \"%s\" (got %r)" % (" ".join(args), text, err))


def first_start_checks(exe, root, blocks):
    datadir = os.path.join(root, "first")
    node = du.Node(exe, datadir, BASE_PORT, ["-loadblock=" + os.path.join(root, "missing.dat"),
                                             "-loadblock=" + MAIN_DAT])
    node.start()
    tip = blocks[-1].get_hash()
    check(node.height() == 64, "-loadblock of the fixture chain reaches height 64 (a missing file is skipped)")
    check(node.tip_after(blocks[-2].get_hash()) == tip, "the node's tip is the fixture's tip")
    for name in (".lock", "debug.log", "blkindex.dat", "blk0001.dat", "db.log", "database"):
        check(os.path.exists(os.path.join(node.netdir, name)), "a first start writes %s" % name)
    log = node.read_log()
    check(log.startswith("\n" * 20 + "Quillaret version v"), "the log opens with twenty newlines and the version")
    for line in ("Startup time: ", "Default data directory ", "Used data directory " + node.netdir + "\n",
                 "Loading block index...\n", "Loading addresses...\n", "Done loading\n"):
        check(line in log, "the log has %r" % line.strip())

    # A second start on the same directory, even with other ports, is refused.
    second = du.Node(exe, datadir, BASE_PORT + 1)
    rc, out, err = du.run(exe, second.args()[1:])
    check(rc == 1 and err == LOCK_TEXT % node.netdir, "a second start is refused with the lock text (got %r)" % err)
    check(os.path.getsize(os.path.join(node.netdir, ".lock")) == 0, ".lock stays empty")
    check(node.height() == 64, "the first node keeps running")

    # SIGHUP reopens the log, so that a log rotated away is followed by a new file.
    os.rename(node.log_path, node.log_path + ".1")
    node.proc.send_signal(signal.SIGHUP)
    time.sleep(0.2)
    check(node.height() == 64, "the node runs on after SIGHUP")
    deadline = time.monotonic() + 10
    while not os.path.exists(node.log_path) and time.monotonic() < deadline:
        time.sleep(0.05)
    check(os.path.exists(node.log_path), "after SIGHUP the log goes to a new debug.log")

    start = time.monotonic()
    rc = node.stop(signal.SIGTERM)
    seconds = time.monotonic() - start
    check(rc == 0, "SIGTERM ends the node with status 0")
    check(seconds < 10, "within seconds (%.2f s)" % seconds)
    check(node.read_log().endswith("Quillaret exited\n\n"), "the log ends with \"Quillaret exited\" and an empty line")
    check(os.path.exists(os.path.join(node.netdir, "peers.dat")), "the stop wrote peers.dat")

    node.extra = []
    node.start()
    check(node.height() == 64 and node.tip_after(blocks[-2].get_hash()) == tip, "a restart finds the same tip")
    check(node.stop(signal.SIGINT) == 0, "SIGINT ends the node with status 0 too")

    # The debugging exits print to the log and end the start without a message and without error.
    for arg, pattern in (("-printblock=48a0372d", r"^CBlock\(hash=48a0372dc9aadf784cf5"),
                         ("-printblock=zzzz", r"^No blocks matching zzzz were found$"),
                         ("-printblocktree", r"^64 \(1,\d+\) 48a0372dc9aadf784cf5 ")):
        before = len(node.read_log())
        rc, out, err = du.run(exe, du.base_args(datadir) + ["-listen=0", arg])
        check(rc == 0 and err == "" and re.search(pattern, node.read_log()[before:], re.M) is not None,
              "%s prints and ends with status 0" % arg)


def load_error_checks(exe, root):
    """A block index that cannot be read: the start goes on to "Done loading", then shows the
    error, stops what it started and ends with status 1."""
    datadir = os.path.join(root, "broken-index")
    os.makedirs(os.path.join(datadir, "testnet"))
    with open(os.path.join(datadir, "testnet", "blkindex.dat"), "wb") as f:
        f.write(random.Random(5).randbytes(20000))
    rc, out, err = du.run(exe, du.base_args(datadir) + ["-listen=0"])
    with open(os.path.join(datadir, "testnet", "debug.log"), errors="replace") as f:
        log = f.read()
    check(rc == 1 and err == "Quillaret: Error loading blkindex.dat\n\n", "a broken index: the collected error, status 1")
    check(log.index("Done loading\n") < log.index("Quillaret: Error loading blkindex.dat"),
          "the collected error is shown after \"Done loading\"")
    check(log.endswith("Quillaret exited\n\n"), "and the node stops through the shut-down")


def background_checks(exe, root):
    datadir = os.path.join(root, "background")
    node = du.Node(exe, datadir, BASE_PORT + 2, ["-daemon"])
    start = time.monotonic()
    rc, out, err = du.run(exe, node.args()[1:])
    check(rc == 0 and out == "" and err == "", "-daemon: the starting process returns 0 at once (%.2f s)"
          % (time.monotonic() - start))
    pid_path = os.path.join(node.netdir, "quillaretd.pid")
    try:
        with open(pid_path) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        check(False, "-daemon writes quillaretd.pid")
        return
    check(os.path.exists("/proc/%d" % pid), "the background node runs as pid %d" % pid)
    rc, out, err = du.run(exe, du.Node(exe, datadir, BASE_PORT + 3, ["-daemon"]).args()[1:])
    check(rc == 1 and err == LOCK_TEXT % node.netdir, "a second -daemon start is refused on the terminal")
    node.log_offset = 0
    node.proc = None
    deadline = time.monotonic() + 60
    while "Done loading\n" not in node.read_log() and time.monotonic() < deadline:
        time.sleep(0.05)
    os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 20
    while os.path.exists("/proc/%d" % pid) and time.monotonic() < deadline:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().split(") ")[-1].startswith("Z"):
                break
        time.sleep(0.05)
    check(not os.path.exists(pid_path), "after SIGTERM the pid file is gone")
    check(node.read_log().endswith("Quillaret exited\n\n"), "the background node stopped cleanly")


def client_checks(exe, root):
    # The daemon's client path: any argument that is no option makes the process a client.
    rc, out, err = du.run(exe, ["-datadir=" + root, "getinfo"])
    check(rc == 87 and err.startswith("error: "), "the client without a daemon fails with status 87 (got %d)" % rc)
    rc, out, err = du.run(exe, ["-datadir=" + root, "quillaret:somewhere", "getinfo"])
    check(rc == 87, "a \"quillaret:\" word before a command goes to the client too")


def chain_is_prefix(node, blocks):
    """The node's height and whether its chain is the file's first blocks up to that height."""
    height = node.height()
    if height == 0:
        return 0, True
    prev = blocks[height - 2].get_hash() if height >= 2 else blocks[0].hashPrevBlock
    return height, height <= len(blocks) and node.tip_after(prev) == blocks[height - 1].get_hash()


def import_window(exe, root):
    """Seconds from the start of the process to the start and to the end of the import of the
    fixture chain on a fresh data directory, as this machine runs it."""
    node = du.Node(exe, os.path.join(root, "timing"), BASE_PORT + 4, ["-loadblock=" + MAIN_DAT])
    start = time.monotonic()
    node.start(wait=False)
    begin = None
    while True:
        log = node.read_log()
        if begin is None and "Loading wallet...\n" in log:
            begin = time.monotonic() - start
        if "Done loading\n" in log:
            end = time.monotonic() - start
            break
        time.sleep(0.002)
    node.stop()
    return begin, end


def kill_during_import_checks(exe, root, blocks):
    rng = random.Random(20261226)
    begin, end = import_window(exe, root)
    print("      the import runs from %.3f s to %.3f s after the start" % (begin, end))
    heights = []
    for round_ in range(12):
        datadir = os.path.join(root, "kill%d" % round_)
        node = du.Node(exe, datadir, BASE_PORT + 4, ["-loadblock=" + MAIN_DAT])
        node.start(wait=False)
        time.sleep(rng.uniform(begin, end))
        node.kill()
        node.extra = []
        try:
            node.start()
        except RuntimeError as e:
            check(False, "restart %d after kill -9 comes up (%s)" % (round_, e))
            continue
        height, prefix = chain_is_prefix(node, blocks)
        heights.append(height)
        check(prefix, "restart %d after kill -9 during the import: a prefix of the file (height %d)" % (round_, height))
        check("Error loading blkindex.dat" not in node.read_log()[node.log_offset:], "restart %d loads its index" % round_)
        node.extra = ["-loadblock=" + MAIN_DAT]
        node.stop()
        node.start()
        check(node.height() == 64, "restart %d completes the import" % round_)
        node.stop()
    print("      heights after the kills: %s" % heights)


def main():
    found = du.daemon_for_test("daemon_test")
    if found is None:
        return 0
    exe, build = found
    blocks = du.fixture_blocks()
    root = du.scratch_root(build, "quillaret-daemon-")
    try:
        usage_checks(exe, root)
        refused_start_checks(exe, root)
        client_checks(exe, root)
        first_start_checks(exe, root, blocks)
        load_error_checks(exe, root)
        background_checks(exe, root)
        kill_during_import_checks(exe, root, blocks)
    except Exception as e:  # a broken node must fail the test, with the reason
        check(False, "unexpected %s: %s" % (type(e).__name__, e))
    finally:
        if du.failures:
            print("daemon_test: node data kept in " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
    print("daemon_test: %d failed" % len(du.failures))
    return 1 if du.failures else 0


if __name__ == "__main__":
    sys.exit(main())
