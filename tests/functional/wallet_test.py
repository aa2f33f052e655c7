#!/usr/bin/env python3
"""The wallet over JSON-RPC on real quillaretd nodes, every call made through Python's http.client
and through the command-line client.

Encryption: messages signed before and after, checked by verifymessage and by the test peer's own
signature check; the refusals of a wallet in the wrong state; encryptwallet stops the node, which
restarts locked; walletpassphrase for 2 s and the relock; walletpassphrasechange; backupwallet
refused inside the data directory; no pass phrase or key in the log.
Two nodes on loopback: A imports fixture keys (each import rescans) and pays B with sendtoaddress,
sendfrom and sendmany, with comments; B sees the payments unconfirmed; the balances, received
amounts, accounts and moves agree with the ledger arithmetic; the sending refusals; A then mines a
block (setgenerate, 4 threads) that confirms every payment on both nodes.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: wallet_test.py --build BUILD_DIR
"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
import quillaret_peer as qp  # noqa: E402
from daemon_util import check  # noqa: E402

BASE_PORT = 23800
MAIN_DAT = os.path.join(du.CHAIN, "main.dat")
HEX64 = re.compile(r"^[0-9a-f]{64}$")
ANY = object()


KEYS = du.fixture_keys()


def call(node, via, method, *params):
    """(result, error) of one call through "http" (http.client) or "cli" (the command-line
    client, whose exit status must be the error code's absolute value, 0 on success)."""
    if via == "http":
        return node.rpc(method, *params)
    result, error, rc = node.cli_rpc(method, *params)
    expected_rc = abs(error["code"]) & 0xff if error is not None and "code" in error else 0
    if rc != expected_rc or (error is not None and "code" not in error):
        check(False, "%s through the client: exit status %d, error %r" % (method, rc, error))
    return result, error


def expect(node, method, params, result=ANY, error=None, vias=("http", "cli"), what=None):
    """Runs the call through each way and checks the outcome: the error object (code, message)
    exactly, or the result (ANY: any success; a type: a value of that JSON type; a compiled
    pattern: a matching text; else equal). Returns the last result."""
    got = None
    for via in vias:
        value, err = call(node, via, method, *params)
        label = "%s %s through %s" % (method, what or _short(params), via)
        if error is not None:
            check(err == {"code": error[0], "message": error[1]}, "%s fails with %d %r (got %r)" %
                  (label, error[0], error[1][:60], err))
        elif err is not None:
            check(False, "%s: unexpected error %r" % (label, err))
        elif result is ANY:
            check(True, "%s answers" % label)
        elif isinstance(result, type):
            check(isinstance(value, result) and not (result is int and isinstance(value, bool)),
                  "%s gives a %s" % (label, result.__name__))
        elif isinstance(result, re.Pattern):
            check(isinstance(value, str) and result.match(value) is not None, "%s gives %r" % (label, value))
        elif isinstance(result, float):
            # Amounts travel as 8-decimal texts: a sum made here may differ in the last bit.
            check(isinstance(value, float) and abs(value - result) < 5e-9, "%s gives %r (got %r)" %
                  (label, result, value))
        else:
            check(value == result, "%s gives %r (got %r)" % (label, result, value))
        got = value
    return got


def _short(params):
    text = " ".join(str(p) for p in params)
    return text if len(text) < 70 else text[:67] + "..."


def wait_until(fn, timeout=30.0, step=0.2):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if fn():
            return True
        time.sleep(step)
    return fn()


def state_error(command):
    return (-15, "Error: running with an unencrypted wallet, but %s was called." % command)


LOCKED = (-13, "Error: Please enter the wallet passphrase with walletpassphrase first.")
WRONG = (-14, "Error: The wallet passphrase entered was incorrect.")
ENCRYPT_HELP = "encryptwallet <passphrase>\nEncrypts the wallet with <passphrase>."
UNLOCK_HELP = "walletpassphrase <passphrase> <timeout>\nStores the wallet decryption key in memory for <timeout> seconds."
PASS1 = "first functional pass phrase 5123"
PASS2 = "second functional pass phrase 8842"


def signed_checks(node, address, message, what):
    """Signs through both ways (the deterministic signatures must agree) and verifies through
    both ways and the peer's own check."""
    sigs = [call(node, via, "signmessage", address, message) for via in ("http", "cli")]
    check(sigs[0][1] is None and sigs[0] == sigs[1], "%s: signmessage through both ways gives one signature" % what)
    sig = sigs[0][0]
    if not isinstance(sig, str):
        return
    expect(node, "verifymessage", [address, sig, message], True, what=what)
    expect(node, "verifymessage", [address, sig, message + "!"], False, what=what + ", another message")
    check(qp.verify_signed_message(address, sig, message.encode()),
          "%s: the peer's own check recovers the key of %s" % (what, address))


def start(*nodes):
    for node in nodes:
        node.start()
        node.wait_rpc()


def encryption_checks(exe, root):
    node = du.Node(exe, os.path.join(root, "enc"), BASE_PORT, ["-keypool=5"])
    start(node)
    dave, carol = KEYS["dave"], KEYS["carol"]
    expect(node, "importprivkey", [dave[1], "dave"], None, vias=("cli",))
    expect(node, "importprivkey", [carol[1]], None, vias=("http",))
    signed_checks(node, dave[0], "before encryption", "compressed key, plain wallet")

    for command, params in (("walletlock", []), ("walletpassphrase", ["x", 1]),
                            ("walletpassphrasechange", ["x", "y"])):
        expect(node, command, params, error=state_error(command))
    expect(node, "encryptwallet", [""], error=(-1, ENCRYPT_HELP))
    expect(node, "encryptwallet", ["pass\u0000word"], error=(-1, ENCRYPT_HELP), vias=("http",),
           what="with a NUL inside")
    expect(node, "help", ["walletlock"], "help: unknown command: walletlock")

    backup = os.path.join(root, "enc-backup.dat")
    failed = (-4, "Error: Wallet backup failed!")
    expect(node, "backupwallet", [node.netdir], error=failed, what="into the data directory")
    expect(node, "backupwallet", [os.path.join(node.netdir, "copy.dat")], error=failed,
           what="to a file in the data directory")
    check(not os.path.exists(os.path.join(node.netdir, "copy.dat")), "nothing was written into the data directory")
    expect(node, "backupwallet", [backup], None, vias=("cli",), what="outside")
    check(os.path.getsize(backup) > 0, "the backup outside the data directory is written")

    result, error = call(node, "cli", "encryptwallet", PASS1)
    check(error is None and result == "wallet encrypted; Quillaret server stopping, restart to run with encrypted "
          "wallet", "encryptwallet answers that the server stops (%r %r)" % (result, error))
    try:
        rc = node.proc.wait(timeout=90)
    except Exception:
        rc = None
    check(rc == 0, "and the node ends by itself with exit status 0 (%r)" % rc)
    node.stop()

    start(node)
    info = expect(node, "getinfo", [], dict, vias=("http",))
    check(isinstance(info, dict) and isinstance(info.get("unlocked_until"), int) and info["unlocked_until"] == 0,
          "after the restart getinfo shows unlocked_until 0")
    expect(node, "signmessage", [dave[0], "locked"], error=LOCKED)
    expect(node, "keypoolrefill", [], error=LOCKED)
    expect(node, "encryptwallet", [PASS2],
           error=(-15, "Error: running with an encrypted wallet, but encryptwallet was called."))
    expect(node, "help", ["encryptwallet"], "help: unknown command: encryptwallet")
    expect(node, "walletpassphrase", ["not the pass phrase", 2], error=WRONG)
    expect(node, "walletpassphrase", [PASS1, "2"], error=(-1, "value is type str, expected int"), vias=("http",),
           what="with a text time-out")
    expect(node, "walletpassphrase", [PASS1 + "\u0000tail", 2], error=(-1, UNLOCK_HELP), vias=("http",),
           what="whose head is the pass phrase")
    expect(node, "signmessage", [dave[0], "still locked"], error=LOCKED)

    started = time.monotonic()
    expect(node, "walletpassphrase", [PASS1, 2], None, vias=("cli",))
    signed_checks(node, carol[0], "while unlocked", "uncompressed key, unlocked wallet")
    info, _ = node.rpc("getinfo")
    check(info["unlocked_until"] > time.time() - 5, "getinfo shows the unlock deadline %r" % info["unlocked_until"])
    expect(node, "walletpassphrase", [PASS1, 2], error=(-17, "Error: Wallet is already unlocked."))
    relocked = wait_until(lambda: node.rpc("signmessage", dave[0], "x")[1] == {"code": LOCKED[0],
                                                                              "message": LOCKED[1]}, timeout=20)
    elapsed = time.monotonic() - started
    check(relocked and elapsed >= 1.5, "the wallet locks itself again after its 2 s (%.1f s)" % elapsed)
    check(node.rpc("getinfo")[0]["unlocked_until"] == 0, "and getinfo shows no deadline")

    expect(node, "walletpassphrasechange", ["wrong old", PASS2], error=WRONG)
    expect(node, "walletpassphrasechange", [PASS1, PASS2], None, vias=("cli",))
    expect(node, "walletpassphrase", [PASS1, 60], error=WRONG, what="with the old pass phrase")
    expect(node, "walletpassphrase", [PASS2, 60], None, vias=("http",), what="with the new pass phrase")
    expect(node, "keypoolrefill", [], None)
    signed_checks(node, dave[0], "after the change", "compressed key, new pass phrase")
    expect(node, "walletlock", [], None, vias=("http",))
    expect(node, "walletlock", [], None, vias=("cli",), what="again")
    expect(node, "signmessage", [dave[0], "locked again"], error=LOCKED)

    log = node.read_log()
    check(all(secret not in log for secret in (PASS1, PASS2, dave[1], carol[1], "pass phrase")),
          "no pass phrase or private key reached debug.log")
    node.stop()


def amounts(node, method, *params):
    value, error = node.rpc(method, *params)
    return value if error is None else None


MAIN_TIP = "48a0372dc9aadf784cf56de3b78e2289a7e7d309cd555dd3bd20cc4be9e1e763"
COMMENTS = {"to": "tx comment one", "from": "tx comment two", "many": "tx comment three"}


def shape(value):
    """Member names in order with their JSON types, as a text (as the unit tests write it)."""
    names = {dict: "obj", list: "array", str: "str", bool: "bool", int: "int", float: "real", type(None): "null"}
    if isinstance(value, dict):
        return "{" + ",".join("%s:%s" % (k, shape(v)) for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ",".join(shape(v) for v in value) + "]"
    return names[type(value)]


def listing_checks(a, b, sent):
    """The payments as both sides list them, unconfirmed: the payer's comments stay in its own
    wallet, the transaction comment travels with the transaction."""
    tx = expect(a, "gettransaction", [sent["to"]], dict)
    check(shape(tx) == "{amount:real,fee:real,confirmations:int,txid:str,time:int,tx-comment:str,comment:str,"
          "to:str,details:[{account:str,address:str,category:str,amount:real,fee:real}]}",
          "gettransaction on the payer: %s" % shape(tx))
    check(tx["amount"] == -1.5 and tx["confirmations"] == 0 and tx["tx-comment"] == COMMENTS["to"] and
          tx["comment"] == "first payment" and tx["to"] == "B's bob" and
          tx["details"][0]["address"] == KEYS["bob"][0] and tx["details"][0]["category"] == "send",
          "and its amount, comments and send entry")
    tx = expect(b, "gettransaction", [sent["to"]], dict)
    check(shape(tx) == "{amount:real,confirmations:int,txid:str,time:int,tx-comment:str,"
          "details:[{account:str,address:str,category:str,amount:real}]}",
          "gettransaction on the payee: %s" % shape(tx))
    check(tx["amount"] == 1.5 and tx["tx-comment"] == COMMENTS["to"] and tx["details"][0]["account"] == "bob" and
          tx["details"][0]["category"] == "receive", "the payee has the transaction comment and no wallet comments")

    entries = [e for e in expect(b, "listtransactions", ["*", 10000], list) if e.get("txid") in sent.values()]
    got = sorted((e["account"], e["amount"], e["tx-comment"], e["confirmations"]) for e in entries)
    want = sorted([("bob", 1.5, COMMENTS["to"], 0), ("bob", 0.75, COMMENTS["from"], 0),
                   ("bob", 0.5, COMMENTS["many"], 0), ("carol", 0.25, COMMENTS["many"], 0)])
    check(got == want and all(e["category"] == "receive" for e in entries),
          "listtransactions on B: the four unconfirmed receipts %r" % got)
    since = expect(b, "listsinceblock", [MAIN_TIP], dict)
    check(shape(since).startswith("{transactions:[") and since["lastblock"] == MAIN_TIP and
          sorted((e["account"], e["amount"]) for e in since["transactions"]) == sorted(w[:2] for w in want),
          "listsinceblock of the tip on B lists just those receipts")
    sends = [e for e in expect(a, "listtransactions", ["*", 10000], list) if e.get("txid") in sent.values()]
    check(sorted((e["account"], e["amount"]) for e in sends) ==
          sorted([("", -1.5), ("alice", -0.75), ("mining", -0.5), ("mining", -0.25)]) and
          all(e["category"] == "send" for e in sends), "listtransactions on A: the four send entries")


MINER_THREADS = 4


def confirmation_checks(a, b, sent, fresh, received0):
    """A mines a block on its own; it confirms every payment on both nodes."""
    expect(a, "setgenerate", [True, MINER_THREADS], None, vias=("cli",))
    started = time.monotonic()
    mined = wait_until(lambda: amounts(a, "getblockcount") >= 65 and amounts(b, "getblockcount") >= 65,
                       timeout=900, step=0.5)
    expect(a, "setgenerate", [False], None, vias=("http",))
    check(mined, "A mines block 65 and B takes it (%.0f s on %d threads)" % (time.monotonic() - started,
                                                                            MINER_THREADS))
    if not mined:
        return
    hash65 = amounts(b, "getblockhash", 65)
    tx = expect(b, "gettransaction", [sent["to"]], dict)
    check(tx["confirmations"] >= 1 and tx["blockhash"] == hash65 and isinstance(tx["blockindex"], int),
          "the payment is in block 65 on B: %s" % shape(tx))
    bob, carol = KEYS["bob"][0], KEYS["carol"][0]
    check(wait_until(lambda: amounts(a, "getconnectioncount") == 1), "A and B are connected")
    forms_checks(a, b)
    expect(b, "getreceivedbyaddress", [bob, 1], received0[bob] + 2.75, what="at depth 1, confirmed")
    expect(b, "getreceivedbyaddress", [carol, 1], received0[carol] + 0.25, what="at depth 1, confirmed")
    expect(b, "getreceivedbyaddress", [fresh, 1], 0.125, what="at depth 1, confirmed")
    since = expect(b, "listsinceblock", [MAIN_TIP], dict)
    check(since["lastblock"] == amounts(b, "getblockhash", amounts(b, "getblockcount")) and
          sorted((e["account"], e["amount"]) for e in since["transactions"]) ==
          sorted([("bob", 1.5), ("bob", 0.75), ("bob", 0.5), ("carol", 0.25), ("payments", 0.125)]) and
          all(e["confirmations"] >= 1 for e in since["transactions"]),
          "listsinceblock of the old tip on B: the five receipts, now confirmed")
    if amounts(b, "getblockcount") == 65:
        check(amounts(b, "listsinceblock", hash65)["transactions"] == [], "and nothing since block 65")
    listed = expect(a, "listtransactions", ["*", 10000], list)
    sends = [e for e in listed if e.get("txid") in sent.values()]
    check(len(sends) == 4 and all(e["confirmations"] >= 1 and e["blockhash"] == hash65 for e in sends),
          "A lists its four send entries as confirmed in block 65")
    check(any(e["category"] in ("immature", "generate") and e.get("blockhash") == hash65 for e in listed),
          "and the coinbase of the block it mined")
    accounts = amounts(a, "listaccounts", 1)
    check(abs(sum(accounts.values()) - amounts(a, "getbalance", "*", 1)) < 1e-8,
          "listaccounts at depth 1 sums to getbalance * 1")


def forms_checks(a, b):
    """The node, key and address commands' results (member names, order and JSON types) and
    their refusals, each through both ways, on two connected nodes that hold the fixture keys."""
    peers = expect(a, "getpeerinfo", [], list)
    check(len(peers) == 1 and shape(peers[0]) == "{addr:str,services:str,lastsend:int,lastrecv:int,conntime:int,"
          "version:int,subver:str,inbound:bool,releasetime:int,startingheight:int,banscore:int}",
          "getpeerinfo describes the one peer %r" % [shape(p) for p in peers])
    expect(a, "getconnectioncount", [], 1)
    info = expect(a, "getinfo", [], dict)
    check(shape(info) == "{version:int,protocolversion:int,walletversion:int,balance:real,blocks:int,"
          "connections:int,proxy:str,difficulty:real,testnet:bool,keypoololdest:int,keypoolsize:int,"
          "paytxfee:real,mininput:real,errors:str}", "getinfo's members %s" % shape(info))

    alice, secret = KEYS["alice"]
    expect(a, "dumpprivkey", [alice], secret)
    expect(a, "dumpprivkey", [KEYS["bob"][0]], error=(-4, "Private key for address %s is not known" % KEYS["bob"][0]))
    expect(a, "dumpprivkey", ["nonsense"], error=(-5, "Invalid Quillaret address"))
    expect(a, "importprivkey", ["nonsense"], error=(-5, "Invalid private key"))

    mine = expect(a, "validateaddress", [alice], dict)
    check(shape(mine) == "{isvalid:bool,address:str,ismine:bool,isscript:bool,pubkey:str,iscompressed:bool,"
          "account:str}" and mine["ismine"] and mine["account"] == "alice", "validateaddress of an own key %r" % mine)
    theirs = expect(a, "validateaddress", [KEYS["bob"][0]], dict)
    check(shape(theirs) == "{isvalid:bool,address:str,ismine:bool}" and not theirs["ismine"],
          "validateaddress of another's key %r" % theirs)
    expect(a, "validateaddress", ["nonsense"], {"isvalid": False})

    joint = expect(a, "addmultisigaddress", [2, [alice, KEYS["miner"][0]], "joint"],
                   re.compile(r"^2[1-9A-HJ-NP-Za-km-z]{25,34}$"), vias=("http",))
    expect(a, "addmultisigaddress", [2, [alice, KEYS["miner"][0]], "joint"], joint, vias=("cli",),
           what="again, the same address")
    script = expect(a, "validateaddress", [joint], dict)
    check(shape(script) == "{isvalid:bool,address:str,ismine:bool,isscript:bool,script:str,addresses:[str,str],"
          "sigsrequired:int,account:str}" and script["script"] == "multisig" and script["sigsrequired"] == 2,
          "validateaddress of the multisignature address %r" % script)
    expect(a, "addmultisigaddress", [3, [alice, KEYS["miner"][0]]],
           error=(-1, "not enough keys supplied (got 2 keys, but need at least 3 to redeem)"))
    expect(a, "getaddressesbyaccount", ["joint"], [joint])

    current = expect(b, "getaccountaddress", ["shop"], re.compile(r"^[mn][1-9A-HJ-NP-Za-km-z]{25,34}$"),
                     vias=("http",))
    expect(b, "getaccountaddress", ["shop"], current, vias=("cli",), what="again, unpaid: the same address")
    expect(b, "getaddressesbyaccount", ["shop"], [current])
    expect(b, "setaccount", [KEYS["carol"][0], "shop"], None)
    expect(b, "getaccount", [KEYS["carol"][0]], "shop")
    check(sorted(expect(b, "getaddressesbyaccount", ["shop"], list)) == sorted([current, KEYS["carol"][0]]),
          "getaddressesbyaccount lists both addresses of the account")
    expect(b, "setaccount", [KEYS["carol"][0], "carol"], None, what="back to its own account")
    expect(b, "setaccount", ["nonsense", "shop"], error=(-5, "Invalid Quillaret address"))
    expect(b, "getaccountaddress", ["*"], error=(-11, "Invalid account name"))


def two_node_checks(exe, root):
    a = du.Node(exe, os.path.join(root, "a"), BASE_PORT + 1, ["-loadblock=" + MAIN_DAT, "-keypool=5"])
    b = du.Node(exe, os.path.join(root, "b"), BASE_PORT + 2,
                ["-loadblock=" + MAIN_DAT, "-keypool=5", "-connect=127.0.0.1:%d" % (BASE_PORT + 1)])
    start(a, b)
    check(a.wait_height(64) and b.wait_height(64), "both nodes hold the fixture chain")

    expect(a, "importprivkey", [KEYS["miner"][1], "mining"], None, vias=("cli",))
    expect(a, "importprivkey", [KEYS["alice"][1], "alice"], None, vias=("http",))
    expect(b, "importprivkey", [KEYS["bob"][1], "bob"], None, vias=("cli",))
    expect(b, "importprivkey", [KEYS["carol"][1], "carol"], None, vias=("http",))
    bob, carol = KEYS["bob"][0], KEYS["carol"][0]

    balance0 = expect(a, "getbalance", [], float)
    alice0 = expect(a, "getbalance", ["alice"], float)
    check(balance0 > 10 and alice0 > 1, "the imports found the fixture payments (%r, alice %r)" % (balance0, alice0))
    accounts0 = amounts(a, "listaccounts", 0)
    received0 = {addr: amounts(b, "getreceivedbyaddress", addr, 0) for addr in (bob, carol)}
    confirmed0 = {addr: amounts(b, "getreceivedbyaddress", addr, 1) for addr in (bob, carol)}

    # Refusals, none of which builds or writes anything.
    expect(a, "sendtoaddress", ["nonsense", 1], error=(-5, "Invalid Quillaret address"))
    expect(a, "sendtoaddress", [bob, 0], error=(-3, "Invalid amount"))
    expect(a, "sendtoaddress", [bob, balance0 + 1], error=(-4, "Insufficient funds"))
    expect(a, "sendfrom", ["alice", bob, alice0 + 1], error=(-6, "Account has insufficient funds"))
    expect(a, "sendfrom", ["*", bob, 1], error=(-11, "Invalid account name"))
    expect(a, "sendmany", ["mining", {bob: 1, "nonsense": 1}], error=(-5, "Invalid Quillaret address:nonsense"))
    expect(a, "sendmany", ["mining", {bob: 1, carol: 1000000000, KEYS["dave"][0]: 1000000000}],
           error=(-3, "Invalid amount"), what="whose amounts sum beyond the money range")
    expect(a, "settxfee", [-1], error=(-3, "Invalid amount"))
    expect(a, "setmininput", [1430000001], error=(-3, "Invalid amount"))
    # The values in force stay the defaults: no fee of one's own, the usual smallest input.
    expect(a, "settxfee", [0], True)
    expect(a, "setmininput", [0.0001], True)
    info, _ = a.rpc("getinfo")
    check(info["paytxfee"] == 0.0 and info["mininput"] == 0.0001, "getinfo shows the settings")
    expect(a, "move", ["mining", "*", 1], error=(-11, "Invalid account name"))
    expect(a, "move", ["mining", "savings", 1, "1"], error=(-1, "value is type str, expected int"), vias=("http",))
    # The client reads an object parameter as JSON text; a repeated name stays repeated.
    expect(a, "sendmany", ["mining", '{"%s":1,"%s":2}' % (bob, bob)],
           error=(-8, "Invalid parameter, duplicated address: " + bob), vias=("cli",))
    check(amounts(a, "getbalance") == balance0, "the refusals left the balance as it was")

    sent = {}
    sent["to"] = expect(a, "sendtoaddress", [bob, 1.5, "first payment", "B's bob", "tx comment one"], HEX64,
                        vias=("cli",))
    sent["from"] = expect(a, "sendfrom", ["alice", bob, 0.75, 1, "from alice", "B's bob", "tx comment two"], HEX64,
                          vias=("http",))
    sent["many"] = expect(a, "sendmany", ["mining", {bob: 0.5, carol: 0.25}, 1, "to both", "tx comment three"],
                          HEX64, vias=("cli",))
    check(len(set(sent.values())) == 3, "three distinct transactions")

    arrived = wait_until(lambda: amounts(b, "getreceivedbyaddress", bob, 0) is not None and
                         abs(amounts(b, "getreceivedbyaddress", bob, 0) - received0[bob] - 2.75) < 1e-9 and
                         abs(amounts(b, "getreceivedbyaddress", carol, 0) - received0[carol] - 0.25) < 1e-9)
    check(arrived, "B sees 2.75 for bob and 0.25 for carol unconfirmed")
    for addr in (bob, carol):
        expect(b, "getreceivedbyaddress", [addr, 1], confirmed0[addr], what="at depth 1, unchanged")
    expect(b, "getreceivedbyaccount", ["bob", 0], amounts(b, "getreceivedbyaddress", bob, 0))

    listing_checks(a, b, sent)

    balance1 = amounts(a, "getbalance")
    fees = balance0 - balance1 - 3.0
    check(-1e-9 < fees < 0.03, "A's balance fell by what it sent and the fees (%.8f)" % fees)
    accounts1 = amounts(a, "listaccounts", 0)
    check(set(accounts1) >= {"", "alice", "mining"}, "listaccounts names the accounts %r" % sorted(accounts1))
    spent = {"": 1.5, "alice": 0.75, "mining": 0.75}
    for name, amount in spent.items():
        delta = accounts0.get(name, 0) - accounts1.get(name, 0)
        check(amount - 1e-9 < delta < amount + 0.01, "account %r paid %.2f and its fee (%.8f)" % (name, amount, delta))
    total_delta = sum(accounts0.values()) - sum(accounts1.values())
    check(abs(total_delta - (balance0 - balance1)) < 1e-8, "the accounts together paid what the wallet did")
    expect(a, "getbalance", ["*", 0], float)

    expect(a, "move", ["mining", "savings", 1, 0, "put aside"], True, vias=("cli",))
    expect(a, "move", ["savings", "holiday", 0.25], True, vias=("http",))
    accounts2 = amounts(a, "listaccounts", 0)
    check(abs(accounts2["savings"] - 0.75) < 1e-9 and abs(accounts2["holiday"] - 0.25) < 1e-9 and
          abs(accounts1["mining"] - accounts2["mining"] - 1) < 1e-9, "the moves show in listaccounts")
    expect(a, "getbalance", ["savings"], 0.75)
    moves = [e for e in expect(a, "listtransactions", ["*", 10000], list) if e["category"] == "move"]
    check(sorted((e["account"], e["amount"], e["otheraccount"]) for e in moves) ==
          sorted([("mining", -1.0, "savings"), ("savings", 1.0, "mining"), ("savings", -0.25, "holiday"),
                  ("holiday", 0.25, "savings")]) and all(shape(e) == "{account:str,category:str,time:int,"
                                                         "amount:real,otheraccount:str,comment:str}" for e in moves),
          "listtransactions shows both entries of each move")
    check(abs(sum(accounts2.values()) - sum(accounts1.values())) < 1e-8, "and leave the wallet's total as it was")
    expect(a, "sendfrom", ["holiday", carol, 0.5], error=(-6, "Account has insufficient funds"))

    # A new receiving address of B's, paid into its account.
    fresh = expect(b, "getnewaddress", ["payments"], re.compile(r"^[mn][1-9A-HJ-NP-Za-km-z]{25,34}$"),
                   vias=("http",))
    expect(b, "getaccount", [fresh], "payments")
    expect(a, "sendtoaddress", [fresh, 0.125, "to a new address"], HEX64, vias=("http",))
    check(wait_until(lambda: amounts(b, "getreceivedbyaccount", "payments", 0) == 0.125),
          "B's new account receives 0.125 unconfirmed")
    expect(b, "getreceivedbyaddress", [fresh, 1], 0.0, what="at depth 1")
    rows = [r for r in expect(b, "listreceivedbyaddress", [0], list) if r["address"] == fresh]
    check(len(rows) == 1 and shape(rows[0]) == "{address:str,account:str,amount:real,confirmations:int}" and
          rows[0]["account"] == "payments" and rows[0]["amount"] == 0.125 and rows[0]["confirmations"] == 0,
          "listreceivedbyaddress shows the new address %r" % rows)
    check({"account": "payments", "amount": 0.125, "confirmations": 0} in
          expect(b, "listreceivedbyaccount", [0], list), "listreceivedbyaccount shows its account")

    confirmation_checks(a, b, sent, fresh, received0)

    for node in (a, b):
        node.stop()


def main():
    found = du.daemon_for_test("wallet_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "wallet-")

    def body():
        encryption_checks(exe, root)
        two_node_checks(exe, root)

    return du.run_checks("wallet_test", body, du.all_nodes, root)


if __name__ == "__main__":
    sys.exit(main())
