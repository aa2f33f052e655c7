#!/usr/bin/env python3
"""Checks the test peer library on its own, without a node: exact bytes, round trips of every
message, strict refusal of malformed input, a handshake against a scripted fake node, and, when the
fixture chain is there, every block of tests/data/chain/main.dat.

    python3 tests/functional/peer_selftest.py [--build DIR]     (DIR is accepted and ignored)
"""

import argparse
import base64
import os
import socket
import struct
import sys
import threading
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quillaret_peer as qp  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN_DAT = os.path.join(ROOT, "tests", "data", "chain", "main.dat")

nPassed = 0
vFailures = []


def check(fOk, what):
    global nPassed
    if fOk:
        nPassed += 1
    else:
        vFailures.append(what)
        print("FAIL: " + what)


def raises(fn, exc=qp.ProtocolError, text=None):
    try:
        fn()
    except exc as e:
        return text is None or text in str(e)
    return False


def test_compact_size():
    for n, hexed in [(0, "00"), (252, "fc"), (253, "fdfd00"), (0xFFFF, "fdffff"), (0x10000, "fe00000100"),
                     (0x100000000, "ff0000000001000000")]:
        check(qp.pack_compact_size(n).hex() == hexed, "compact size %d is %s" % (n, hexed))
    for hexed, n in [("fd0100", 1), ("fe00000002", 0x02000000), ("fdfd00", 253), ("ff0100000000000000", 1)]:
        check(qp.ByteReader(bytes.fromhex(hexed)).compact_size() == n, "reading %s gives %d" % (hexed, n))
    for hexed in ["fe01000002", "ff0000000001000000", "ff0000000000000080"]:
        check(raises(lambda: qp.ByteReader(bytes.fromhex(hexed)).compact_size(), text="size too large"),
              "reading %s is refused as too large" % hexed)
    check(raises(lambda: qp.ByteReader(b"\xfd\x01").compact_size(), text="end of data"),
          "a cut compact size is end of data")


def test_framing():
    check(qp.checksum(b"").hex() == "5df6e0e2", "checksum of the empty payload")
    check(qp.build_message("verack", b"", qp.MESSAGE_START_MAIN).hex()
          == "fdc1a5db" + b"verack".hex() + "00" * 6 + "00000000" + "5df6e0e2", "verack bytes on the main network")

    def header(command_bytes, size=0, magic=qp.MESSAGE_START_TEST):
        return qp.MessageHeader.parse(magic + command_bytes + struct.pack("<I", size) + bytes(4))

    cases = [
        (b"\x00\x01" + bytes(10), 0, qp.MESSAGE_START_TEST, False, "default header (1 after the first NUL)"),
        (b"abcdefghijkl", 0, qp.MESSAGE_START_TEST, True, "12 characters without NUL"),
        (b"tx\x00\x00x" + bytes(7), 0, qp.MESSAGE_START_TEST, False, "non-NUL after the first NUL"),
        (b"t\x7f" + bytes(10), 0, qp.MESSAGE_START_TEST, False, "command byte 127"),
        (b"t\x1f" + bytes(10), 0, qp.MESSAGE_START_TEST, False, "command byte 31"),
        (b"block" + bytes(7), qp.MAX_SIZE, qp.MESSAGE_START_TEST, True, "size exactly MAX_SIZE"),
        (b"block" + bytes(7), qp.MAX_SIZE + 1, qp.MESSAGE_START_TEST, False, "size MAX_SIZE + 1"),
        (b"block" + bytes(7), 0, qp.MESSAGE_START_MAIN, False, "the other network's start"),
    ]
    for command_bytes, size, magic, fValid, what in cases:
        check(header(command_bytes, size, magic).is_valid(qp.MESSAGE_START_TEST) == fValid, "header: " + what)
    check(header(b"abcdefghijkl").command == "abcdefghijkl", "a 12-character command reads back whole")
    check(qp.build_command("abcdefghijklmn") == b"abcdefghijkl", "a longer command is cut at 12")

    good = qp.build_message("ping", qp.build_ping(7))
    msg, rest = qp.split_message(good + b"xy", qp.MESSAGE_START_TEST)
    check(msg is not None and msg.command == "ping" and rest == b"xy", "one message split from a buffer")
    check(qp.split_message(good[:-1], qp.MESSAGE_START_TEST)[0] is None, "an incomplete message waits")
    bad = bytearray(good)
    bad[20] ^= 1
    check(raises(lambda: qp.split_message(bytes(bad), qp.MESSAGE_START_TEST), text="checksum"),
          "a wrong checksum is refused")


def test_addresses():
    a = qp.PeerAddress.ipv4("10.1.2.3", 12377, services=1, nTime=0x11223344)
    check(len(a.serialize(False)) == 26 and len(a.serialize(True)) == 30, "address forms are 26 and 30 bytes")
    check(a.serialize(False)[-2:].hex() == "3059", "port 12377 is 30 59")
    check(a.serialize(True).hex() == "44332211" + "0100000000000000" + "00" * 10 + "ffff0a010203" + "3059",
          "30-byte address bytes")
    check(qp.build_addr([a], 209) != qp.build_addr([a], 60001), "addr carries times only from 31402 on")
    back = qp.PeerAddress.parse(qp.ByteReader(a.serialize(False)), False)
    check(back.nTime == qp.ADDRESS_DEFAULT_TIME and str(back) == "10.1.2.3:12377",
          "a 26-byte address reads back with the default time")


def test_version_bytes():
    msg = qp.VersionMessage(
        nVersion=60001, services=1, nTime=1700000000,
        addr_recv=qp.PeerAddress.ipv4("127.0.0.1", 22377), addr_from=qp.PeerAddress.ipv4("0.0.0.0", 0),
        nonce=0x0102030405060708, user_agent="/Kestrow:1.3.0/", start_height=42)
    expected = ("fdc0b7f1" + b"version".hex() + "00" * 5 + "64000000" + "ed1ab638"
                + "61ea0000" + "0100000000000000" + "00f1536500000000"
                + "0100000000000000" + "00" * 10 + "ffff7f000001" + "5769"
                + "0100000000000000" + "00" * 10 + "ffff00000000" + "0000"
                + "0807060504030201" + "0f" + b"/Kestrow:1.3.0/".hex() + "2a000000")
    check(qp.build_message("version", msg.serialize()).hex() == expected, "version message bytes")
    check(qp.parse_payload("version", msg.serialize()) == msg, "version reads back")

    short = qp.VersionMessage(addr_from=None, nonce=None, user_agent=None, start_height=None, nTime=5)
    check(len(short.serialize()) == 46, "the four-field version is 46 bytes")
    check(qp.parse_payload("version", short.serialize()) == short, "the four-field version reads back")
    no_height = qp.VersionMessage(start_height=None)
    check(qp.parse_payload("version", no_height.serialize()).start_height is None, "version without height")
    check(raises(lambda: qp.parse_payload("version", short.serialize() + b"\x01")),
          "a version cut inside the sender group is end of data")


def worked_tx(nVersion):
    return qp.Transaction(nVersion, [qp.TxIn(qp.OutPoint(), b"\x51\x51", 0xFFFFFFFF)], [qp.TxOut(0, b"")], 0,
                          "abc")


def test_transactions_and_blocks():
    tx2, tx1 = worked_tx(2), worked_tx(1)
    check(tx2.serialize().hex() == "0200000001" + "00" * 32 + "ffffffff025151ffffffff01" + "00" * 8
          + "0000000000" + "03616263", "version-2 transaction bytes")
    check(qp.hash_to_hex(tx2.get_hash()) == "f8d1d7b4a821123f311d860e7629da5b391d3b40ce55b1a487169d429e78fb77",
          "version-2 transaction hash")
    check(len(tx1.serialize()) == 62 and qp.hash_to_hex(tx1.get_hash())
          == "f70455355684d1bcb267f5c333a97fbf6187331309007765022e69455490e0d4",
          "version-1 transaction drops the comment")
    check(qp.parse_payload("tx", tx2.serialize()) == tx2 and tx2.is_coinbase(), "transaction reads back")
    check(qp.parse_payload("tx", tx1.serialize()).strTxComment == b"", "a version-1 transaction reads no comment")
    empty_comment = qp.Transaction(2, [qp.TxIn()], [qp.TxOut()])
    check(empty_comment.serialize()[-1:] == b"\x00", "an empty comment is one 00 byte")

    a, b, c = (worked_tx(2), worked_tx(1), qp.Transaction(2, [qp.TxIn(scriptSig=b"\x01\x02")], [qp.TxOut(5)]))
    b.strTxComment = b""  # a version-1 transaction reads back without one
    ha, hb, hc = a.get_hash(), b.get_hash(), c.get_hash()
    check(qp.merkle_root([ha]) == ha, "merkle root of one transaction is its hash")
    check(qp.merkle_root([ha, hb, hc]) == qp.sha256d(qp.sha256d(ha + hb) + qp.sha256d(hc + hc)),
          "merkle root of three pairs the third with itself")
    check(qp.Block().serialize() == bytes.fromhex("01000000") + bytes(76) + b"\x00", "an empty block is 81 bytes")

    block = qp.Block(1, bytes(range(32)), qp.merkle_root([ha, hb, hc]), 1700000000, 0x1e0fffff, 99, [a, b, c])
    check(qp.parse_payload("block", block.serialize()) == block, "block reads back")
    check(block.get_hash() == qp.sha256d(block.serialize()[:80]), "block hash covers the 80-byte header only")
    check(block.get_pow_hash() != qp.Block(1, bytes(range(32)), block.hashMerkleRoot, 1700000000,
                                           0x1e0fffff, 100).get_pow_hash(), "the nonce changes the scrypt hash")


def test_compact_target():
    check(qp.bits_to_target(0x1D00FFFF) == 0xFFFF << 208 and qp.target_to_bits(0xFFFF << 208) == 0x1D00FFFF,
          "0x1d00ffff both ways")
    check(qp.bits_to_target(0x04923456) == -0x12345600 and qp.bits_to_target(0x04123456) == 0x12345600,
          "sign bit of the compact form")
    for value, bits in [(0x80, 0x02008000), (0x7F, 0x017F0000), (0, 0), (qp.POW_TARGET_LIMIT, 0x1E0FFFFF)]:
        check(qp.target_to_bits(value) == bits, "compact form of %#x" % value)
    limit = qp.bits_to_target(0x1E0FFFFF)
    as_hash = limit.to_bytes(32, "little")
    check(qp.check_proof_of_work(as_hash, 0x1E0FFFFF), "a hash equal to the target passes")
    check(not qp.check_proof_of_work((limit + 1).to_bytes(32, "little"), 0x1E0FFFFF), "target + 1 fails")
    check(not qp.check_proof_of_work(bytes(32), 0x1E100000), "nBits easier than the limit fails")
    check(not qp.check_proof_of_work(bytes(32), 0x04923456), "a negative target fails")


def sample_messages():
    tx = worked_tx(2)
    block = qp.Block(1, bytes(32), tx.get_hash(), 5, 0x1e0fffff, 7, [tx])
    h = bytes(range(32))
    addresses = [qp.PeerAddress.ipv4("10.0.0.1", 22377, 1, 1700000000), qp.PeerAddress.ipv4("10.0.0.2", 1, 5, 9)]
    payload = qp.AlertPayload(1, 10, 20, 3, 2, [5, 4], 0, 60001, [b"/Kestrow:1.3.0/"], 7, b"c", b"text", b"")
    return [
        ("version", 60001, qp.VersionMessage(nTime=1, nonce=3)),
        ("verack", 60001, None),
        ("getaddr", 60001, None),
        ("ping", 60001, 0xDEADBEEF),
        ("ping", 60000, None),
        ("pong", 60001, 0xDEADBEEF),
        ("getblocks", 60001, qp.GetBlocks(qp.Locator([h, bytes(32)]), bytes(32))),
        ("getheaders", 60001, qp.GetBlocks(qp.Locator([]), h)),
        ("inv", 60001, [qp.Inv(qp.INV_TX, h), qp.Inv(qp.INV_BLOCK, bytes(32))]),
        ("getdata", 60001, [qp.Inv(3, h)]),
        ("tx", 60001, tx),
        ("block", 60001, block),
        ("headers", 60001, [qp.Block(1, h, h, 1, 2, 3), qp.Block(2, bytes(32), h, 4, 5, 6)]),
        ("addr", 60001, addresses),
        ("addr", 209, [qp.PeerAddress.ipv4("10.0.0.3", 2)]),
        ("alert", 60001, qp.Alert(qp.AlertPayload().serialize(), b"\x30\x01")),
        ("reply", 60001, qp.Reply(h, 2, b"")),
    ], payload


def test_round_trips():
    cases, alert_payload = sample_messages()
    for command, nVersion, obj in cases:
        serialize = qp.PAYLOADS[command][1]
        wire = qp.build_message(command, serialize(obj, nVersion))
        msg, rest = qp.split_message(wire, qp.MESSAGE_START_TEST)
        back = qp.parse_payload(msg.command, msg.payload, nVersion)
        check(rest == b"" and back == obj and serialize(back, nVersion) == msg.payload,
              "round trip of %s at version %d" % (command, nVersion))
    back = qp.Alert(alert_payload.serialize(), b"").payload()
    alert_payload.setCancelledIds = [4, 5]  # an ordered set travels sorted
    check(back == alert_payload, "alert payload reads back")
    check(qp.parse_payload("headers", qp.build_headers([qp.Block(vtx=[worked_tx(2)])]))[0].vtx == [],
          "headers carry no transactions")

    # What a strict reader must refuse in what the node sends.
    inv = qp.build_inv([qp.Inv(1, bytes(32))])
    for command, payload, what in [
        ("inv", b"\xfd\x01\x00" + inv[1:], "a longer compact size than needed"),
        ("inv", inv + b"\x00", "a stray byte after the payload"),
        ("inv", inv[:-1], "a payload cut short"),
        ("verack", b"\x00", "a verack with a payload"),
        ("ping", b"\x00" * 4, "a 4-byte ping"),
        ("alert", qp.Alert(qp.AlertPayload(setCancelledIds=[1]).serialize()[:-1]).serialize()[:-1], "a cut alert"),
    ]:
        check(raises(lambda: qp.parse_payload(command, payload)), "refused: " + what)
    check(qp.parse_payload("mystery", b"\x01\x02") == b"\x01\x02", "an unknown command gives its bytes back")


def fake_node(sock, events):
    """Plays the node's side of one handshake, then answers pings until told to hang up."""
    peer = qp.Peer(sock=sock, timeout=5)
    try:
        theirs = peer.wait_for("version").obj
        events["their_user_agent"] = theirs.user_agent
        peer.send_version(qp.VersionMessage(nTime=1, nonce=9, user_agent=qp.USER_AGENT, start_height=17))
        peer.send_verack()
        peer.send_inv([qp.Inv(qp.INV_BLOCK, bytes(32))])
        peer.wait_for("verack")
        events["recv_version_after_verack"] = peer.nRecvVersion
        ping = peer.wait_for("ping")
        peer.send("pong", struct.pack("<Q", ping.obj))
        peer.sock.settimeout(5)
        events["raw"] = peer.sock.recv(5)
    finally:
        peer.close()


def test_peer_over_socketpair():
    ours, theirs = socket.socketpair()
    events = {}
    thread = threading.Thread(target=fake_node, args=(theirs, events))
    thread.start()
    with qp.Peer(sock=ours, timeout=5) as peer:
        version = peer.handshake()
        check(version.start_height == 17 and version.user_agent == b"/Kestrow:1.3.0/", "handshake returns the version")
        check(peer.nRecvVersion == 60001 and peer.nSendVersion == 60001, "both directions at 60001 after verack")
        check(peer.wait_for("inv").obj == [qp.Inv(qp.INV_BLOCK, bytes(32))], "a message read during the wait is kept")
        peer.sync()
        check(True, "ping answered by its pong")
        peer.send_raw(b"junk!")
        check(peer.wait_for_disconnect(5), "the hang-up is seen")
    thread.join(10)
    check(events.get("their_user_agent") == b"/peer-test:0.1/", "the fake node read our version")
    check(events.get("recv_version_after_verack") == 60001, "the fake node switched at verack")
    check(events.get("raw") == b"junk!", "raw bytes go out unframed")


def test_block_file(path=MAIN_DAT):
    """Returns a note for the summary line."""
    if not os.path.exists(path):
        return "main.dat absent, skipped"
    records = qp.read_block_records(path)
    check(len(records) > 0, "main.dat holds blocks")
    prev = None
    for i, rec in enumerate(records):
        b = rec.block
        check(b.serialize() == rec.raw, "record %d re-encodes to its bytes" % i)
        check(b.compute_merkle_root() == b.hashMerkleRoot, "record %d merkle root" % i)
        check(b.check_proof_of_work(), "record %d proof of work against nBits %08x" % (i, b.nBits))
        check(len(b.vtx) > 0 and b.vtx[0].is_coinbase(), "record %d begins with a coinbase" % i)
        if prev is not None:
            check(b.hashPrevBlock == prev.get_hash(), "record %d follows record %d" % (i, i - 1))
        prev = b
    network = "test" if records[0].magic == qp.MESSAGE_START_TEST else "main"
    return "main.dat: %d blocks (%s network) checked" % (len(records), network)


def test_keys_and_signed_messages():
    """The fixture keys' public keys hash to their addresses; a compact signature made here from
    the secret with a fixed nonce recovers the key, and a changed message or header does not."""
    keys = os.path.join(ROOT, "tests", "data", "chain", "keys.txt")
    if not os.path.exists(keys):
        return "keys.txt absent, skipped"
    with open(keys) as f:
        lines = [line.split() for line in f if line.startswith("key ")]
    for _, name, secret, form, address, _ in lines:
        point = qp.ec_multiply(int(secret, 16))
        compressed = form == "compressed"
        check(qp.hash160(qp.encode_public_key(point, compressed)) == qp.address_key_hash(address),
              "%s: the public key hashes to %s" % (name, address))
        digest = qp.signed_message_hash(b"selftest " + name.encode())
        d, e, k = int(secret, 16), int.from_bytes(digest, "big"), 0x1234567 + len(name)
        R = qp.ec_multiply(k)
        r = R[0] % qp.SECP_N
        s = pow(k, -1, qp.SECP_N) * (e + r * d) % qp.SECP_N
        recid = (R[1] & 1) | (2 if R[0] >= qp.SECP_N else 0)
        sig = bytes([27 + recid + (4 if compressed else 0)]) + r.to_bytes(32, "big") + s.to_bytes(32, "big")
        b64 = base64.b64encode(sig).decode()
        check(qp.verify_signed_message(address, b64, b"selftest " + name.encode()),
              "%s: a signed message verifies" % name)
        check(not qp.verify_signed_message(address, b64, b"selftest other"), "%s: another message does not" % name)
        flipped = bytes([sig[0] ^ 4]) + sig[1:]
        check(not qp.verify_signed_message(address, base64.b64encode(flipped).decode(), b"selftest " + name.encode()),
              "%s: the other key form does not" % name)
    check(raises(lambda: qp.base58check_decode(lines[0][4][:-1] + "1")), "a changed base-58 check is refused")
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", help="accepted for the test runner; unused")
    parser.parse_args()

    notes = []
    for test in [test_compact_size, test_framing, test_addresses, test_version_bytes, test_transactions_and_blocks,
                 test_compact_target, test_round_trips, test_peer_over_socketpair, test_keys_and_signed_messages,
                 test_block_file]:
        try:
            note = test()
            if note:
                notes.append(note)
        except Exception:
            traceback.print_exc()
            check(False, test.__name__ + " raised")
    summary = "peer_selftest: %d checks passed, %d failed" % (nPassed, len(vFailures))
    print("; ".join([summary] + notes))
    return 1 if vFailures else 0


if __name__ == "__main__":
    sys.exit(main())
