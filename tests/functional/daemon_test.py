#!/usr/bin/env python3
"""quillaretd as a program: its usage text and exit codes, refused options, the files of a first
start, the data-directory lock, SIGHUP, stopping on SIGTERM and SIGINT, "-daemon", "-loadblock" of the
fixture chain, the command-line client path, wallets that cannot be used, and restarts after
kill -9 in the middle of an import, each of which must come up with a prefix of the imported
chain, and in the middle of a new wallet's writes, each of which must load the wallet.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: daemon_test.py --build BUILD_DIR
"""

import fcntl
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 23400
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
        (["-port=0"], "Invalid port for -port=<port>: '0' (use 1 to 65535)"),
        (["-rpcport=65536"], "Invalid port for -rpcport=<port>: '65536' (use 1 to 65535)"),
        # Read only up to the first non-digit, these would listen on 1, 22377 and 22378.
        (["-port=1e5"], "Invalid port for -port=<port>: '1e5' (use 1 to 65535)"),
        (["-port=22377x"], "Invalid port for -port=<port>: '22377x' (use 1 to 65535)"),
        (["-rpcport=22378.9"], "Invalid port for -rpcport=<port>: '22378.9' (use 1 to 65535)"),
        (["-bind=nonsense.invalid"], "Cannot resolve -bind address: 'nonsense.invalid'"),
        (["-bind=127.0.0.1:%d" % port, "-externalip=bad..address"],
         "Cannot resolve -externalip address: 'bad..address'"),
    ]
    for args, text in cases:
        # With a password: a start without one stops before any of these is read.
        rc, out, err = du.run(exe, du.base_args(datadir) + ["-rpcpassword=refused-start"] + args)
        check(rc == 1 and err == "Quillaret: " + text + "\n", "%s: status 1 and \"%s\" (got %r)" % (" ".join(args), text, err))


def first_start_checks(exe, root, blocks):
    datadir = os.path.join(root, "first")
    node = du.Node(exe, datadir, BASE_PORT, ["-loadblock=" + os.path.join(root, "missing.dat"),
                                             "-loadblock=" + MAIN_DAT])
    node.start()
    tip = blocks[-1].get_hash()
    check(node.height() == 64, "-loadblock of the fixture chain reaches height 64 (a missing file is skipped)")
    check(node.tip_after(blocks[-2].get_hash()) == tip, "the node's tip is the fixture's tip")
    for name in (".lock", "debug.log", "blkindex.dat", "blk0001.dat", "db.log", "database", "wallet.dat"):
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

    # The wallet's best-block record follows the chain, so only "-rescan" starts from the genesis block.
    check("Rescanning" not in node.read_log()[node.log_offset:], "a restart with the wallet at the tip rescans nothing")
    node.extra = ["-rescan"]
    node.start()
    check("Rescanning last 64 blocks (from block 0)...\n" in node.read_log()[node.log_offset:],
          "-rescan goes over the chain from the genesis block")
    check(node.stop() == 0, "and the node stops cleanly")

    # The debugging exits print to the log and end the start without a message and without error.
    for arg, pattern in (("-printblock=48a0372d", r"^CBlock\(hash=48a0372dc9aadf784cf5"),
                         ("-printblock=zzzz", r"^No blocks matching zzzz were found$"),
                         ("-printblocktree", r"^64 \(1,\d+\) 48a0372dc9aadf784cf5 ")):
        before = len(node.read_log())
        rc, out, err = du.run(exe, du.base_args(datadir) + ["-listen=0", arg])
        check(rc == 0 and err == "" and re.search(pattern, node.read_log()[before:], re.M) is not None,
              "%s prints and ends with status 0" % arg)


def patch_record_value(data, key, value_pattern, replace):
    """Changes the value of the wallet record with this key. On a Berkeley DB page a record's
    value item (2-byte length, type 1, the bytes) lies just below its key item, with at most three
    bytes of alignment between them; pages freed by splits may keep stale copies, which are
    changed too. None when the layout is not found."""
    key_item = re.escape(bytes([len(key) + 1, 0, 1, len(key)]) + key)
    item = re.compile(b"(..\x01)(" + value_pattern + b")(.{0,3}?)(" + key_item + b")", re.DOTALL)
    found = list(item.finditer(data))
    if not found:
        return None
    for m in reversed(found):
        data = data[:m.start(2)] + replace(m.group(2)) + data[m.end(2):]
    return data


def patch_minversion(data):
    """The "minversion" record (60000 in a new wallet) raised far beyond this client's version."""
    return patch_record_value(data, b"minversion", re.escape(bytes.fromhex("60ea0000")),
                              lambda v: bytes.fromhex("ffffff00"))


def patch_defaultkey(data):
    """The "defaultkey" record made unreadable: its length byte (33, a compressed key) becomes the
    marker of a 3-byte length, which runs far past the record."""
    return patch_record_value(data, b"defaultkey", b"\x21[\x02\x03].{32}", lambda v: b"\xfd" + v[1:])


def default_keys(node):
    """The public keys of the "defaultkey" records in the node's wallet file (stale copies on
    freed pages included, so a changed key shows as a second one)."""
    with open(os.path.join(node.netdir, "wallet.dat"), "rb") as f:
        data = f.read()
    item = re.compile(b"..\x01\x21([\x02\x03].{32}).{0,3}?" + re.escape(b"\x0b\x00\x01\x0adefaultkey"), re.DOTALL)
    return {m.group(1) for m in item.finditer(data)}


def wallet_failure_checks(exe, root):
    """A wallet that cannot be used ends the start before any thread that could write to it runs:
    the reason on standard error and in the log, status 1, the file as it was."""
    good = os.path.join(root, "wallet-good")
    node = du.Node(exe, good, BASE_PORT + 5)
    node.start()
    check(node.stop() == 0, "a first start makes a wallet")
    check("Performing wallet upgrade to 60000\n" in node.read_log(), "a new wallet is upgraded to version 60000")
    with open(os.path.join(node.netdir, "wallet.dat"), "rb") as f:
        wallet = f.read()

    # A ceiling below the wallet's version is collected and shown after "Done loading".
    datadir = os.path.join(root, "wallet-downgrade")
    shutil.copytree(good, datadir)
    rc, out, err = du.run(exe, du.Node(exe, datadir, BASE_PORT + 5, ["-upgradewallet=40000"]).args()[1:])
    with open(os.path.join(datadir, "testnet", "debug.log"), errors="replace") as f:
        log = f.read().split("Startup time:")[-1]
    check(rc == 1 and err == "Quillaret: Cannot downgrade wallet\n\n" and "Allowing wallet upgrade up to 40000\n" in log
          and log.index("Done loading") < log.index("Quillaret: Cannot downgrade wallet"),
          "-upgradewallet=40000 on a wallet of version 60000: \"Cannot downgrade wallet\" after Done loading, status 1")
    datadir = os.path.join(root, "wallet-no-upgrade")
    node = du.Node(exe, datadir, BASE_PORT + 5, ["-upgradewallet=0"])
    node.start()
    check(node.stop() == 0 and "wallet upgrade" not in node.read_log(), "-upgradewallet=0: a new wallet is not upgraded")

    cases = [
        ("unreadable", random.Random(7).randbytes(len(wallet)), "Error loading wallet.dat"),
        ("too new", patch_minversion(wallet), "Error loading wallet.dat: Wallet requires newer version of Quillaret"),
        ("corrupt", patch_defaultkey(wallet), "Error loading wallet.dat: Wallet corrupted"),
    ]
    for name, data, text in cases:
        if data is None:
            check(False, "the %s wallet could not be made from the file's bytes" % name)
            continue
        datadir = os.path.join(root, "wallet-" + name.replace(" ", "-"))
        shutil.copytree(good, datadir)
        path = os.path.join(datadir, "testnet", "wallet.dat")
        with open(path, "wb") as f:
            f.write(data)
        rc, out, err = du.run(exe, du.Node(exe, datadir, BASE_PORT + 5).args()[1:])
        with open(os.path.join(datadir, "testnet", "debug.log"), errors="replace") as f:
            log = f.read().split("Startup time:")[-1]
        with open(path, "rb") as f:
            unchanged = f.read() == data
        check(rc == 1 and err == "Quillaret: %s\n\n" % text, "%s wallet: status 1 and \"%s\" (got %r)" % (name, text, err))
        check("Done loading" not in log and "ThreadSocketHandler started" not in log and "Quillaret: " + text in log,
              "%s wallet: the start ends at the wallet, before the network, with the reason in the log" % name)
        check(log.endswith("Quillaret exited\n\n") and unchanged, "%s wallet: stopped through the shut-down, file untouched" % name)


def load_error_checks(exe, root):
    """A block index that cannot be read: the start ends there, before the wallet, the network
    and JSON-RPC start, shows the error and ends with status 1."""
    datadir = os.path.join(root, "broken-index")
    os.makedirs(os.path.join(datadir, "testnet"))
    with open(os.path.join(datadir, "testnet", "blkindex.dat"), "wb") as f:
        f.write(random.Random(5).randbytes(20000))
    rc, out, err = du.run(exe, du.Node(exe, datadir, BASE_PORT + 7).args()[1:])
    with open(os.path.join(datadir, "testnet", "debug.log"), errors="replace") as f:
        log = f.read()
    check(rc == 1 and err == "Quillaret: Error loading blkindex.dat\n", "a broken index: the error, status 1")
    started = [line for line in ("Loading wallet", "Done loading", "ThreadRPCServer started",
                                 "ThreadSocketHandler started", "ThreadMessageHandler started") if line in log]
    check("Quillaret: Error loading blkindex.dat" in log and not started and
          not os.path.exists(os.path.join(datadir, "testnet", "wallet.dat")),
          "and nothing after the index ran: no wallet, network or JSON-RPC (found %r)" % started)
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
    # A restart that waits only for the pid file to go must find the data directory free.
    deadline = time.monotonic() + 20
    while os.path.exists(pid_path) and time.monotonic() < deadline:
        time.sleep(0.002)
    with open(os.path.join(node.netdir, ".lock"), "rb") as lock:
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            free = True
        except OSError:
            free = False
    check(not os.path.exists(pid_path) and free, "once the pid file is gone, the data directory's lock is free")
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
    idle = du.Node(exe, os.path.join(root, "no-daemon"), BASE_PORT + 8)
    for words in (["stop"], ["help"], ["quillaret:somewhere", "help"]):
        rc, out, err = idle.cli(*words)
        check(rc == 87 and out == "" and err == "error: couldn't connect to server\n",
              "%s without a running daemon: status 87 and the client's error (got %d, %r)" % (" ".join(words), rc, err))
    rc, out, err = du.run(exe, ["-datadir=" + root, "help"])
    check(rc == 87 and "rpcpassword" in err, "the client without a password says what to set (status %d)" % rc)


def rpc_server_checks(exe, root, blocks):
    """The daemon always serves JSON-RPC; "stop" through the client ends it with status 0, and a
    node without a password, which cannot serve, ends with status 1 at once."""
    datadir = os.path.join(root, "served")
    node = du.Node(exe, datadir, BASE_PORT + 10, ["-server=0", "-loadblock=" + MAIN_DAT])
    node.start()
    rc, out, err = node.cli("help")
    check(rc == 0 and "help [command]" in out.split("\n"), "with -server=0 the daemon still answers JSON-RPC")
    start = time.monotonic()
    rc, out, err = node.cli("stop")
    check(rc == 0 and out == "Quillaret server has now stopped running!\n", "quillaretd stop: the node says it stops")
    try:
        status = node.proc.wait(timeout=30)
    except Exception:
        status = None
    seconds = time.monotonic() - start
    node.proc = None
    node.stderr.close()
    check(status == 0 and seconds < 10, "after stop the node ends with status 0 within seconds (%.2f s)" % seconds)
    log = node.read_log()
    check(log.endswith("Quillaret exited\n\n") and os.path.exists(os.path.join(node.netdir, "peers.dat")),
          "the stop ran the whole shut-down (peers.dat written)")
    keys_before = default_keys(node)
    check(len(keys_before) == 1, "the wallet holds one default key")

    node.extra = []
    node.start()
    restart_log = node.read_log()[node.log_offset:]
    check(node.height() == 64 and node.tip_after(blocks[-2].get_hash()) == blocks[-1].get_hash(),
          "a restart after stop finds the same tip")
    check("wallet upgrade" not in restart_log and "mapAddressBook.size() = 1\n" in restart_log
          and default_keys(node) == keys_before and "Invalid or missing peers.dat" not in restart_log,
          "and the same wallet (its default key) and peers file")

    # Two stops at once: one shut-down; the node ends once, with status 0.
    clients = [subprocess.Popen([exe] + du.base_args(datadir) + node.rpc_args() + ["stop"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE) for _ in range(2)]
    codes = [c.wait(timeout=60) for c in clients]
    for c in clients:
        c.stdout.close()
        c.stderr.close()
    status = node.proc.wait(timeout=30)
    node.proc = None
    node.stderr.close()
    log = node.read_log()[node.log_offset:]
    check(0 in codes and status == 0 and log.count("Quillaret exited\n") == 1,
          "two stops at once: one shut-down, status 0 (clients %s)" % codes)

    rc, out, err = du.run(exe, du.base_args(datadir) + ["-listen=0"])
    check(rc == 1 and "you must set a rpcpassword" in err and "\nrpcpassword=" in err,
          "without -rpcpassword the daemon prints its advice and ends with status 1 (got %d)" % rc)
    with open(node.log_path, errors="replace") as f:
        log = f.read()
    suggested = err.split("\nrpcpassword=")[-1].split("\n")[0]
    check(log.endswith("(a random password was suggested on the console)\n") and suggested not in log,
          "before anything starts, and the suggested password stays out of the log")


def chain_is_prefix(node, blocks):
    """The node's height and whether its chain is the file's first blocks up to that height."""
    height = node.height()
    if height == 0:
        return 0, True
    prev = blocks[height - 2].get_hash() if height >= 2 else blocks[0].hashPrevBlock
    return height, height <= len(blocks) and node.tip_after(prev) == blocks[height - 1].get_hash()


WALLET_LOADED = re.compile(r"^ wallet +\d+ms$", re.M)


def start_until_import(node):
    """Starts the node and returns once its wallet is loaded: the import comes next."""
    node.start(wait=False)
    while not WALLET_LOADED.search(node.read_log()[node.log_offset:]):
        if node.proc.poll() is not None:
            raise RuntimeError("quillaretd ended before the import")
        time.sleep(0.001)


def import_seconds(exe, root):
    """How long the import of the fixture chain takes on a fresh data directory on this machine."""
    node = du.Node(exe, os.path.join(root, "timing"), BASE_PORT + 4, ["-loadblock=" + MAIN_DAT])
    start_until_import(node)
    start = time.monotonic()
    while "Done loading\n" not in node.read_log()[node.log_offset:]:
        time.sleep(0.001)
    seconds = time.monotonic() - start
    node.stop()
    return seconds


def kill_during_wallet_writes_checks(exe, root):
    """kill -9 while a first start writes the new wallet (its key pool, default key and label):
    every restart loads the wallet, and it has its default key with its label afterwards."""
    rng = random.Random(99)
    node = du.Node(exe, os.path.join(root, "wallet-timing"), BASE_PORT + 6)
    node.start(wait=False)
    while "Loading wallet...\n" not in node.read_log():
        time.sleep(0.001)
    start = time.monotonic()
    while not WALLET_LOADED.search(node.read_log()):
        time.sleep(0.001)
    seconds = time.monotonic() - start
    node.stop()
    print("      a new wallet takes %.3f s to write" % seconds)
    for round_ in range(8):
        node = du.Node(exe, os.path.join(root, "wallet-kill%d" % round_), BASE_PORT + 6)
        node.start(wait=False)
        while "Loading wallet...\n" not in node.read_log():
            time.sleep(0.001)
        time.sleep(rng.uniform(0, seconds))
        node.kill()
        try:
            node.start()
        except RuntimeError as e:
            check(False, "restart %d after kill -9 during the wallet's writes comes up (%s)" % (round_, e))
            continue
        log = node.read_log()[node.log_offset:]
        check("Error loading wallet" not in log and "mapAddressBook.size() = 1\n" in log,
              "restart %d after kill -9 during the wallet's writes: the wallet loads, with its default address" % round_)
        check(node.stop() == 0, "restart %d stops cleanly" % round_)


def kill_during_import_checks(exe, root, blocks):
    rng = random.Random(20261226)
    seconds = import_seconds(exe, root)
    print("      the import takes %.3f s" % seconds)
    heights = []
    for round_ in range(12):
        datadir = os.path.join(root, "kill%d" % round_)
        node = du.Node(exe, datadir, BASE_PORT + 4, ["-loadblock=" + MAIN_DAT])
        start_until_import(node)
        time.sleep(rng.uniform(0, seconds))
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

    def body():
        usage_checks(exe, root)
        refused_start_checks(exe, root)
        client_checks(exe, root)
        first_start_checks(exe, root, blocks)
        rpc_server_checks(exe, root, blocks)
        load_error_checks(exe, root)
        wallet_failure_checks(exe, root)
        background_checks(exe, root)
        kill_during_import_checks(exe, root, blocks)
        kill_during_wallet_writes_checks(exe, root)

    return du.run_checks("daemon_test", body, du.all_nodes, root)

if __name__ == "__main__":
    sys.exit(main())
