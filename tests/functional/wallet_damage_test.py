"""A damaged wallet.dat at start-up, against real quillaretd processes.

The fixture wallet holds the keys of the fixture chain (tests/data/chain). Cut to every whole
number of database pages below its size and to odd sizes, or with a byte of its first page
flipped, the file never crashes or hangs the start: the node either refuses it with status 1 and
"Error loading wallet.dat" or, where the flip touched nothing the database reads, runs. A wallet
left by a kill -9 in the middle of its writes still loads. A transaction record with one flipped
bit in an output amount is left out, the user is warned in getinfo's "errors", and the rescan
gives back what the chain holds: balance, unspent outputs and chain agree again.

Run inside a private network namespace with only loopback up:
    scripts/isolated.sh python3 tests/functional/wallet_damage_test.py --build build
"""

import os
import random
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
import quillaret_peer as qp  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 24600
# A start on a damaged file ends at once; this bound only tells a hang from a slow machine.
START_BOUND = 60
REFUSED = "Error loading wallet.dat"


def page_size(wallet):
    """The database's page size, from its first (meta) page."""
    return struct.unpack_from("<I", wallet, 20)[0]


def start_outcome(node):
    """Starts the node and waits for the end of its start: "refused" (status 1 with the error),
    "running" (it finished loading and answers), or what went wrong instead."""
    node.start(wait=False)
    deadline = time.monotonic() + START_BOUND
    while time.monotonic() < deadline:
        rc = node.proc.poll()
        if rc is not None:
            node.stop()
            with open(os.path.join(node.datadir, "stderr.txt"), errors="replace") as f:
                text = f.read()
            if rc == 1 and REFUSED in text:
                return "refused"
            return "ended with status %d" % rc
        if "Done loading\n" in node.read_log()[node.log_offset:]:
            try:
                node.wait_rpc()
                node.call("getinfo")
            except (OSError, RuntimeError) as e:
                return "loaded but does not answer: %s" % e
            rc = node.stop()
            return "running" if rc == 0 else "stopped with status %r" % rc
        time.sleep(0.02)
    node.stop(timeout=5)
    return "hung"


def damaged_start(exe, root, name, wallet):
    node = du.Node(exe, os.path.join(root, name), BASE_PORT + 1)
    os.makedirs(node.netdir, exist_ok=True)
    with open(os.path.join(node.netdir, "wallet.dat"), "wb") as f:
        f.write(wallet)
    outcome = start_outcome(node)
    shutil.rmtree(node.datadir, ignore_errors=True)
    return outcome


def make_fixture(exe, root):
    """A node with the fixture chain and the fixture keys; a kill -9 while it writes new keys, and
    a clean stop after. Returns the node (stopped)."""
    node = du.Node(exe, os.path.join(root, "fixture"), BASE_PORT,
                   extra=["-loadblock=" + os.path.join(du.CHAIN, "main.dat")])
    node.start()
    node.wait_rpc()
    for name, (_, wif) in du.fixture_keys().items():
        node.call("importprivkey", wif, name)
    node.extra = []
    for _ in range(5):
        node.call("getnewaddress")
    node.kill()
    # The database's own recovery completes the file at the next start: it is no damage.
    outcome = start_outcome(node)
    check(outcome == "running", "a wallet left by kill -9 in the middle of its writes loads (%s)" % outcome)
    return node


def cut_and_flip_checks(exe, root, wallet):
    size = len(wallet)
    page = page_size(wallet)
    check(size % page == 0 and size // page > 3, "the fixture wallet is %d pages of %d bytes" % (size // page, page))
    cuts = list(range(0, size, page)) + [1, 100, page - 1, page + 1, 3 * page + 7, size - 1]
    bad = []
    for cut in cuts:
        outcome = damaged_start(exe, root, "cut-%d" % cut, wallet[:cut])
        if outcome != "refused":
            bad.append("%d: %s" % (cut, outcome))
    check(not bad, "wallet.dat cut to %d sizes is refused with status 1, never a crash or hang %s"
          % (len(cuts), bad))

    # Every header field of the first page, then bytes further in, at a fixed seed.
    offsets = list(range(0, 96, 4)) + sorted(random.Random(33).sample(range(96, page), 8))
    outcomes = {}
    bad = []
    for offset in offsets:
        damaged = bytearray(wallet)
        damaged[offset] ^= 0xFF
        outcome = damaged_start(exe, root, "flip-%d" % offset, bytes(damaged))
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        if outcome not in ("refused", "running"):
            bad.append("%d: %s" % (offset, outcome))
    check(not bad, "a flipped byte in the first page is refused or harmless, never a crash or hang "
          "%s %s" % (outcomes, bad))


def unspent_sum(node):
    return round(sum(u["amount"] for u in node.call("listunspent", 0)), 8)


def find_tx_record(node, wallet):
    """(offset of the first output amount's bytes in the file, amount, txid) of an unspent
    output of the wallet whose transaction the file holds once (a spending payment carries copies
    of the transactions it spends)."""
    for u in node.call("listunspent"):
        raw = bytes.fromhex(node.call("getrawtransaction", u["txid"]))
        at = wallet.find(raw)
        if at < 0 or wallet.find(raw, at + 1) >= 0:
            continue
        tx = qp.Transaction.parse(qp.ByteReader(raw))
        head = struct.pack("<i", tx.nVersion) + qp.pack_vector(tx.vin) + qp.pack_compact_size(len(tx.vout))
        offset = at + len(head) + sum(len(o.serialize()) for o in tx.vout[:u["vout"]])
        return offset, u["amount"], u["txid"]
    return None


def tx_record_checks(node):
    node.start()
    node.wait_rpc()
    balance = node.call("getbalance")
    check(balance > 0 and unspent_sum(node) == balance, "the fixture wallet holds %.8f" % balance)
    check(node.stop() == 0, "the fixture node stops cleanly")
    path = os.path.join(node.netdir, "wallet.dat")
    with open(path, "rb") as f:
        wallet = bytearray(f.read())

    node.start()
    node.wait_rpc()
    found = find_tx_record(node, wallet)
    node.stop()
    if not check(found is not None, "an unspent output's transaction record is found in wallet.dat"):
        return
    offset, amount, txid = found
    wallet[offset + 3] ^= 0x10  # about 2.7 coins off the amount
    with open(path, "wb") as f:
        f.write(wallet)

    node.start()
    node.wait_rpc()
    log = node.read_log()[node.log_offset:]
    check("Error in wallet.dat, hash mismatch\n" in log, "the damaged record is logged")
    check("Rescanning last 64 blocks (from block 0)" in log, "the chain is rescanned from its first block")
    errors = node.call("getinfo")["errors"]
    check("damaged" in errors, "getinfo's errors warn of the damaged record (%r)" % errors)
    got = node.call("getbalance")
    check(got == balance and unspent_sum(node) == balance,
          "getbalance %.8f and listunspent %.8f give back the %.8f the chain holds"
          % (got, unspent_sum(node), balance))
    amounts = [u["amount"] for u in node.call("listunspent") if u["txid"] == txid]
    check(amount in amounts, "the damaged output is listed with its true amount %.8f (%s)" % (amount, amounts))
    check(node.stop() == 0, "the node stops cleanly")

    # The rescan wrote the record anew: the next start finds nothing damaged.
    node.start()
    node.wait_rpc()
    log = node.read_log()[node.log_offset:]
    check("hash mismatch" not in log and node.call("getinfo")["errors"] == ""
          and node.call("getbalance") == balance, "the next start finds the record sound")
    node.stop()


def main():
    found = du.daemon_for_test("wallet_damage_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-walletdamage-")

    def body():
        node = make_fixture(exe, root)
        with open(os.path.join(node.netdir, "wallet.dat"), "rb") as f:
            wallet = f.read()
        cut_and_flip_checks(exe, root, wallet)
        tx_record_checks(node)

    return du.run_checks("wallet_damage_test", body, du.all_nodes, root)


if __name__ == "__main__":
    sys.exit(main())
