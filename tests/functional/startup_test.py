#!/usr/bin/env python3
"""Starts that cannot go ahead, against real quillaretd processes: they must stop before they
create anything, and say why once, in words that help.

Without an rpcpassword: status 1 before the wallet or any thread exists, the advice printed once
(also with -printtoconsole and with -daemon), its suggested lines work when copied into the
configuration file as they stand, and the suggested password never reaches debug.log.
On a full disk (a tmpfs of its own in a private mount namespace; skipped where none can be
made): the start says that the disk is full.

Run inside a private network namespace with only loopback up.
Usage: startup_test.py --build BUILD_DIR
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from daemon_util import check  # noqa: E402
from wallet_disk_test import Disk  # noqa: E402

BASE_PORT = 24500
NAMESPACE_VAR = "QUILLARET_STARTUP_TEST_NAMESPACE"
ADVICE = "you must set a rpcpassword in the configuration file"
SUGGESTED = re.compile(r"^rpcuser=quillaretrpc\nrpcpassword=([1-9A-HJ-NP-Za-km-z]{40,44})$", re.M)
STARTED = ("Loading wallet", "Done loading", "ThreadRPCServer started", "ThreadSocketHandler started",
           "ThreadMessageHandler started")


def read(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def missing_password_checks(exe, root):
    for name, extra in (("plain", []), ("console", ["-printtoconsole"]), ("background", ["-daemon"])):
        datadir = os.path.join(root, "no-password-" + name)
        os.makedirs(datadir)
        netdir = os.path.join(datadir, "testnet")
        rc, out, err = du.run(exe, du.base_args(datadir) + ["-listen=0"] + extra, timeout=30)
        both = out + err
        match = SUGGESTED.search(err)
        check(rc == 1 and both.count(ADVICE) == 1 and match is not None
              and "printed on the console only" not in both,
              "%s: status 1, the advice printed once with a password to copy (got %d, %r)" % (name, rc, both))
        log = read(os.path.join(netdir, "debug.log"))
        started = [line for line in STARTED if line in log]
        check(not os.path.exists(os.path.join(netdir, "wallet.dat")) and not started,
              "%s: no wallet.dat and nothing started (found %r)" % (name, started))
        if match is not None:
            check(match.group(1) not in log and match.group(1) not in out if name != "console"
                  else match.group(1) not in log,
                  "%s: the suggested password stays out of the log" % name)
        if name == "plain":
            check(ADVICE in log, "plain: the log says what was wrong, without the password")

    # The lines as printed, copied into the configuration file, are a working set-up.
    datadir = os.path.join(root, "no-password-plain")
    rc, out, err = du.run(exe, du.base_args(datadir) + ["-listen=0"], timeout=30)
    match = SUGGESTED.search(err)
    if match is None:
        check(False, "a second start prints the suggested lines again")
        return
    with open(os.path.join(datadir, "quillaret.conf"), "w") as f:
        f.write(match.group(0) + "\n")
    node = du.Node(exe, datadir, BASE_PORT)
    node.rpc_args = lambda: ["-rpcport=%d" % node.rpcport]
    node.start()
    node.wait_rpc()
    rc, out, err = node.cli("getblockcount")
    check(rc == 0 and out == "0\n", "with the copied lines the node starts and answers its client (%r)" % err)
    check(node.stop() == 0, "and stops cleanly")


def full_disk_checks(exe, root):
    if os.environ.get(NAMESPACE_VAR) != "1":
        print("startup_test: full disk SKIPPED: no private mount namespace")
        return
    datadir = os.path.join(root, "full-disk")
    netdir = os.path.join(datadir, "testnet")
    try:
        disk = Disk(netdir)
    except subprocess.CalledProcessError:
        print("startup_test: full disk SKIPPED: no tmpfs can be mounted here")
        return
    try:
        # The log is there before the disk fills: what the start says must reach it.
        with open(os.path.join(netdir, "debug.log"), "w") as f:
            f.write("\n" * 4096)
        disk.fill()
        node = du.Node(exe, datadir, BASE_PORT + 1)
        rc, out, err = du.run(exe, node.args()[1:], timeout=60)
        check(rc == 1 and err == "Quillaret: Error: the disk holding %s is full. Free some space and start "
              "Quillaret again.\n" % netdir,
              "a start on a full disk ends with status 1 and says the disk is full (got %d, %r)" % (rc, err))
    finally:
        disk.unmount()


def main():
    found = du.daemon_for_test("startup_test")
    if found is None:
        return 0
    exe, build = found
    if os.environ.get(NAMESPACE_VAR) is None:
        # The tmpfs lives in a mount namespace of its own; the network namespace stays.
        if subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
            return subprocess.call(["unshare", "-m", "--propagation", "private", sys.executable,
                                    os.path.abspath(__file__)] + sys.argv[1:],
                                   env=dict(os.environ, **{NAMESPACE_VAR: "1"}))
        os.environ[NAMESPACE_VAR] = "0"
    root = du.scratch_root(build, "quillaret-startup-")

    def body():
        missing_password_checks(exe, root)
        full_disk_checks(exe, root)

    return du.run_checks("startup_test", body, du.all_nodes, root)


if __name__ == "__main__":
    sys.exit(main())
