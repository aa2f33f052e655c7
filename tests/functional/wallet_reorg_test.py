#!/usr/bin/env python3
"""The wallet after a reorganisation, on a real quillaretd: the node imports the fixture chain
("-loadblock" of main.dat) and every fixture key, then, at its next start, the fork ("-loadblock" of
fork.dat), which replaces main's blocks 63 and 64. T_conf (main block 64) has its input spent by
the fork's block 63 and must stay out of the memory pool; T_back (main block 63) goes back into it.
After the switch and after a plain restart, the pool, getbalance, listunspent and a model of the
chain's unspent outputs worked out here from the fixture blocks all agree, and T_conf stays listed
with 0 confirmations.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: wallet_reorg_test.py --build BUILD_DIR
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
import quillaret_peer as qp  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 24400
T_BACK = "5a001996dec6b1a70f4e4a6cc49e30fe57fb4bd1b6ab4e62c0572e73fac72285"
T_CONF = "163fd9cc82ba8e54858457dcc29e0a6dc3d632db445f55519f611e8af8127c7a"
FORK_TIP = "6623e5426e5cc8ebce9e327a56797c1d79bd9690a6d9a16f26279e6259b728cd"
# A coinbase is shown as spendable from this depth on; smaller outputs are never listed.
DISPLAY_MATURITY = 50
MIN_INPUT = 10000
COIN = 100000000


def txid(tx):
    return qp.hash_to_hex(tx.get_hash())


def expected_unspent(chain, pool):
    """(txid, vout) -> value of what listunspent 0 must list: the chain's unspent outputs (every
    fixture output is the fixture keys', all of them imported) that are not immature coinbases,
    less what the pool's transactions spend, plus their outputs; and the part of it in the chain."""
    unspent = {}
    for height, block in enumerate(chain, 1):
        for tx in block.vtx:
            if not tx.is_coinbase():
                for txin in tx.vin:
                    unspent.pop((qp.hash_to_hex(txin.prevout.hash), txin.prevout.n), None)
            for n, out in enumerate(tx.vout):
                unspent[(txid(tx), n)] = (out.nValue, height, tx.is_coinbase())
    tip = len(chain)
    confirmed = {point: value for point, (value, height, coinbase) in unspent.items()
                 if value >= MIN_INPUT and (not coinbase or tip - height + 1 >= DISPLAY_MATURITY)}
    for tx in pool:
        for txin in tx.vin:
            confirmed.pop((qp.hash_to_hex(txin.prevout.hash), txin.prevout.n), None)
    listed = dict(confirmed)
    for tx in pool:
        for n, out in enumerate(tx.vout):
            if out.nValue >= MIN_INPUT:
                listed[(txid(tx), n)] = out.nValue
    return listed, confirmed


def agreement_checks(node, chain, pool, when):
    pool_hashes = sorted(txid(tx) for tx in pool)
    check(node.height() == len(chain), "%s: the node's tip is at height %d" % (when, len(chain)))
    check(sorted(node.call("getrawmempool")) == pool_hashes,
          "%s: the memory pool holds T_back alone (got %r)" % (when, node.call("getrawmempool")))

    listed, confirmed = expected_unspent(chain, pool)
    unspent0 = node.call("listunspent", 0)
    got = {(u["txid"], u["vout"]): round(u["amount"] * COIN) for u in unspent0}
    check(got == listed, "%s: listunspent 0 lists exactly the chain's and the pool's unspent outputs "
          "(extra %r, missing %r)" % (when, sorted(set(got) - set(listed)), sorted(set(listed) - set(got))))
    check(not any(u["txid"] == T_CONF for u in unspent0), "%s: no output of T_conf is offered" % when)

    balance = round(node.call("getbalance") * COIN)
    unspent1 = sum(round(u["amount"] * COIN) for u in node.call("listunspent", 1))
    check(balance == sum(confirmed.values()) == unspent1,
          "%s: getbalance %d, the sum of listunspent %d and the chain %d agree" %
          (when, balance, unspent1, sum(confirmed.values())))
    # The unconfirmed part of the wallet is what the pool holds for it, and nothing else.
    total0 = sum(got.values())
    check(total0 - balance == sum(v for (h, _), v in listed.items() if h in pool_hashes),
          "%s: listunspent 0 adds the pool's outputs alone to the balance" % when)

    tx = node.call("gettransaction", T_CONF)
    check(tx.get("confirmations") == 0, "%s: T_conf stays listed, with 0 confirmations" % when)


def main():
    found = du.daemon_for_test("wallet_reorg_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-walletreorg-")
    node = du.Node(exe, os.path.join(root, "a"), BASE_PORT, ["-loadblock=" + os.path.join(du.CHAIN, "main.dat")])
    main_blocks = du.fixture_blocks("main.dat")
    fork_blocks = du.fixture_blocks("fork.dat")
    chain = main_blocks[:62] + fork_blocks
    pool = [tx for tx in main_blocks[62].vtx if txid(tx) == T_BACK]

    def body():
        node.start()
        node.wait_rpc()
        check(node.height() == 64, "the node imported main's 64 blocks")
        for name, (address, secret) in du.fixture_keys().items():
            result, error = node.rpc("importprivkey", secret, name, timeout=120)
            check(error is None, "the wallet imports the key of %s" % name)
        check(node.call("gettransaction", T_CONF).get("confirmations", 0) > 0, "T_conf is confirmed on main")
        check(node.stop() == 0, "the node stops")

        node.extra = ["-loadblock=" + os.path.join(du.CHAIN, "fork.dat")]
        node.start()
        node.wait_rpc()
        check(node.call("getblockhash", 65) == FORK_TIP, "the fork's import made its tip the best block")
        agreement_checks(node, chain, pool, "after the switch")
        check(node.stop() == 0, "the node stops after the switch")

        node.extra = []
        node.start()
        node.wait_rpc()
        agreement_checks(node, chain, pool, "after a restart")
        check(node.stop() == 0, "the node stops after the restart")

    return du.run_checks("wallet_reorg_test", body, [node], root)


if __name__ == "__main__":
    sys.exit(main())
