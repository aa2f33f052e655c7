#!/usr/bin/env python3
"""The wallet's keys on disk, against real quillaretd processes whose data directory is a small
tmpfs of its own (mounted in a private mount namespace, so nothing shows outside the test).

Plain keys: after encryptwallet and the stop it brings, no file of the data directory (the
database log included) holds the raw secret of a key the wallet had before, nor after a restart.
A full disk (0 bytes free): encryptwallet answers what happened, the node stops as after any
encryption, and once the wallet is found encrypted no raw secret is left; the wallet's flush
thread flushes again once there is room; SIGTERM ends the node with status 0 and what could be
written is kept. An encryption that stops the node says why in debug.log and on stderr. A payment
whose commit the full disk refuses gets sendtoaddress's own error and is nowhere: not in the
memory pool, in listtransactions or in the balance, neither before nor after a restart; the
other commands answer their own errors, and all of it works again once there is room.

Run as root inside a private network namespace with only loopback (scripts/test-all.sh does so);
skipped (exit 0) where no mount namespace or tmpfs can be made.
Usage: wallet_disk_test.py --build BUILD_DIR
"""

import errno
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
import quillaret_peer as qp  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 24300
NAMESPACE_VAR = "QUILLARET_DISK_TEST_NAMESPACE"
TMPFS_SIZE = "64m"  # the start wants 50 MiB free
PASSPHRASE = "disk test pass phrase"
DONE = "wallet encrypted; Quillaret server stopping, restart to run with encrypted wallet"
MAIN_DAT = os.path.join(du.CHAIN, "main.dat")
STOPPING = "the wallet file keeps its unencrypted keys, stopping"

def fixture_secrets():
    """name -> (address, base-58 secret, raw 32-byte secret) of the fixture keys."""
    secrets = {}
    with open(os.path.join(du.CHAIN, "keys.txt")) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "key":
                secrets[words[1]] = (words[4], words[5], bytes.fromhex(words[2]))
    return secrets


SECRETS = fixture_secrets()


def raw_secret(wif):
    """The 32-byte scalar of a base-58 secret (version byte, scalar, optional compression flag)."""
    return qp.base58check_decode(wif)[1:33]


def files_holding(netdir, secrets):
    """name -> relative paths of the files under netdir that hold the raw secret."""
    found = {name: [] for name in secrets}
    for folder, _, names in os.walk(netdir):
        for file_name in names:
            path = os.path.join(folder, file_name)
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            for name, secret in secrets.items():
                if secret in data:
                    found[name].append(os.path.relpath(path, netdir))
    return {name: paths for name, paths in found.items() if paths}


class Disk:
    """A tmpfs mounted on a node's data directory, with a filler that takes its last byte."""

    def __init__(self, netdir):
        self.netdir = netdir
        self.filler = os.path.join(netdir, "filler")
        os.makedirs(netdir, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % TMPFS_SIZE, "tmpfs", netdir],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def fill(self):
        fd = os.open(self.filler, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
        try:
            for chunk in (1 << 20, 4096, 1):
                block = bytes(chunk)
                while True:
                    try:
                        os.write(fd, block)
                    except OSError as e:
                        if e.errno != errno.ENOSPC:
                            raise
                        break
        finally:
            os.close(fd)
        st = os.statvfs(self.netdir)
        return st.f_bavail * st.f_frsize

    def shrink(self, nbytes):
        """Gives nbytes of the filler back."""
        if nbytes:
            os.truncate(self.filler, os.path.getsize(self.filler) - nbytes)

    def free(self):
        os.remove(self.filler)

    def unmount(self):
        subprocess.run(["umount", "-l", self.netdir], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def node_on_tmpfs(exe, root, name, port, disks):
    node = du.Node(exe, os.path.join(root, name), port, ["-keypool=3"])
    disks.append(Disk(node.netdir))
    return node, disks[-1]


def wait_exit(node, timeout=60):
    """The exit status of a node that ends by itself (None when it does not, then stopped)."""
    try:
        rc = node.proc.wait(timeout=timeout)
    except Exception:
        rc = None
    node.stop()
    return rc


def is_encrypted(node):
    return "unlocked_until" in node.call("getinfo")


def keys_intact(node, names, encrypted):
    """Every fixture key of names is in the wallet with its own secret."""
    if encrypted:
        node.call("walletpassphrase", PASSPHRASE, 30)
    dumped = {name: node.rpc("dumpprivkey", SECRETS[name][0])[0] for name in names}
    if encrypted:
        node.call("walletlock")
    return all(dumped[name] == SECRETS[name][1] for name in names)


def plain_key_checks(exe, root, disks):
    node, _ = node_on_tmpfs(exe, root, "plain", BASE_PORT, disks)
    node.start()
    node.wait_rpc()
    names = ("miner", "alice", "bob", "carol", "dave")
    for name in names:
        node.call("importprivkey", SECRETS[name][1], name)
    secrets = {name: SECRETS[name][2] for name in names}
    default_address = node.call("getaddressesbyaccount", "")[0]
    secrets["default key"] = raw_secret(node.call("dumpprivkey", default_address))
    secrets["pool key"] = raw_secret(node.call("dumpprivkey", node.call("getnewaddress")))

    before = files_holding(node.netdir, secrets)
    check(sorted(before) == sorted(secrets), "before encryption the scan finds every raw secret on disk (%s)" % before)

    result, error = node.rpc("encryptwallet", PASSPHRASE)
    check(error is None and result == DONE, "encryptwallet answers that the server stops (%r %r)" % (result, error))
    check(wait_exit(node) == 0, "and the node ends by itself with status 0")
    after = files_holding(node.netdir, secrets)
    check(not after, "after the stop no file of the data directory holds a raw secret (%s)" % after)

    node.start()
    node.wait_rpc()
    check(is_encrypted(node), "the restarted wallet is encrypted")
    check(keys_intact(node, names, True), "and unlocks to every imported key")
    after = files_holding(node.netdir, secrets)
    check(not after, "after the restart no file holds a raw secret (%s)" % after)
    node.stop()


def full_disk_encryption_checks(exe, root, disks, room, port):
    """encryptwallet with room bytes left: 0, or enough for the transaction but not for the
    retirement of the log file."""
    node, disk = node_on_tmpfs(exe, root, "encrypt-room%d" % room, port, disks)
    what = "%d bytes free" % room
    node.start()
    node.wait_rpc()
    names = ("alice", "bob", "carol", "dave")
    for name in names:
        node.call("importprivkey", SECRETS[name][1], name)
    secrets = {name: SECRETS[name][2] for name in names}

    check(disk.fill() == 0, "%s: the filler leaves 0 bytes free" % what)
    disk.shrink(room)
    try:
        result, error = node.rpc("encryptwallet", PASSPHRASE)
    except (OSError, ValueError) as e:  # a node that ends at once answers nothing
        result, error = None, {"dropped": str(e)}
    said_encrypted = error is None and isinstance(result, str) and result.startswith("wallet encrypted")
    said_refused = error == {"code": -16, "message": "Error: Failed to encrypt the wallet."}
    check(said_encrypted or said_refused or "dropped" in (error or {}),
          "%s: encryptwallet answers success, -16 or nothing (%r %r)" % (what, result, error))
    if said_encrypted:
        check(wait_exit(node) == 0, what + ": after the encryption the node ends by itself with status 0")
    elif said_refused:
        check(node.stop() == 0, what + ": a refused encryption leaves the node running")
    else:
        check(wait_exit(node) == 1, what + ": a node that gave no answer ended with status 1")
        stopped = [line for line in node.read_log().splitlines() if STOPPING in line]
        check(stopped, what + ": and its debug.log says why (%r)" % node.read_log()[-300:])
        with open(os.path.join(node.datadir, "stderr.txt"), errors="replace") as f:
            err = f.read()
        check(STOPPING in err, what + ": and so does its stderr (%r)" % err[-300:])
    disk.free()

    node.start()
    node.wait_rpc()
    encrypted = is_encrypted(node)
    check(encrypted == said_encrypted, "%s: the wallet found at the restart is encrypted as the answer said (%r)" % (what, encrypted))
    check(keys_intact(node, names, encrypted), what + ": and holds every imported key")
    left = files_holding(node.netdir, secrets) if encrypted else {}
    check(not left, "%s: an encrypted wallet leaves no raw secret in any file once there is room (%s)" % (what, left))
    node.stop()


def full_disk_flush_and_stop_checks(exe, root, disks):
    node, disk = node_on_tmpfs(exe, root, "full-stop", BASE_PORT + 3, disks)
    node.start()
    node.wait_rpc()
    node.call("importprivkey", SECRETS["bob"][1], "bob")
    time.sleep(2.6)  # the flush of the import, so that what follows is all the disk refuses

    check(disk.fill() == 0, "the filler leaves 0 bytes free")
    for _ in range(3):
        node.rpc("getnewaddress", "while full")
    time.sleep(3.0)  # the flush thread's first try, which the disk refuses
    disk.free()
    mark = len(node.read_log())
    kept = node.call("getnewaddress", "after room returned")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and "Flushed wallet.dat" not in node.read_log()[mark:]:
        time.sleep(0.2)
    flushed = "Flushed wallet.dat" in node.read_log()[mark:]
    check(flushed, "once there is room again the flush thread flushes the wallet")

    check(disk.fill() == 0, "the filler takes the room again")
    node.rpc("getnewaddress", "full again")
    rc = node.stop()
    check(rc == 0, "SIGTERM on a full disk ends the node with status 0 (%r)" % rc)
    disk.free()

    node.start()
    node.wait_rpc()
    check(node.call("validateaddress", kept).get("ismine") is True,
          "after the restart the wallet holds the address made once there was room")
    check(keys_intact(node, ("bob",), False), "and the key imported before the disk filled")
    node.stop()


def snapshot(node):
    """What a refused payment must leave as it was."""
    return {"balance": node.call("getbalance"), "pool": sorted(node.call("getrawmempool")),
            "listed": sorted(tx["txid"] for tx in node.call("listtransactions", "*", 1000) if "txid" in tx),
            "unspent": len(node.call("listunspent", 0))}


def refused_payment_checks(exe, root, disks):
    node = du.Node(exe, os.path.join(root, "refused"), BASE_PORT + 4, ["-keypool=3", "-loadblock=" + MAIN_DAT])
    disks.append(Disk(node.netdir))
    disk = disks[-1]
    node.start()
    node.wait_rpc()
    check(node.wait_height(64), "the node holds the fixture chain")
    node.call("importprivkey", SECRETS["miner"][1], "mining")
    bob = SECRETS["bob"][0]
    check(node.call("getbalance") > 10, "the import found the fixture coins")
    node.call("keypoolrefill")  # the payment's change key then needs no write before its commit

    check(disk.fill() == 0, "the filler leaves 0 bytes free")
    # The last page of the log file may still take a commit or two: moves use it up, until the
    # disk refuses one (each answers success or its own error, never the library's text).
    refused = None
    for _ in range(50):
        result, error = node.rpc("move", "mining", "savings", 0.001)
        if error is not None:
            refused = error
            break
    check(refused == {"code": -20, "message": "database error"}, "move's refused commit answers -20 (%r)" % refused)
    moved = node.call("getbalance", "savings")
    before = snapshot(node)

    result, error = node.rpc("sendtoaddress", bob, 1.5)
    check(error is not None and error.get("code") == -4 and "rejected" in error.get("message", ""),
          "sendtoaddress on a full disk answers its own error (%r %r)" % (result, error))
    after = snapshot(node)
    check(after == before, "and the payment is neither pooled, listed nor counted")

    own = {"getnewaddress": {-4: "Error writing to wallet file"}, "setaccount": {-4: "Error writing to wallet file"},
           "keypoolrefill": {-4: "Error refreshing keypool."}}
    for method, params in (("getnewaddress", ("while full",)), ("setaccount", (bob, "bob")), ("keypoolrefill", ())):
        result, error = node.rpc(method, *params)
        check(error is None or own[method].get(error.get("code")) == error.get("message"),
              "%s on a full disk answers success or its own error (%r)" % (method, error))
    check(node.call("getbalance", "savings") == moved, "and the refused move counts in no account")

    disk.free()
    check(snapshot(node) == before, "with room again nothing of the refused payment shows")
    check(node.call("getbalance", "savings") == moved, "nor of the refused move")
    sent = node.call("sendtoaddress", bob, 1.5)
    check(sorted(node.call("getrawmempool")) == sorted(before["pool"] + [sent]), "and the same payment goes through")
    check(node.stop() == 0, "the node stops with status 0")
    node.start()
    node.wait_rpc()
    listed = [tx["txid"] for tx in node.call("listtransactions", "*", 1000)
              if tx["category"] == "send" and tx["confirmations"] == 0]
    check(listed == [sent], "after a restart the wallet holds that payment alone (%r)" % listed)
    node.stop()


def main():
    found = du.daemon_for_test("wallet_disk_test")
    if found is None:
        return 0
    exe, build = found
    if os.environ.get(NAMESPACE_VAR) != "1":
        # The mounts live in a mount namespace of their own; the network namespace stays.
        if subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            print("wallet_disk_test: SKIPPED: no private mount namespace can be made here")
            return 0
        return subprocess.call(["unshare", "-m", "--propagation", "private", sys.executable,
                                os.path.abspath(__file__)] + sys.argv[1:],
                               env=dict(os.environ, **{NAMESPACE_VAR: "1"}))

    root = du.scratch_root(build, "wallet-disk-")
    probe = os.path.join(root, "probe")
    os.makedirs(probe)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", probe],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        print("wallet_disk_test: SKIPPED: no tmpfs can be mounted here")
        os.rmdir(probe)
        return 0
    subprocess.run(["umount", probe])
    os.rmdir(probe)
    disks = []

    def body():
        plain_key_checks(exe, root, disks)
        for at, room in enumerate((0, 256 * 1024)):
            full_disk_encryption_checks(exe, root, disks, room, BASE_PORT + 1 + at)
        full_disk_flush_and_stop_checks(exe, root, disks)
        refused_payment_checks(exe, root, disks)

    try:
        return du.run_checks("wallet_disk_test", body, du.all_nodes, root)
    finally:
        for disk in disks:
            if du.failures:
                # The tmpfs goes with the namespace: what the nodes left is copied beside it.
                shutil.copytree(disk.netdir, disk.netdir + "-kept", dirs_exist_ok=True)
            disk.unmount()
        if not du.failures:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
