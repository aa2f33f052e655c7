#!/usr/bin/env python3
"""An external scrypt miner for a Quillaret node, standard library only.

It stands in for the pool miner "minerd" that the desktop's mining page starts, and serves the
functional tests as a miner written apart from the node: the work formats are decoded here from
their published layout (byte-swapped 32-bit words, the SHA-256 midstate, the little-endian target),
and the proof-of-work hash is hashlib.scrypt with N=1024, r=1, p=1 over the 80-byte header.

Command line (the mining page's form, plus a few options of its own):
  pyminer.py --algo scrypt --scantime 5 --url http://127.0.0.1:22378 --userpass user:pass
             --threads 4 --retries -1 -P
  --protocol getwork|getblocktemplate  how work is fetched and solutions are sent (getwork)
  --blocks N          stop after N accepted solutions (0: run until killed)
  --coinbase-script H getblocktemplate only: the output script of our own coinbase, hex
  --retry-pause S     seconds between failed calls (30)
  --max-seconds S     give up after S seconds (exit status 2)

Output lines, each "[YYYY-MM-DD HH:MM:SS] " and then:
  "thread N: H hashes, X.XX khash/s"              a speed report per worker
  "accepted: A/T (P%), X.XX khash/s (yay!!!)"     a solution the node took
  "accepted: A/T (P%), X.XX khash/s (booooo)"     a solution it refused
  "HTTP request failed: ..." / "JSON-RPC call failed, retry after S seconds"
  with -P also "JSON protocol request:" / "JSON protocol response:" and the JSON text.
The exit status is 0 once --blocks solutions were accepted, 1 when calls kept failing.
"""

import argparse
import base64
import hashlib
import http.client
import json
import multiprocessing
import os
import queue
import struct
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quillaret_peer as qp  # noqa: E402

# ---------------------------------------------------------------------------------------------
# Work formats

SHA256_INIT = (0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A, 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19)
SHA256_K = (
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2)


def _rotr(x, n):
    return ((x >> n) | (x << (32 - n))) & 0xFFFFFFFF


def sha256_compress(state, block64):
    """One SHA-256 compression of a 64-byte block from the eight chaining words."""
    w = list(struct.unpack(">16I", block64))
    for i in range(16, 64):
        s0 = _rotr(w[i - 15], 7) ^ _rotr(w[i - 15], 18) ^ (w[i - 15] >> 3)
        s1 = _rotr(w[i - 2], 17) ^ _rotr(w[i - 2], 19) ^ (w[i - 2] >> 10)
        w.append((w[i - 16] + s0 + w[i - 7] + s1) & 0xFFFFFFFF)
    a, b, c, d, e, f, g, h = state
    for i in range(64):
        t1 = (h + (_rotr(e, 6) ^ _rotr(e, 11) ^ _rotr(e, 25)) + ((e & f) ^ (~e & g)) + SHA256_K[i] + w[i])
        t2 = (_rotr(a, 2) ^ _rotr(a, 13) ^ _rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))
        a, b, c, d, e, f, g, h = (t1 + t2) & 0xFFFFFFFF, a, b, c, (d + t1) & 0xFFFFFFFF, e, f, g
    return tuple((x + y) & 0xFFFFFFFF for x, y in zip(state, (a, b, c, d, e, f, g, h)))


def swap_words(data):
    """Every 4-byte group byte-reversed: the work data's form of the serialized header."""
    if len(data) % 4:
        raise ValueError("work data is whole 32-bit words")
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


def header_from_work_data(data_hex):
    """The serialized 80-byte header inside getwork's 128-byte data text."""
    data = bytes.fromhex(data_hex)
    if len(data) != 128:
        raise ValueError("work data is 128 bytes, got %d" % len(data))
    return swap_words(data)[:80]


def work_data_from_header(header80, data_hex):
    """The data text with the header (its time and nonce) put back, padding kept."""
    data = bytes.fromhex(data_hex)
    return (swap_words(header80) + data[80:]).hex()


def midstate_of_header(header80):
    """The midstate text getwork gives: the SHA-256 state after the first 64 header bytes, each
    word stored least significant byte first."""
    return struct.pack("<8I", *sha256_compress(SHA256_INIT, header80[:64])).hex()


def target_from_work(target_hex):
    """getwork's target text reads least significant byte first."""
    return int.from_bytes(bytes.fromhex(target_hex), "little")


def target_from_template(target_hex):
    """getblocktemplate's target text reads most significant byte first."""
    return int(target_hex, 16)


def pow_hash_value(header80):
    return int.from_bytes(qp.scrypt_pow_hash(header80), "little")


def with_nonce(header76, nonce):
    return header76 + struct.pack("<I", nonce)


# ---------------------------------------------------------------------------------------------
# JSON-RPC


class RPCError(Exception):
    def __init__(self, error):
        super().__init__("%s: %s" % (error.get("code"), error.get("message")))
        self.error = error


class HTTPFailure(Exception):
    pass


class RPCConnection:
    def __init__(self, url, userpass, log=None, timeout=60):
        parts = urllib.parse.urlsplit(url if "://" in url else "http://" + url)
        self.host = parts.hostname or "127.0.0.1"
        self.port = parts.port or 22378
        self.auth = "Basic " + base64.b64encode(userpass.encode()).decode()
        self.log = log
        self.timeout = timeout
        self.ident = 0

    def call(self, method, *params):
        """The result, or RPCError for an error reply, HTTPFailure when no reply came."""
        self.ident += 1
        body = json.dumps({"method": method, "params": list(params), "id": self.ident})
        if self.log:
            self.log("JSON protocol request:\n" + body)
        try:
            conn = http.client.HTTPConnection(self.host, self.port, timeout=self.timeout)
            conn.request("POST", "/", body, {"Authorization": self.auth, "Content-Type": "application/json"})
            response = conn.getresponse()
            text = response.read().decode(errors="replace")
            conn.close()
        except (OSError, http.client.HTTPException) as e:
            raise HTTPFailure(str(e) or type(e).__name__)
        if self.log:
            self.log("JSON protocol response:\n" + text.strip())
        try:
            reply = json.loads(text)
        except ValueError:
            raise HTTPFailure("The requested URL returned error: %d" % response.status)
        if not isinstance(reply, dict):
            raise HTTPFailure("The requested URL returned error: %d" % response.status)
        if reply.get("error") is not None:
            raise RPCError(reply["error"])
        return reply.get("result")


# ---------------------------------------------------------------------------------------------
# Jobs: one header to scan, and what to send back when a nonce meets the target


class GetworkJob:
    def __init__(self, work):
        self.work = work
        self.header = header_from_work_data(work["data"])
        self.target = target_from_work(work["target"])
        if work.get("midstate") is not None and work["midstate"] != midstate_of_header(self.header):
            raise ValueError("the midstate does not belong to the data")

    def submit(self, rpc, nonce):
        data = work_data_from_header(with_nonce(self.header[:76], nonce), self.work["data"])
        return rpc.call("getwork", data) is True


class TemplateJob:
    """Our own block from a getblocktemplate reply: a coinbase paying coinbasevalue to the given
    script with the extra nonce and the node's flags in its input script, then the template's
    transactions."""

    def __init__(self, template, coinbase_script, extranonce):
        flags = bytes.fromhex(template.get("coinbaseaux", {}).get("flags", ""))
        script_sig = qp.pack_var_bytes(struct.pack("<I", extranonce)) + flags
        coinbase = qp.Transaction(vin=[qp.TxIn(scriptSig=script_sig)],
                                  vout=[qp.TxOut(template["coinbasevalue"], coinbase_script)])
        vtx = [coinbase]
        for entry in template["transactions"]:
            tx = qp.Transaction.parse(qp.ByteReader(bytes.fromhex(entry["data"])))
            if qp.hash_to_hex(tx.get_hash()) != entry["hash"]:
                raise ValueError("template transaction hash does not match its data")
            vtx.append(tx)
        self.block = qp.Block(template["version"], qp.hex_to_hash(template["previousblockhash"]), b"",
                              template["curtime"], int(template["bits"], 16), 0, vtx)
        self.block.hashMerkleRoot = self.block.compute_merkle_root()
        self.header = self.block.header()
        self.target = target_from_template(template["target"])
        if self.target != qp.bits_to_target(self.block.nBits):
            raise ValueError("the template's target does not match its bits")

    def submit(self, rpc, nonce):
        self.block.nNonce = nonce
        return rpc.call("getblocktemplate", {"mode": "submit", "data": self.block.serialize().hex()}) is None


# ---------------------------------------------------------------------------------------------
# Workers: each scans the nonces start, start + stride, ... of the current job


def worker_main(index, stride, jobs, results, generation):
    scrypt = hashlib.scrypt
    job_id = None
    header76 = target = None
    nonce = index
    hashes = 0
    started = time.monotonic()
    # The desktop stops its miner with SIGKILL, which leaves the workers running: each ends once
    # its parent is gone.
    parent = os.getppid()
    while True:
        if os.getppid() != parent:
            return
        try:
            item = jobs.get(timeout=0.2) if job_id is None else jobs.get_nowait()
            if item is None:
                return
            if job_id is not None and hashes:
                results.put(("rate", index, hashes, time.monotonic() - started))
            job_id, header76, target = item
            nonce = index
            started, hashes = time.monotonic(), 0
        except queue.Empty:
            if job_id is None:
                continue
        if generation.value != job_id:
            # A newer job is on its way; report and wait for it.
            if hashes:
                results.put(("rate", index, hashes, time.monotonic() - started))
            job_id, hashes = None, 0
            continue
        for _ in range(32):
            header = header76 + struct.pack("<I", nonce)
            hashes += 1
            if int.from_bytes(scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32), "little") <= target:
                results.put(("found", index, job_id, nonce))
            nonce += stride
            if nonce > 0xFFFFFFFF:
                results.put(("rate", index, hashes, time.monotonic() - started))
                job_id, hashes = None, 0
                break


# ---------------------------------------------------------------------------------------------
# The miner


def stamp():
    return time.strftime("[%Y-%m-%d %H:%M:%S] ")


def say(text):
    print(stamp() + text, flush=True)


class Miner:
    def __init__(self, opts):
        self.opts = opts
        self.rpc = RPCConnection(opts.url, opts.userpass, log=say if opts.protocol_dump else None)
        self.accepted = 0
        self.rejected = 0
        self.speeds = {}
        self.extranonce = 0
        self.coinbase_script = bytes.fromhex(opts.coinbase_script)

    def fetch_job(self):
        """The next job; retries failed calls as the options say, or None when they ran out."""
        tries = 0
        while True:
            try:
                if self.opts.protocol == "getwork":
                    return GetworkJob(self.rpc.call("getwork"))
                template = self.rpc.call("getblocktemplate", {})
                self.extranonce += 1
                return TemplateJob(template, self.coinbase_script, self.extranonce)
            except HTTPFailure as e:
                say("HTTP request failed: %s" % e)
            except RPCError as e:
                say("JSON-RPC call failed: %s" % e)
            tries += 1
            if self.opts.retries >= 0 and tries > self.opts.retries:
                return None
            say("JSON-RPC call failed, retry after %d seconds" % self.opts.retry_pause)
            time.sleep(self.opts.retry_pause)

    def total_speed(self):
        return sum(self.speeds.values())

    def report(self, ok):
        if ok:
            self.accepted += 1
        else:
            self.rejected += 1
        total = self.accepted + self.rejected
        say("accepted: %d/%d (%.2f%%), %.2f khash/s %s" % (
            self.accepted, total, 100.0 * self.accepted / total, self.total_speed(),
            "(yay!!!)" if ok else "(booooo)"))

    def run(self):
        opts = self.opts
        deadline = time.monotonic() + opts.max_seconds if opts.max_seconds else None
        generation = multiprocessing.Value("l", 0)
        results = multiprocessing.Queue()
        job_queues = [multiprocessing.Queue() for _ in range(opts.threads)]
        workers = [multiprocessing.Process(target=worker_main, args=(i, opts.threads, job_queues[i], results,
                                                                     generation), daemon=True)
                   for i in range(opts.threads)]
        for w in workers:
            w.start()
        say("%d miner threads started, using 'scrypt' algorithm." % opts.threads)
        status = 0
        try:
            while True:
                job = self.fetch_job()
                if job is None:
                    status = 1
                    break
                with generation.get_lock():
                    generation.value += 1
                    job_id = generation.value
                for q in job_queues:
                    q.put((job_id, job.header[:76], job.target))
                job_end = time.monotonic() + opts.scantime
                found = None
                while found is None and time.monotonic() < job_end:
                    if deadline and time.monotonic() > deadline:
                        return 2
                    try:
                        item = results.get(timeout=max(0.05, min(1.0, job_end - time.monotonic())))
                    except queue.Empty:
                        continue
                    if item[0] == "rate":
                        _, index, hashes, seconds = item
                        self.speeds[index] = hashes / max(seconds, 1e-6) / 1000.0
                        say("thread %d: %d hashes, %.2f khash/s" % (index, hashes, self.speeds[index]))
                    elif item[0] == "found" and item[2] == job_id:
                        found = item[3]
                with generation.get_lock():
                    generation.value += 1  # every worker drops the job and reports its rate
                if found is None:
                    continue
                try:
                    ok = job.submit(self.rpc, found)
                except (HTTPFailure, RPCError) as e:
                    say("JSON-RPC call failed: %s" % e)
                    ok = False
                self.report(ok)
                if ok and opts.blocks and self.accepted >= opts.blocks:
                    break
        finally:
            for q in job_queues:
                q.put(None)
            for w in workers:
                w.join(timeout=5)
                if w.is_alive():
                    w.terminate()
        return status


def parse_args(argv):
    p = argparse.ArgumentParser(description="scrypt miner for getwork and getblocktemplate")
    p.add_argument("--algo", "-a", default="scrypt", choices=["scrypt"])
    p.add_argument("--scantime", "-s", type=int, default=5)
    p.add_argument("--url", "-o", required=True)
    p.add_argument("--userpass", "-O", required=True)
    p.add_argument("--threads", "-t", type=int, default=1)
    p.add_argument("--retries", "-r", type=int, default=-1)
    p.add_argument("--retry-pause", "-R", type=int, default=30)
    p.add_argument("-P", "--protocol-dump", action="store_true")
    p.add_argument("--protocol", choices=["getwork", "getblocktemplate"], default="getwork")
    p.add_argument("--blocks", type=int, default=0)
    p.add_argument("--coinbase-script", default="51")
    p.add_argument("--max-seconds", type=float, default=0)
    opts = p.parse_args(argv)
    if not 1 <= opts.threads <= 64:
        p.error("--threads must be 1 to 64")
    return opts


def main(argv):
    return Miner(parse_args(argv)).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
