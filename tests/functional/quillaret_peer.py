"""A small peer of the Quillaret network for functional tests, standard library only.

It builds and parses every message a test needs, byte for byte, without using the node's code, so a
test can tell whether the node speaks the protocol exactly: received headers, checksums and payloads
are checked strictly, and a payload that does not re-encode to the very bytes that came is refused.

Records are plain dataclasses; hashes are 32-byte `bytes` in wire order (least significant byte
first; `hash_to_hex` prints them most significant first, as the node's logs and RPC do).
A `Peer` belongs to one thread.
"""

import hashlib
import os
import socket
import struct
import time
from dataclasses import dataclass, field
from typing import List, Optional

MESSAGE_START_MAIN = bytes.fromhex("fdc1a5db")
MESSAGE_START_TEST = bytes.fromhex("fdc0b7f1")
PORT_MAIN = 12377
PORT_TEST = 22377

WIRE_PROTOCOL_VERSION = 60001
MIN_PEER_PROTO_VERSION = 209
ADDR_TIME_VERSION = 31402
PING_NONCE_VERSION = 60000  # peers *above* this send and expect a nonce
CLIENT_VERSION_NUMBER = 1030000
USER_AGENT = "/Kestrow:1.3.0/"

MAX_SIZE = 0x02000000
HEADER_SIZE = 24
SERVICE_NETWORK = 1
INV_TX = 1
INV_BLOCK = 2

ADDRESS_DEFAULT_TIME = 100000000
POW_TARGET_LIMIT = (1 << 236) - 1  # all 256 bits set, shifted right by 20
ZERO_HASH = bytes(32)

IPV4_PREFIX = bytes(10) + b"\xff\xff"


class ProtocolError(ValueError):
    """Bytes that do not follow the wire format (short, oversized, bad checksum, trailing data)."""


# ---------------------------------------------------------------------------------------------
# Hashes, compact sizes and the compact target form


def sha256d(data: bytes) -> bytes:
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


def checksum(payload: bytes) -> bytes:
    return sha256d(payload)[:4]


def scrypt_pow_hash(header80: bytes) -> bytes:
    if len(header80) != 80:
        raise ValueError("the proof-of-work hash takes exactly the 80 header bytes")
    return hashlib.scrypt(header80, salt=header80, n=1024, r=1, p=1, dklen=32)


def hash_to_hex(h: bytes) -> str:
    return h[::-1].hex()


def hex_to_hash(text: str) -> bytes:
    h = bytes.fromhex(text)[::-1]
    if len(h) != 32:
        raise ValueError("a hash is 64 hexadecimal digits")
    return h


def hash_to_int(h: bytes) -> int:
    return int.from_bytes(h, "little")


def pack_compact_size(n: int) -> bytes:
    if n < 0:
        raise ValueError("compact sizes are unsigned")
    if n < 253:
        return bytes([n])
    if n <= 0xFFFF:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xFFFFFFFF:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


def pack_var_bytes(b: bytes) -> bytes:
    return pack_compact_size(len(b)) + b


def bits_to_target(nBits: int) -> int:
    """Expands the compact form; bit 23 is a sign bit, so the result may be negative."""
    size = nBits >> 24
    mantissa = nBits & 0x007FFFFF
    value = mantissa >> 8 * (3 - size) if size <= 3 else mantissa << 8 * (size - 3)
    return -value if nBits & 0x00800000 else value


def target_to_bits(target: int) -> int:
    negative = target < 0
    magnitude = -target if negative else target
    data = magnitude.to_bytes((magnitude.bit_length() + 7) // 8, "big") if magnitude else b""
    if data and data[0] & 0x80:
        data = b"\x00" + data  # keep bit 23 free for the sign
    size = len(data)
    word = int.from_bytes((data + bytes(3))[:3], "big")
    return size << 24 | word | (0x00800000 if negative and word else 0)


def check_proof_of_work(pow_hash: bytes, nBits: int) -> bool:
    target = bits_to_target(nBits)
    if target <= 0 or target > POW_TARGET_LIMIT:
        return False
    return hash_to_int(pow_hash) <= target


class ByteReader:
    """Reads little-endian fields from a payload; every short read raises ProtocolError."""

    def __init__(self, data: bytes):
        self.data = bytes(data)
        self.pos = 0

    def remaining(self) -> int:
        return len(self.data) - self.pos

    def read(self, n: int) -> bytes:
        if n > self.remaining():
            raise ProtocolError("end of data: wanted %d bytes at offset %d of %d" % (n, self.pos, len(self.data)))
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def unpack(self, fmt: str):
        return struct.unpack("<" + fmt, self.read(struct.calcsize("<" + fmt)))[0]

    def u8(self): return self.unpack("B")
    def u16(self): return self.unpack("H")
    def u32(self): return self.unpack("I")
    def i32(self): return self.unpack("i")
    def u64(self): return self.unpack("Q")
    def i64(self): return self.unpack("q")
    def hash256(self): return self.read(32)

    def compact_size(self) -> int:
        first = self.u8()
        n = first if first < 253 else self.unpack({253: "H", 254: "I", 255: "Q"}[first])
        if n > MAX_SIZE:
            raise ProtocolError("size too large: %d" % n)
        return n

    def var_bytes(self) -> bytes:
        return self.read(self.compact_size())

    def vector(self, read_one):
        return [read_one(self) for _ in range(self.compact_size())]

    def expect_end(self, what: str):
        if self.remaining():
            raise ProtocolError("%s: %d bytes left over" % (what, self.remaining()))


def pack_vector(items, pack_one=lambda x: x.serialize()) -> bytes:
    return pack_compact_size(len(items)) + b"".join(pack_one(x) for x in items)


# ---------------------------------------------------------------------------------------------
# Addresses, keys and signed messages (secp256k1 in plain integers: slow, but our own)

BASE58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
ADDRESS_VERSION_TEST = 111
SIGNED_MESSAGE_PREFIX = b"Quillaret Signed Message:\n"

SECP_P = 2 ** 256 - 2 ** 32 - 977
SECP_N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
SECP_G = (0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798,
          0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8)


def hash160(data: bytes) -> bytes:
    return hashlib.new("ripemd160", hashlib.sha256(data).digest()).digest()


def base58check_decode(text: str) -> bytes:
    """The version byte and payload of a base-58 text with its 4-byte check; ProtocolError when
    a character or the check is wrong."""
    n = 0
    for c in text:
        at = BASE58_ALPHABET.find(c)
        if at < 0:
            raise ProtocolError("not base 58: %r" % c)
        n = n * 58 + at
    body = n.to_bytes((n.bit_length() + 7) // 8, "big") if n else b""
    body = bytes(len(text) - len(text.lstrip("1"))) + body
    if len(body) < 5 or sha256d(body[:-4])[:4] != body[-4:]:
        raise ProtocolError("bad base-58 check")
    return body[:-4]


def address_key_hash(address: str, version: int = ADDRESS_VERSION_TEST) -> bytes:
    data = base58check_decode(address)
    if len(data) != 21 or data[0] != version:
        raise ProtocolError("no key address of version %d" % version)
    return data[1:]


def _ec_add(a, b):
    if a is None:
        return b
    if b is None:
        return a
    if a[0] == b[0] and (a[1] + b[1]) % SECP_P == 0:
        return None
    if a == b:
        m = 3 * a[0] * a[0] * pow(2 * a[1], -1, SECP_P)
    else:
        m = (b[1] - a[1]) * pow(b[0] - a[0], -1, SECP_P)
    x = (m * m - a[0] - b[0]) % SECP_P
    return (x, (m * (a[0] - x) - a[1]) % SECP_P)


def ec_multiply(k: int, point=SECP_G):
    result = None
    while k:
        if k & 1:
            result = _ec_add(result, point)
        point = _ec_add(point, point)
        k >>= 1
    return result


def encode_public_key(point, compressed: bool) -> bytes:
    x = point[0].to_bytes(32, "big")
    if compressed:
        return bytes([2 + (point[1] & 1)]) + x
    return b"\x04" + x + point[1].to_bytes(32, "big")


def signed_message_hash(message: bytes) -> bytes:
    return sha256d(pack_var_bytes(SIGNED_MESSAGE_PREFIX) + pack_var_bytes(message))


def recover_public_key(digest: bytes, signature: bytes):
    """The public key bytes a 65-byte compact signature (header 27 + recovery id, + 4 for a
    compressed key; then r and s) recovers for the digest, or None."""
    if len(signature) != 65 or not 27 <= signature[0] < 35:
        return None
    header = signature[0] - 27
    compressed, recid = header >= 4, header & 3
    r = int.from_bytes(signature[1:33], "big")
    s = int.from_bytes(signature[33:], "big")
    if not (0 < r < SECP_N and 0 < s < SECP_N):
        return None
    x = r + (recid >> 1) * SECP_N
    if x >= SECP_P:
        return None
    y = pow((x * x * x + 7) % SECP_P, (SECP_P + 1) // 4, SECP_P)
    if (y * y - x * x * x - 7) % SECP_P:
        return None
    if (y & 1) != (recid & 1):
        y = SECP_P - y
    e = int.from_bytes(digest, "big") % SECP_N
    r_inv = pow(r, -1, SECP_N)
    # Q = r^-1 (s R - e G)
    point = _ec_add(ec_multiply(s * r_inv % SECP_N, (x, y)), ec_multiply((-e * r_inv) % SECP_N))
    if point is None:
        return None
    return encode_public_key(point, compressed)


def verify_signed_message(address: str, signature_b64: str, message: bytes,
                          version: int = ADDRESS_VERSION_TEST) -> bool:
    """Whether the base-64 compact signature over the signed-message digest of message recovers
    the key of the address."""
    import base64
    try:
        signature = base64.b64decode(signature_b64, validate=True)
        key = recover_public_key(signed_message_hash(message), signature)
        return key is not None and hash160(key) == address_key_hash(address, version)
    except (ValueError, ProtocolError):
        return False


# ---------------------------------------------------------------------------------------------
# Protocol records


@dataclass
class PeerAddress:
    """Address with services; on the wire 26 bytes, or 30 with the time first (versions >= 31402)."""

    ip: bytes = bytes(16)
    port: int = 0
    services: int = SERVICE_NETWORK
    nTime: int = ADDRESS_DEFAULT_TIME

    @classmethod
    def ipv4(cls, dotted: str, port: int, services: int = SERVICE_NETWORK, nTime: int = ADDRESS_DEFAULT_TIME):
        return cls(IPV4_PREFIX + socket.inet_aton(dotted), port, services, nTime)

    def serialize(self, fWithTime: bool) -> bytes:
        head = struct.pack("<I", self.nTime) if fWithTime else b""
        # The port alone is big-endian.
        return head + struct.pack("<Q", self.services) + self.ip + struct.pack(">H", self.port)

    @classmethod
    def parse(cls, r: ByteReader, fWithTime: bool) -> "PeerAddress":
        nTime = r.u32() if fWithTime else ADDRESS_DEFAULT_TIME
        services = r.u64()
        ip = r.read(16)
        port = struct.unpack(">H", r.read(2))[0]
        return cls(ip, port, services, nTime)

    def __str__(self):
        if self.ip[:12] == IPV4_PREFIX:
            return "%s:%d" % (socket.inet_ntoa(self.ip[12:]), self.port)
        return "[%s]:%d" % (socket.inet_ntop(socket.AF_INET6, self.ip), self.port)


def addr_has_time(nVersion: int) -> bool:
    return nVersion >= ADDR_TIME_VERSION


@dataclass
class Inv:
    type: int
    hash: bytes

    def serialize(self) -> bytes:
        return struct.pack("<i", self.type) + self.hash

    @classmethod
    def parse(cls, r: ByteReader) -> "Inv":
        return cls(r.i32(), r.hash256())


@dataclass
class Locator:
    """Block hashes newest first; carries the sender's stream version in front."""

    hashes: List[bytes] = field(default_factory=list)
    nVersion: int = WIRE_PROTOCOL_VERSION

    def serialize(self) -> bytes:
        return struct.pack("<i", self.nVersion) + pack_vector(self.hashes, lambda h: h)

    @classmethod
    def parse(cls, r: ByteReader) -> "Locator":
        nVersion = r.i32()
        return cls(r.vector(ByteReader.hash256), nVersion)


@dataclass
class OutPoint:
    hash: bytes = ZERO_HASH
    n: int = 0xFFFFFFFF

    def is_null(self) -> bool:
        return self.hash == ZERO_HASH and self.n == 0xFFFFFFFF


@dataclass
class TxIn:
    prevout: OutPoint = field(default_factory=OutPoint)
    scriptSig: bytes = b""
    nSequence: int = 0xFFFFFFFF

    def serialize(self) -> bytes:
        return (self.prevout.hash + struct.pack("<I", self.prevout.n) + pack_var_bytes(self.scriptSig)
                + struct.pack("<I", self.nSequence))

    @classmethod
    def parse(cls, r: ByteReader) -> "TxIn":
        prevout = OutPoint(r.hash256(), r.u32())
        return cls(prevout, r.var_bytes(), r.u32())


@dataclass
class TxOut:
    nValue: int = 0
    scriptPubKey: bytes = b""

    def serialize(self) -> bytes:
        return struct.pack("<q", self.nValue) + pack_var_bytes(self.scriptPubKey)

    @classmethod
    def parse(cls, r: ByteReader) -> "TxOut":
        return cls(r.i64(), r.var_bytes())


@dataclass
class Transaction:
    nVersion: int = 2
    vin: List[TxIn] = field(default_factory=list)
    vout: List[TxOut] = field(default_factory=list)
    nLockTime: int = 0
    strTxComment: bytes = b""  # present on the wire only when nVersion > 1

    def __post_init__(self):
        if isinstance(self.strTxComment, str):
            self.strTxComment = self.strTxComment.encode()

    def serialize(self) -> bytes:
        data = (struct.pack("<i", self.nVersion) + pack_vector(self.vin) + pack_vector(self.vout)
                + struct.pack("<I", self.nLockTime))
        if self.nVersion > 1:
            data += pack_var_bytes(self.strTxComment)
        return data

    @classmethod
    def parse(cls, r: ByteReader) -> "Transaction":
        tx = cls(r.i32())
        tx.vin = r.vector(TxIn.parse)
        tx.vout = r.vector(TxOut.parse)
        tx.nLockTime = r.u32()
        if tx.nVersion > 1:
            tx.strTxComment = r.var_bytes()
        return tx

    def get_hash(self) -> bytes:
        return sha256d(self.serialize())

    def is_coinbase(self) -> bool:
        return len(self.vin) == 1 and self.vin[0].prevout.is_null()


def merkle_root(tx_hashes: List[bytes]) -> bytes:
    if not tx_hashes:
        return ZERO_HASH
    level = list(tx_hashes)
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])  # an odd level pairs its last hash with itself
        level = [sha256d(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0]


@dataclass
class Block:
    nVersion: int = 1
    hashPrevBlock: bytes = ZERO_HASH
    hashMerkleRoot: bytes = ZERO_HASH
    nTime: int = 0
    nBits: int = 0
    nNonce: int = 0
    vtx: List[Transaction] = field(default_factory=list)

    def header(self) -> bytes:
        return (struct.pack("<i", self.nVersion) + self.hashPrevBlock + self.hashMerkleRoot
                + struct.pack("<III", self.nTime, self.nBits, self.nNonce))

    def serialize(self) -> bytes:
        return self.header() + pack_vector(self.vtx)

    @classmethod
    def parse(cls, r: ByteReader) -> "Block":
        block = cls(r.i32(), r.hash256(), r.hash256(), r.u32(), r.u32(), r.u32())
        block.vtx = r.vector(Transaction.parse)
        return block

    def get_hash(self) -> bytes:
        return sha256d(self.header())

    def get_pow_hash(self) -> bytes:
        return scrypt_pow_hash(self.header())

    def compute_merkle_root(self) -> bytes:
        return merkle_root([tx.get_hash() for tx in self.vtx])

    def check_proof_of_work(self) -> bool:
        return check_proof_of_work(self.get_pow_hash(), self.nBits)


@dataclass
class AlertPayload:
    nVersion: int = 1
    nRelayUntilTime: int = 0
    nExpiryTime: int = 0
    nAlertId: int = 0
    nCancelUpTo: int = 0
    setCancelledIds: List[int] = field(default_factory=list)
    nMinProtocolVersion: int = 0
    nMaxProtocolVersion: int = 0
    setSubVersions: List[bytes] = field(default_factory=list)
    nAlertPriority: int = 0
    strAlertComment: bytes = b""
    strStatusBarText: bytes = b""
    strReservedText: bytes = b""

    def serialize(self) -> bytes:
        # Both sets travel in ascending order without repeats, as ordered sets do.
        return (struct.pack("<iqqii", self.nVersion, self.nRelayUntilTime, self.nExpiryTime, self.nAlertId,
                            self.nCancelUpTo)
                + pack_vector(sorted(set(self.setCancelledIds)), lambda n: struct.pack("<i", n))
                + struct.pack("<ii", self.nMinProtocolVersion, self.nMaxProtocolVersion)
                + pack_vector(sorted(set(self.setSubVersions)), pack_var_bytes)
                + struct.pack("<i", self.nAlertPriority)
                + pack_var_bytes(self.strAlertComment) + pack_var_bytes(self.strStatusBarText)
                + pack_var_bytes(self.strReservedText))

    @classmethod
    def parse(cls, r: ByteReader) -> "AlertPayload":
        a = cls(r.i32(), r.i64(), r.i64(), r.i32(), r.i32())
        a.setCancelledIds = r.vector(ByteReader.i32)
        a.nMinProtocolVersion, a.nMaxProtocolVersion = r.i32(), r.i32()
        a.setSubVersions = r.vector(ByteReader.var_bytes)
        a.nAlertPriority = r.i32()
        a.strAlertComment, a.strStatusBarText, a.strReservedText = r.var_bytes(), r.var_bytes(), r.var_bytes()
        return a


@dataclass
class Alert:
    """The envelope that travels: the serialized payload and a signature over its double SHA-256."""

    vchPayload: bytes = b""
    vchSignature: bytes = b""

    def serialize(self) -> bytes:
        return pack_var_bytes(self.vchPayload) + pack_var_bytes(self.vchSignature)

    @classmethod
    def parse(cls, r: ByteReader) -> "Alert":
        return cls(r.var_bytes(), r.var_bytes())

    def get_hash(self) -> bytes:
        return sha256d(self.serialize())

    def payload(self) -> AlertPayload:
        r = ByteReader(self.vchPayload)
        p = AlertPayload.parse(r)
        r.expect_end("alert payload")
        return p


@dataclass
class VersionMessage:
    """The "version" payload. None marks an absent optional group; absent groups form a suffix:
    (addr_from, nonce) together, then user_agent, then start_height."""

    nVersion: int = WIRE_PROTOCOL_VERSION
    services: int = SERVICE_NETWORK
    nTime: int = 0
    addr_recv: PeerAddress = field(default_factory=PeerAddress)
    addr_from: Optional[PeerAddress] = field(default_factory=PeerAddress)
    nonce: Optional[int] = 0
    user_agent: Optional[bytes] = USER_AGENT.encode()
    start_height: Optional[int] = 0

    def __post_init__(self):
        if isinstance(self.user_agent, str):
            self.user_agent = self.user_agent.encode()

    def serialize(self) -> bytes:
        # The addresses travel while the stream is still at version 209, so without their time.
        data = struct.pack("<iQq", self.nVersion, self.services, self.nTime) + self.addr_recv.serialize(False)
        if self.addr_from is None:
            return data
        data += self.addr_from.serialize(False) + struct.pack("<Q", self.nonce)
        if self.user_agent is None:
            return data
        data += pack_var_bytes(self.user_agent)
        if self.start_height is None:
            return data
        return data + struct.pack("<i", self.start_height)

    @classmethod
    def parse(cls, r: ByteReader) -> "VersionMessage":
        m = cls(r.i32(), r.u64(), r.i64(), PeerAddress.parse(r, False), None, None, None, None)
        if r.remaining():
            m.addr_from, m.nonce = PeerAddress.parse(r, False), r.u64()
        if r.remaining():
            m.user_agent = r.var_bytes()
        if r.remaining():
            m.start_height = r.i32()
        return m


# ---------------------------------------------------------------------------------------------
# Message payloads by command


def build_ping(nonce: Optional[int]) -> bytes:
    return b"" if nonce is None else struct.pack("<Q", nonce)


def build_getblocks(locator: Locator, hash_stop: bytes = ZERO_HASH) -> bytes:
    return locator.serialize() + hash_stop


build_getheaders = build_getblocks


def build_inv(items: List[Inv]) -> bytes:
    return pack_vector(items)


build_getdata = build_inv


def build_headers(blocks: List[Block]) -> bytes:
    return pack_vector(blocks, lambda b: b.header() + b"\x00")


def build_addr(addresses: List[PeerAddress], nVersion: int = WIRE_PROTOCOL_VERSION) -> bytes:
    return pack_vector(addresses, lambda a: a.serialize(addr_has_time(nVersion)))


def build_checkorder(reply_hash: bytes, wallet_tx: bytes = b"") -> bytes:
    return reply_hash + wallet_tx


@dataclass
class GetBlocks:
    locator: Locator
    hash_stop: bytes


@dataclass
class Reply:
    reply_hash: bytes
    nStatus: int
    vch: bytes


def _parse_ping(r):
    return r.u64() if r.remaining() else None


# Each entry: (parse(reader, version) -> object, serialize(object, version) -> bytes).
PAYLOADS = {
    "version": (lambda r, v: VersionMessage.parse(r), lambda m, v: m.serialize()),
    "verack": (lambda r, v: None, lambda m, v: b""),
    "getaddr": (lambda r, v: None, lambda m, v: b""),
    "ping": (lambda r, v: _parse_ping(r), lambda m, v: build_ping(m)),
    "pong": (lambda r, v: r.u64(), lambda m, v: struct.pack("<Q", m)),
    "getblocks": (lambda r, v: GetBlocks(Locator.parse(r), r.hash256()),
                  lambda m, v: build_getblocks(m.locator, m.hash_stop)),
    "inv": (lambda r, v: r.vector(Inv.parse), lambda m, v: build_inv(m)),
    "tx": (lambda r, v: Transaction.parse(r), lambda m, v: m.serialize()),
    "block": (lambda r, v: Block.parse(r), lambda m, v: m.serialize()),
    "headers": (lambda r, v: r.vector(Block.parse), lambda m, v: pack_vector(m)),
    "addr": (lambda r, v: r.vector(lambda rr: PeerAddress.parse(rr, addr_has_time(v))),
             lambda m, v: build_addr(m, v)),
    "alert": (lambda r, v: Alert.parse(r), lambda m, v: m.serialize()),
    "reply": (lambda r, v: Reply(r.hash256(), r.i32(), r.var_bytes()),
              lambda m, v: m.reply_hash + struct.pack("<i", m.nStatus) + pack_var_bytes(m.vch)),
}
PAYLOADS["getheaders"] = PAYLOADS["getblocks"]
PAYLOADS["getdata"] = PAYLOADS["inv"]


def parse_payload(command: str, payload: bytes, nVersion: int = WIRE_PROTOCOL_VERSION, fStrict: bool = True):
    """Parses a known command's payload (unknown commands give the bytes back). With fStrict, the
    payload must be consumed exactly and re-encode to the same bytes (shortest compact sizes,
    ordered sets, no stray bytes)."""
    if command not in PAYLOADS:
        return payload
    parse, serialize = PAYLOADS[command]
    r = ByteReader(payload)
    obj = parse(r, nVersion)
    if fStrict:
        r.expect_end('"%s" payload' % command)
        again = serialize(obj, nVersion)
        if again != payload:
            raise ProtocolError('"%s" payload is not in its canonical form: got %s, re-encoded %s'
                                % (command, payload.hex(), again.hex()))
    return obj


# ---------------------------------------------------------------------------------------------
# Framing


def build_command(command: str) -> bytes:
    raw = command.encode()[:12]
    return raw + bytes(12 - len(raw))


def build_message(command: str, payload: bytes = b"", magic: bytes = MESSAGE_START_TEST) -> bytes:
    return magic + build_command(command) + struct.pack("<I", len(payload)) + checksum(payload) + payload


@dataclass
class MessageHeader:
    magic: bytes
    raw_command: bytes
    nMessageSize: int
    nChecksum: bytes  # the 4 bytes as they stand

    @classmethod
    def parse(cls, data: bytes) -> "MessageHeader":
        if len(data) != HEADER_SIZE:
            raise ProtocolError("a message header is 24 bytes, got %d" % len(data))
        return cls(data[:4], data[4:16], struct.unpack("<I", data[16:20])[0], data[20:24])

    @property
    def command(self) -> str:
        return self.raw_command.split(b"\x00", 1)[0].decode("latin-1")

    def command_is_valid(self) -> bool:
        text, nul, rest = self.raw_command.partition(b"\x00")
        return all(32 <= c <= 126 for c in text) and not rest.strip(b"\x00")

    def is_valid(self, magic: bytes) -> bool:
        return self.magic == magic and self.command_is_valid() and self.nMessageSize <= MAX_SIZE


@dataclass
class Message:
    command: str
    payload: bytes
    obj: object = None  # the parsed payload


def split_message(data: bytes, magic: bytes):
    """Takes one complete message from the front of data. Returns (Message, rest) or (None, data)
    while it is incomplete; raises ProtocolError on a bad header or checksum."""
    if len(data) < HEADER_SIZE:
        return None, data
    hdr = MessageHeader.parse(data[:HEADER_SIZE])
    if not hdr.is_valid(magic):
        raise ProtocolError("invalid message header %s" % data[:HEADER_SIZE].hex())
    end = HEADER_SIZE + hdr.nMessageSize
    if len(data) < end:
        return None, data
    payload = data[HEADER_SIZE:end]
    if checksum(payload) != hdr.nChecksum:
        raise ProtocolError('"%s": checksum %s, header says %s' % (hdr.command, checksum(payload).hex(),
                                                                   hdr.nChecksum.hex()))
    return Message(hdr.command, payload), data[end:]


# ---------------------------------------------------------------------------------------------
# Block files


@dataclass
class BlockRecord:
    offset: int  # of the record's message start; the block itself begins 8 bytes later
    magic: bytes
    block: Block
    raw: bytes


def read_block_records(path: str, magic: Optional[bytes] = None) -> List[BlockRecord]:
    """Every record of a block file (message start, 32-bit size, block). With no magic given, the
    first record's start must be one of the two networks' and the rest must match it."""
    with open(path, "rb") as f:
        data = f.read()
    records, pos = [], 0
    while pos < len(data):
        if len(data) - pos < 8:
            raise ProtocolError("%s: %d stray bytes at offset %d" % (path, len(data) - pos, pos))
        start, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if magic is None and start in (MESSAGE_START_MAIN, MESSAGE_START_TEST):
            magic = start
        if start != magic:
            raise ProtocolError("%s: bad message start %s at offset %d" % (path, start.hex(), pos))
        raw = data[pos + 8:pos + 8 + size]
        if len(raw) != size:
            raise ProtocolError("%s: record at offset %d cut short" % (path, pos))
        r = ByteReader(raw)
        block = Block.parse(r)
        r.expect_end("block record at offset %d" % pos)
        records.append(BlockRecord(pos, start, block, raw))
        pos += 8 + size
    return records


# ---------------------------------------------------------------------------------------------
# A connection to a node


class ConnectionClosed(ConnectionError):
    pass


class Peer:
    """One TCP connection to a node. Received messages are checked strictly (header, checksum,
    canonical payload); those a wait did not ask for are kept in order for later waits."""

    def __init__(self, host: str = "127.0.0.1", port: int = PORT_TEST, magic: bytes = MESSAGE_START_TEST,
                 timeout: float = 10.0, sock: Optional[socket.socket] = None):
        self.magic = magic
        self.timeout = timeout
        self.sock = sock if sock is not None else socket.create_connection((host, port), timeout=timeout)
        self.buffer = b""
        self.backlog: List[Message] = []
        self.vReceived: List[Message] = []  # everything, in arrival order
        self.fStrict = True  # refuse payloads that do not re-encode to their bytes
        self.nOurVersion = WIRE_PROTOCOL_VERSION
        self.their_version: Optional[VersionMessage] = None
        # Both directions begin at the minimum version and switch at "verack".
        self.nSendVersion = MIN_PEER_PROTO_VERSION
        self.nRecvVersion = MIN_PEER_PROTO_VERSION

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.sock.close()

    # Sending

    def send_raw(self, data: bytes):
        self.sock.sendall(data)

    def send(self, command: str, payload: bytes = b""):
        self.send_raw(build_message(command, payload, self.magic))

    def send_version(self, msg: VersionMessage):
        self.nOurVersion = msg.nVersion
        self.send("version", msg.serialize())

    def send_verack(self):
        self.send("verack")
        if self.their_version is not None:
            self.nSendVersion = min(self.their_version.nVersion, self.nOurVersion)

    def send_ping(self, nonce: int):
        """Sends the nonce only when the node's version takes one, as a peer of our version would."""
        fNonce = self.their_version is not None and self.their_version.nVersion > PING_NONCE_VERSION
        self.send("ping", build_ping(nonce if fNonce else None))

    def send_addr(self, addresses: List[PeerAddress]):
        self.send("addr", build_addr(addresses, self.nSendVersion))

    def send_tx(self, tx: Transaction):
        self.send("tx", tx.serialize())

    def send_block(self, block: Block):
        self.send("block", block.serialize())

    def send_inv(self, items: List[Inv]):
        self.send("inv", build_inv(items))

    def send_getdata(self, items: List[Inv]):
        self.send("getdata", build_getdata(items))

    def send_getblocks(self, hashes: List[bytes], hash_stop: bytes = ZERO_HASH):
        self.send("getblocks", build_getblocks(Locator(hashes, self.nSendVersion), hash_stop))

    def send_getheaders(self, hashes: List[bytes], hash_stop: bytes = ZERO_HASH):
        self.send("getheaders", build_getheaders(Locator(hashes, self.nSendVersion), hash_stop))

    # Receiving

    def _read_message(self, deadline: float) -> Message:
        while True:
            msg, self.buffer = split_message(self.buffer, self.magic)
            if msg is not None:
                break
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError("no complete message before the deadline")
            self.sock.settimeout(remaining)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                raise TimeoutError("no complete message before the deadline") from None
            if not chunk:
                raise ConnectionClosed("the node closed the connection")
            self.buffer += chunk
        try:
            msg.obj = parse_payload(msg.command, msg.payload, self.nRecvVersion, self.fStrict)
        except ProtocolError as e:
            raise ProtocolError('"%s" (%d bytes): %s' % (msg.command, len(msg.payload), e)) from None
        if msg.command == "version" and self.their_version is None:
            self.their_version = msg.obj
        elif msg.command == "verack" and self.their_version is not None:
            self.nRecvVersion = min(self.their_version.nVersion, self.nOurVersion)
        self.vReceived.append(msg)
        return msg

    def wait_for(self, command: str, timeout: Optional[float] = None) -> Message:
        """The first not yet taken message with this command; raises TimeoutError when none comes."""
        for i, msg in enumerate(self.backlog):
            if msg.command == command:
                return self.backlog.pop(i)
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            msg = self._read_message(deadline)
            if msg.command == command:
                return msg
            self.backlog.append(msg)

    def collect(self, timeout: float) -> List[Message]:
        """Takes the backlog and everything that arrives within timeout."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                self.backlog.append(self._read_message(deadline))
        except TimeoutError:
            pass
        taken, self.backlog = self.backlog, []
        return taken

    def wait_for_disconnect(self, timeout: Optional[float] = None) -> bool:
        """True when the node closes the connection within timeout; messages read meanwhile are kept."""
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        try:
            while True:
                self.backlog.append(self._read_message(deadline))
        except ConnectionError:  # closed, or reset
            return True
        except TimeoutError:
            return False

    def handshake(self, msg: Optional[VersionMessage] = None, timeout: Optional[float] = None) -> VersionMessage:
        """Sends "version", waits for the node's "version" and "verack", answers "verack";
        returns the node's version message."""
        if msg is None:
            nowhere = PeerAddress.ipv4("0.0.0.0", 0)
            msg = VersionMessage(nTime=int(time.time()), addr_recv=nowhere, addr_from=nowhere,
                                 nonce=int.from_bytes(os.urandom(8), "little"), user_agent=b"/peer-test:0.1/")
        self.send_version(msg)
        theirs = self.wait_for("version", timeout).obj
        self.wait_for("verack", timeout)
        self.send_verack()
        return theirs

    def sync(self, timeout: Optional[float] = None):
        """Waits until the node has handled everything sent before: a ping's matching pong
        (needs a node version above 60000)."""
        nonce = int.from_bytes(os.urandom(8), "little")
        self.send_ping(nonce)
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while True:
            pong = self.wait_for("pong", max(0.0, deadline - time.monotonic()))
            if pong.obj == nonce:
                return
