#!/usr/bin/env python3
"""Raw transactions between two real quillaretd nodes on loopback.

Node A imports the fixture chain ("-loadblock") and the fixture keys (importprivkey); node B
connects to A and takes the chain from it. On A, for each signature hash type, a transaction
spending one of listunspent's outputs is built with createrawtransaction, signed with
signrawtransaction from the previous output and the key given by the caller, checked by
decoderawtransaction against our own reading of its bytes (quillaret_peer.py), and sent with
sendrawtransaction; B must then hold it in its pool byte for byte (getrawtransaction on B, and
getrawmempool where the node has it). Calls go through Python's http.client; a few also go
through the command-line client, whose exit status is the error code.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: rawtx_test.py --build BUILD_DIR
"""

import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
import quillaret_peer as qp  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 23700
HASH_TYPES = (("ALL", 0x01), ("NONE", 0x02), ("SINGLE", 0x03),
              ("ALL|ANYONECANPAY", 0x81), ("NONE|ANYONECANPAY", 0x82), ("SINGLE|ANYONECANPAY", 0x83))
FEE = 1000000  # base units, as the fixture's own transactions pay


def fixture_keys():
    """address -> base-58 secret of every fixture key."""
    return dict(du.fixture_keys().values())


def units(amount):
    return int(round(amount * 100000000))


def coins(n):
    return n / 100000000.0


def wait_rpc(node, timeout=60):
    deadline = time.monotonic() + timeout
    while True:
        try:
            node.rpc("help")
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def first_push(script):
    """The data of the script's first push operation."""
    op = script[0]
    if 1 <= op <= 75:
        return script[1:1 + op]
    if op == 76:
        return script[2:2 + script[1]]
    raise ValueError("not a short push")


def parse_tx(hex_text):
    r = qp.ByteReader(bytes.fromhex(hex_text))
    tx = qp.Transaction.parse(r)
    r.expect_end("transaction")
    return tx


def decoded_agrees(decoded, tx, raw):
    """Whether decoderawtransaction's form says what our own reading of the bytes says."""
    if decoded["txid"] != qp.hash_to_hex(qp.sha256d(raw)) or decoded["version"] != tx.nVersion:
        return False
    if decoded["locktime"] != tx.nLockTime or len(decoded["vin"]) != len(tx.vin) or len(decoded["vout"]) != len(tx.vout):
        return False
    for din, tin in zip(decoded["vin"], tx.vin):
        if (din["txid"], din["vout"], din["sequence"]) != (qp.hash_to_hex(tin.prevout.hash), tin.prevout.n, tin.nSequence):
            return False
        if din["scriptSig"]["hex"] != tin.scriptSig.hex():
            return False
    for n, (dout, tout) in enumerate(zip(decoded["vout"], tx.vout)):
        if dout["n"] != n or units(dout["value"]) != tout.nValue or dout["scriptPubKey"]["hex"] != tout.scriptPubKey.hex():
            return False
    return True


def wait_in_pool(node, txid, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result, error = node.rpc("getrawtransaction", txid)
        if error is None:
            return result
        time.sleep(0.5)
    return None


def raw_checks(a, b, keys):
    unspent = a.call("listunspent")
    check(len(unspent) >= len(HASH_TYPES), "A lists %d unspent fixture outputs" % len(unspent))
    check(all(list(u) == ["txid", "vout", "scriptPubKey", "amount", "confirmations"] for u in unspent),
          "listunspent: txid, vout, scriptPubKey, amount, confirmations in that order")
    addresses = sorted(keys)
    sent = []
    for (name, value), coin in zip(HASH_TYPES, unspent):
        script = coin["scriptPubKey"]
        prev = a.call("getrawtransaction", coin["txid"], 1)
        out = prev["vout"][coin["vout"]]["scriptPubKey"]
        check(out["hex"] == script, "%s: listunspent's script is the chain's" % name)
        secret = keys[out["addresses"][0]]
        total = units(coin["amount"])
        outputs = {addresses[1]: coins(total // 2), addresses[2]: coins(total - total // 2 - FEE)}
        unsigned = a.call("createrawtransaction", [{"txid": coin["txid"], "vout": coin["vout"]}], outputs)
        utx = parse_tx(unsigned)
        check(utx.nVersion == 2 and utx.strTxComment == b"" and utx.vin[0].scriptSig == b"" and
              utx.vin[0].nSequence == 0xffffffff, "%s: unsigned, version 2, empty comment, final input" % name)
        prevtxs = [{"txid": coin["txid"], "vout": coin["vout"], "scriptPubKey": script}]
        signed = a.call("signrawtransaction", unsigned, prevtxs, [secret], name)
        check(list(signed) == ["hex", "complete"] and signed["complete"] is True, "%s: signed completely" % name)
        raw = bytes.fromhex(signed["hex"])
        stx = parse_tx(signed["hex"])
        sig = first_push(stx.vin[0].scriptSig)
        check(sig[-1] == value, "%s: the signature ends with hash type 0x%02x" % (name, value))
        check(stx.vout == utx.vout and stx.nLockTime == utx.nLockTime, "%s: only the signature script changed" % name)
        check(decoded_agrees(a.call("decoderawtransaction", signed["hex"]), stx, raw),
              "%s: decoderawtransaction agrees with the bytes" % name)
        txid, error = a.rpc("sendrawtransaction", signed["hex"])
        check(error is None and txid == qp.hash_to_hex(qp.sha256d(raw)), "%s: A accepts it (%s)" % (name, error))
        sent.append((name, txid, signed["hex"]))

    for name, txid, hex_text in sent:
        got = wait_in_pool(b, txid)
        check(got == hex_text, "%s: B holds the transaction byte for byte" % name)
        verbose = b.call("getrawtransaction", txid, 1)
        check("blockhash" not in verbose and verbose["hex"] == hex_text, "%s: in B's pool, not in a block" % name)
    pool, error = b.rpc("getrawmempool")
    if error is None:
        check(set(t for _, t, _ in sent) <= set(pool), "B's getrawmempool lists every one")
    else:
        print("      getrawmempool: %s (not built here)" % error["message"])

    # Refusals, with their codes and HTTP answers.
    spent_in_block = a.call("getrawtransaction", "256005677f7e9c6d4bcccb6068675545bd57ce6050b9f7a364ff84d6cfebbdcd")
    _, error = a.rpc("sendrawtransaction", spent_in_block)
    check(error == {"code": -5, "message": "transaction already in block "
                    "a466d63c45d79d19e07af7fb1acb6791bc0c639f942e6b56b5a5f4781b5e78b4"},
          "a block's transaction is refused with -5")
    _, error = a.rpc("decoderawtransaction", "0200")
    check(error == {"code": -22, "message": "TX decode failed"}, "short hex: -22 TX decode failed")
    _, error = a.rpc("signrawtransaction", sent[0][2], [], ["not a key"])
    check(error == {"code": -5, "message": "Invalid private key"}, "a bad key: -5")
    _, error = a.rpc("getrawtransaction", "11" * 32)
    check(error == {"code": -5, "message": "No information available about transaction"}, "unknown txid: -5")
    return sent


def cli_checks(a, keys):
    unspent = a.call("listunspent", 1)
    coin = unspent[-1]
    address = sorted(keys)[3]
    inputs = json.dumps([{"txid": coin["txid"], "vout": coin["vout"]}])
    outputs = json.dumps({address: coins(units(coin["amount"]) - FEE)})
    rc, out, err = a.cli("createrawtransaction", inputs, outputs)
    unsigned = out.strip()
    check(rc == 0 and unsigned == a.call("createrawtransaction", json.loads(inputs), json.loads(outputs)),
          "the command-line client's createrawtransaction gives http.client's hex")
    rc, out, err = a.cli("signrawtransaction", unsigned)
    signed = json.loads(out) if rc == 0 else {}
    check(signed.get("complete") is True, "the command-line client signs with the wallet's own keys")
    rc, out, err = a.cli("decoderawtransaction", signed.get("hex", ""))
    check(rc == 0 and json.loads(out)["vin"][0]["txid"] == coin["txid"], "the command-line client decodes it")
    rc, out, err = a.cli("decoderawtransaction", "zz")
    check(rc == 22 and err.startswith("error: ") and json.loads(err[7:]) == {"code": -22, "message": "TX decode failed"},
          "the command-line client exits 22 on TX decode failed")
    rc, out, err = a.cli("listunspent", "1", "x")
    check(rc != 0, "the command-line client refuses a maxconf that is no number")


def main():
    found = du.daemon_for_test("rawtx_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-rawtx-")
    a = du.Node(exe, os.path.join(root, "a"), BASE_PORT, ["-loadblock=" + os.path.join(du.CHAIN, "main.dat")])
    b = du.Node(exe, os.path.join(root, "b"), BASE_PORT + 1, ["-connect=127.0.0.1:%d" % BASE_PORT])
    nodes = [a, b]
    keys = fixture_keys()

    def body():
        a.start()
        wait_rpc(a)
        check(a.height() == 64, "A imported the fixture chain")
        for address, secret in sorted(keys.items()):
            result, error = a.rpc("importprivkey", secret, "fixture", timeout=120)
            check(error is None, "A imports the key of %s" % address)
        b.start()
        wait_rpc(b)
        check(b.wait_height(64, 180), "B reaches height 64 from A")
        raw_checks(a, b, keys)
        cli_checks(a, keys)
        for name, node in (("A", a), ("B", b)):
            check(node.stop() == 0, "%s stops cleanly" % name)

    return du.run_checks("rawtx_test", body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
