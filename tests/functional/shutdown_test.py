"""Shut-down of a real quillaretd while a wallet helper thread works: a SIGTERM that comes while
the key-pool top-up walletpassphrase started is still making keys ends the process with status 0;
the top-up stops early, nothing is written to the wallet after the final flush, and the wallet
loads again afterwards with every key the top-up kept. The relock of a 1-second unlock ends such a
top-up the same way: the keys it made are kept, in the pool and in the file.

Run inside a private network namespace with only loopback up:
    scripts/isolated.sh python3 tests/functional/shutdown_test.py --build build
"""

import os
import signal
import sys
import time

import daemon_util as du
from daemon_util import check

BASE_PORT = 24300
PASS = "shut-down test pass phrase 7731"
# Far more keys than a top-up makes before the signal: unstopped, it would run for minutes.
BIG_POOL = 40000
# The relock run: so many that a whole second of making keys stays far from it.
RELOCK_POOL = 200000
ADDED = "keypool added key "


def wait_for_log(node, texts, timeout):
    """Whether one of the texts (a text or a tuple of them) appears in the log in time."""
    texts = (texts,) if isinstance(texts, str) else texts
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        log = node.read_log()[node.log_offset:]
        if any(text in log for text in texts):
            return True
        time.sleep(0.02)
    return False


def topup_checks(exe, root):
    node = du.Node(exe, os.path.join(root, "topup"), BASE_PORT)
    node.start()
    node.wait_rpc()
    _, error = node.rpc("encryptwallet", PASS)
    check(error is None, "encryptwallet succeeds (%r)" % (error,))
    try:
        rc = node.proc.wait(timeout=90)
    except Exception:
        rc = None
    check(rc == 0, "and the node stops by itself with status 0 (%r)" % rc)
    node.stop()

    node.extra = ["-keypool=%d" % BIG_POOL]
    node.start()
    node.wait_rpc()
    pool_before = node.call("getinfo")["keypoolsize"]
    check(node.rpc("walletpassphrase", PASS, 600) == (None, None), "walletpassphrase unlocks for 600 s")
    # The top-up writes its keys in one transaction and logs them once that commits, so the
    # signal is timed from the unlock: making this many keys takes seconds.
    time.sleep(0.3)
    started = time.monotonic()
    rc = node.stop(signal.SIGTERM, timeout=60)
    seconds = time.monotonic() - started
    check(rc == 0, "SIGTERM during the top-up ends the node with status 0 (%r, %.1f s)" % (rc, seconds))

    log = node.read_log()[node.log_offset:]
    added = log.count(ADDED)
    check(0 < added < BIG_POOL // 2, "the top-up stopped early (%d keys made)" % added)
    # The shut-down's flushes close wallet.dat only when no thread has it open; once it is closed,
    # nothing may add to it.
    closed = log.find("wallet.dat closed\n", log.rfind("Flush(false)\n"))
    check(closed >= 0, "the shut-down's flush closes wallet.dat (no thread still had it open)")
    check(closed >= 0 and ADDED not in log[closed:], "no key is added after wallet.dat was flushed")
    check("Quillaret exited\n" in log[closed:], "the shut-down ran to its end")

    # Every key the top-up made before the flush is in the pool after a restart.
    node.extra = []
    node.start()
    node.wait_rpc()
    pool_after = node.call("getinfo")["keypoolsize"]
    check(pool_after == pool_before + added,
          "after a restart the pool holds the %d keys it had and the %d the top-up made (%d)"
          % (pool_before, added, pool_after))
    relock_checks(node, pool_after)
    check(node.stop() == 0, "the restarted node stops cleanly")


def relock_checks(node, pool_before):
    """The running node's wallet is encrypted and locked, its pool holds pool_before keys."""
    check(node.stop() == 0, "the node stops before the relock run")
    node.extra = ["-keypool=%d" % RELOCK_POOL]
    node.start()
    node.wait_rpc()
    check(node.rpc("walletpassphrase", PASS, 1) == (None, None), "walletpassphrase unlocks for 1 s")
    # The keys are logged once the top-up has committed them; a top-up that fails logs why.
    ended = wait_for_log(node, (ADDED, "ThreadKeyPoolRefill() : "), 60)
    check(ended, "the top-up ends soon after the relock")
    pool_now = node.call("getinfo")["keypoolsize"]
    _, error = node.rpc("keypoolrefill")
    check(error is not None and error.get("code") == -13, "the wallet is locked again (%r)" % (error,))
    check(node.stop() == 0, "the node stops after the relock")
    # Counted once the stop has written the whole log out.
    added = node.read_log()[node.log_offset:].count(ADDED)
    check(0 < added < RELOCK_POOL // 2 and pool_now == pool_before + added,
          "the relock keeps the %d keys made before it in the pool (%d before, %d after)"
          % (added, pool_before, pool_now))

    node.extra = []
    node.start()
    node.wait_rpc()
    pool_after = node.call("getinfo")["keypoolsize"]
    check(pool_after == pool_before + added, "after a restart the pool still holds them (%d)" % pool_after)


def main():
    found = du.daemon_for_test("shutdown_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-shutdown-")

    def body():
        topup_checks(exe, root)

    return du.run_checks("shutdown_test", body, du.all_nodes, root)


if __name__ == "__main__":
    sys.exit(main())
