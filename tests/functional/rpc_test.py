#!/usr/bin/env python3
"""The JSON-RPC server of real quillaretd nodes, driven by clients written elsewhere.

Python's http.client with keep-alive, HTTP/1.0 and "Connection: close"; curl with --user and a
wrong password (401, slowed only for a password under 20 characters); a peer at a non-loopback
address admitted or refused by -rpcallowip; TLS through openssl s_client (TLS 1.1 refused) and
through our own client, with a certificate made here by openssl req; bad input (malformed JSON,
no request object, unknown method, wrong parameter type, a body over the limit, a Content-Length
longer than the body, a header flood, an over-long header line, a client sending a byte a
second), each failing alone while others are served, with the node's thread and descriptor
counts back where they were; the connection bound; hundreds of connections that never complete
their head while a client with the password is answered at once; bodies declared huge and never
sent, which cost no memory; a flood of refused passwords, logged a few lines a second and counted;
the command-line client's exit codes; "stop".

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: rpc_test.py --build BUILD_DIR
"""

import argparse
import base64
import http.client
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from functional_util import NodeProcess, check, find_daemon, run_checks, scratch_root  # noqa: E402

BASE_PORT = 23200
ALIAS = "10.77.0.2"  # a non-loopback address added to lo inside the namespace
USER = "rpcuser"
PASSWORD19 = "abcdefghijklmnopqrs"
PASSWORD20 = "abcdefghijklmnopqrst"
IDLE_MS = 4000  # the nodes' shortened connection time limit
# The help listing: one line per command built so far, read from the first node once it runs
# (its exact text is checked by the unit tests); every listing holds these two lines.
HELP = None
HELP_LINES = ("help [command]", "stop")


def auth_header(password, user=USER):
    return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def request_body(method, params=(), ident=1):
    return json.dumps({"method": method, "params": list(params), "id": ident})


def post_bytes(body, password=PASSWORD19, version="HTTP/1.1", extra=""):
    if isinstance(body, str):
        body = body.encode()
    head = "POST / %s\r\n" % version
    if password is not None:
        head += "Authorization: %s\r\n" % auth_header(password)
    head += extra + "Content-Length: %d\r\n\r\n" % len(body)
    return head.encode() + body


class Node(NodeProcess):
    def __init__(self, exe, root, index, password=PASSWORD19, extra=()):
        self.exe = exe
        self.index = index
        self.port = BASE_PORT + index
        self.password = password
        self.datadir = os.path.join(root, "node%d" % index)
        os.makedirs(os.path.join(self.datadir, "testnet"), exist_ok=True)
        self.extra = list(extra)

    def rpc_options(self, password=None):
        return ["-datadir=" + self.datadir, "-testnet", "-rpcuser=" + USER,
                "-rpcpassword=" + (self.password if password is None else password),
                "-rpcport=%d" % self.port]

    def start(self):
        args = [self.exe] + self.rpc_options() + ["-upnp=0", "-irc=0", "-discover=0", "-dnsseed=0",
                                                  "-listen=0", "-server", "-rpcidletimeout=%d" % IDLE_MS] + self.extra
        self.launch(args, self.port, " for JSON-RPC")

    def counts(self):
        """The node's thread and open-descriptor counts."""
        pid = self.proc.pid
        return (len(os.listdir("/proc/%d/task" % pid)), len(os.listdir("/proc/%d/fd" % pid)))

    def settled_counts(self):
        """The counts once no connection is being served: the same for a whole second."""
        last, since = self.counts(), time.monotonic()
        while time.monotonic() - since < 1.0:
            time.sleep(0.1)
            now = self.counts()
            if now != last:
                last, since = now, time.monotonic()
        return last

    def counts_return_to(self, baseline, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            # Fewer is fine (a file the node had open may have closed since); more is a leak.
            if all(now <= then for now, then in zip(self.counts(), baseline)):
                return True
            time.sleep(0.2)
        print("      counts now %s, baseline %s" % (self.counts(), baseline))
        return False

    def client(self, words, password=None, extra=(), timeout=60):
        """Runs quillaretd as the command-line client; (exit code, stdout, stderr)."""
        args = [self.exe] + self.rpc_options(password) + list(extra) + list(words)
        p = subprocess.run(args, capture_output=True, timeout=timeout)
        return p.returncode, p.stdout.decode(), p.stderr.decode()

    def connect(self, source=None, timeout=20):
        if source is None:
            return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return socket.create_connection((source, self.port), timeout=timeout, source_address=(source, 0))


def read_to_end(sock):
    data = b""
    try:
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return data


def exchange(node, data, half_close=False, timeout=20, source=None):
    """Sends raw bytes on a fresh connection and returns everything until the server closes."""
    with node.connect(source=source, timeout=timeout) as sock:
        sock.sendall(data)
        if half_close:
            sock.shutdown(socket.SHUT_WR)
        return read_to_end(sock)


def split_replies(data):
    """[(status, headers dict, body bytes)] of the replies in data, in order."""
    replies = []
    while data:
        head, sep, rest = data.partition(b"\r\n\r\n")
        if not sep:
            break
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        replies.append((status, headers, rest[:length]))
        data = rest[length:]
    return replies


def without_date(data):
    return re.sub(rb"Date: [^\r]*\r\n", b"Date: <date>\r\n", data)


def reply_json(result=None, error=None, ident=1):
    return json.dumps({"result": result, "error": error, "id": ident}, separators=(",", ":")) + "\n"


def http_client_checks(node):
    conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=20)
    headers = {"Authorization": auth_header(PASSWORD19), "Content-Type": "application/json"}
    socks = set()
    ok = True
    for i in range(4):
        conn.request("POST", "/", request_body("help", ident=i), headers)
        resp = conn.getresponse()
        body = resp.read().decode()
        socks.add(id(conn.sock))
        ok = ok and resp.status == 200 and resp.getheader("Connection") == "keep-alive" and \
            json.loads(body) == {"result": HELP, "error": None, "id": i}
    check(ok, "http.client: four requests answered on a kept-alive connection")
    check(len(socks) == 1, "http.client: all on one connection")
    conn.request("POST", "/", request_body("help", ["stop"]), dict(headers, Connection="close"))
    resp = conn.getresponse()
    check(resp.status == 200 and resp.getheader("Connection") == "close" and
          json.loads(resp.read())["result"] == "stop\nStop Quillaret server.",
          "http.client: \"Connection: close\" is answered with close")
    conn.close()

    two = post_bytes(request_body("help", ident=1)) + post_bytes(request_body("help", ["help"], ident=2),
                                                                 extra="Connection: close\r\n")
    replies = split_replies(exchange(node, two))
    check([json.loads(r[2])["id"] for r in replies] == [1, 2] and replies[0][1]["connection"] == "keep-alive",
          "two requests sent back to back are answered in order on one connection")

    replies = split_replies(exchange(node, post_bytes(request_body("help"), version="HTTP/1.0") +
                                     post_bytes(request_body("help"))))
    check(len(replies) == 1 and replies[0][0] == 200 and replies[0][1]["connection"] == "close",
          "HTTP/1.0 without Connection: one reply, then the server closes")
    replies = split_replies(exchange(node, post_bytes(request_body("help"), version="HTTP/1.0",
                                                      extra="Connection: keep-alive\r\n"), half_close=True))
    check(len(replies) == 1 and replies[0][1]["connection"] == "keep-alive",
          "HTTP/1.0 with keep-alive stays open")


def curl(node, password, body, extra=()):
    args = ["curl", "-s", "-o", "-", "-w", "\n%{http_code}", "--user", "%s:%s" % (USER, password),
            "--data-binary", body, "-H", "content-type: text/plain;"] + list(extra) + \
        ["http://127.0.0.1:%d/" % node.port]
    start = time.monotonic()
    p = subprocess.run(args, capture_output=True, timeout=60)
    elapsed = time.monotonic() - start
    out = p.stdout.decode()
    body, _, code = out.rpartition("\n")
    return int(code or 0), body, elapsed


def curl_checks(short, long_):
    code, body, _ = curl(short, PASSWORD19, request_body("help", ident="curl"))
    check(code == 200 and body == reply_json(HELP, None, "curl"), "curl --user: help answered")
    code, body, _ = curl(short, PASSWORD19, request_body("nosuch"))
    check(code == 404 and json.loads(body)["error"] == {"code": -32601, "message": "Method not found"},
          "curl: unknown method is 404 with -32601")
    times = []
    for _ in range(3):
        code, body, elapsed = curl(short, "wrong", request_body("help"))
        times.append(elapsed)
    check(code == 401 and len(body.encode()) == 296, "curl: a wrong password gets the 401 page of 296 bytes")
    check(min(times) >= 0.25, "a wrong password is answered after 250 ms when the password has 19 characters "
          "(%.3f s)" % min(times))
    times = []
    for _ in range(3):
        code, body, elapsed = curl(long_, "wrong", request_body("help"))
        times.append(elapsed)
    check(code == 401 and min(times) < 0.25, "and at once when it has 20 (%.3f s)" % min(times))
    code, body, _ = curl(short, PASSWORD19, "", ["-X", "POST", "-H", "Authorization:"])
    check(code == 401, "curl without credentials: 401")


def allow_checks(admitting, refusing, loopback_only):
    subprocess.run(["ip", "addr", "add", ALIAS + "/32", "dev", "lo"], check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    replies = split_replies(exchange(admitting, post_bytes(request_body("help"), password=PASSWORD20,
                                                           extra="Connection: close\r\n"), source=ALIAS))
    check(len(replies) == 1 and replies[0][0] == 200,
          "-rpcallowip=10.77.0.*: a peer at %s is served" % ALIAS)
    data = exchange(refusing, post_bytes(request_body("help")), source=ALIAS)
    version = re.search(rb"Server: quillaret-json-rpc/([^\r]*)\r\n", data)
    expected = (b"HTTP/1.1 403 Forbidden\r\nDate: <date>\r\nConnection: close\r\nContent-Length: 0\r\n"
                b"Content-Type: application/json\r\nServer: quillaret-json-rpc/" +
                (version.group(1) if version else b"?") + b"\r\n\r\n")
    check(without_date(data) == expected, "-rpcallowip=10.77.1.*: a peer at %s gets exactly the 403 reply" % ALIAS)
    replies = split_replies(exchange(refusing, post_bytes(request_body("help"), extra="Connection: close\r\n")))
    check(len(replies) == 1 and replies[0][0] == 200, "loopback is still served with -rpcallowip")
    refused = False
    try:
        exchange(loopback_only, post_bytes(request_body("help")), source=ALIAS, timeout=5)
    except OSError:
        refused = True
    check(refused, "without -rpcallowip nothing listens beyond loopback")

    # IPv4-compatible sources (::a.b.c.d) are IPv6 addresses anyone may send: neither loopback
    # nor matched by an IPv4 pattern.
    for source in ("::127.0.0.1", "::10.77.1.5"):
        subprocess.run(["ip", "-6", "addr", "add", source + "/128", "dev", "lo", "nodad"], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            data = exchange(refusing, post_bytes(request_body("help"), extra="Connection: close\r\n"), source=source)
        except OSError as e:
            data = repr(e).encode()
        check(data.startswith(b"HTTP/1.1 403 Forbidden\r\n"),
              "-rpcallowip=10.77.1.*: a peer at %s gets 403 (got %r)" % (source, data[:40]))


class Keeper:
    """A kept-alive http.client connection that sends help every 0.3 s in a thread of its own,
    recording whether each answer came, on that same connection, and how long it took."""

    def __init__(self, node):
        self.conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=20)
        self.headers = {"Authorization": auth_header(PASSWORD19)}
        self.results = []
        self.socks = set()
        self.stopping = threading.Event()
        self.request()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def request(self):
        start = time.monotonic()
        try:
            self.conn.request("POST", "/", request_body("help"), self.headers)
            resp = self.conn.getresponse()
            ok = resp.status == 200 and json.loads(resp.read())["result"] == HELP
        except (OSError, http.client.HTTPException):
            ok = False
        self.socks.add(id(self.conn.sock))
        self.results.append((ok, time.monotonic() - start))

    def run(self):
        while not self.stopping.wait(0.3):
            self.request()

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.conn.close()
        return all(ok for ok, _ in self.results) and len(self.socks) == 1, \
            max(elapsed for _, elapsed in self.results), len(self.results)


def bad_input_checks(node):
    baseline = node.settled_counts()
    keeper = Keeper(node)

    cases = [
        ("malformed JSON", post_bytes('{"method":'), 500, {"code": -32700, "message": "Parse error"}),
        ("a top-level string", post_bytes('"help"'), 500,
         {"code": -32700, "message": "Top-level object parse error"}),
        ("a request without method", post_bytes('{"id":1}'), 400, {"code": -32600, "message": "Missing method"}),
        ("unknown method", post_bytes(request_body("nosuch")), 404, {"code": -32601, "message": "Method not found"}),
        ("a wrong parameter type", post_bytes(request_body("help", [1])), 500,
         {"code": -1, "message": "value is type int, expected str"}),
        ("a body over the size limit",
         b"POST / HTTP/1.1\r\nAuthorization: " + auth_header(PASSWORD19).encode() +
         b"\r\nContent-Length: 33554433\r\n\r\n{}", 500, {"code": -32700, "message": "Parse error"}),
    ]
    for what, data, status, error in cases:
        replies = split_replies(exchange(node, data))
        check(len(replies) == 1 and replies[0][0] == status and replies[0][1]["connection"] == "close" and
              json.loads(replies[0][2])["error"] == error,
              "%s: HTTP %d with %s, then the connection ends" % (what, status, error["code"]))

    replies = split_replies(exchange(node, post_bytes('[{"method":"help","id":1},1,{"method":"nosuch","id":3}]')))
    batch = json.loads(replies[0][2]) if replies else []
    check(len(replies) == 1 and replies[0][0] == 200 and len(batch) == 3 and batch[0]["result"] == HELP and
          batch[1]["error"] == {"code": -32600, "message": "Invalid Request object"} and
          batch[2]["error"]["code"] == -32601,
          "a batch with an element that is no request object: 200, the element fails with -32600")

    # The body is shorter than its Content-Length: padded with zero bytes it is no JSON.
    short = b"POST / HTTP/1.1\r\nAuthorization: " + auth_header(PASSWORD19).encode() + \
        b"\r\nContent-Length: 100\r\n\r\n" + request_body("help").encode()
    replies = split_replies(exchange(node, short, half_close=True))
    check(len(replies) == 1 and replies[0][0] == 500 and json.loads(replies[0][2])["error"]["code"] == -32700,
          "Content-Length longer than the body, client half-closed: -32700 at once")
    start = time.monotonic()
    replies = split_replies(exchange(node, short))
    elapsed = time.monotonic() - start
    check(len(replies) == 1 and replies[0][0] == 500 and elapsed >= IDLE_MS / 1000.0 - 0.5,
          "Content-Length longer than the body, client waiting: -32700 when the time limit passes (%.1f s)" % elapsed)

    flood = b"POST / HTTP/1.1\r\n" + b"".join(b"X-Flood-%d: 1\r\n" % i for i in range(200)) + b"\r\n"
    check(exchange(node, flood) == b"", "a header flood is closed without a reply")
    long_line = b"POST / HTTP/1.1\r\nX-Long: " + b"a" * 9000 + b"\r\n\r\n"
    check(exchange(node, long_line) == b"", "a header line over 8192 bytes is closed without a reply")

    # A client that sends a byte a second holds its own connection only, until its head is overdue.
    data = post_bytes(request_body("help"))
    with node.connect(timeout=30) as sock:
        start = time.monotonic()
        try:
            for i in range(len(data)):
                sock.sendall(data[i:i + 1])
                time.sleep(1)
        except OSError:
            pass
        answer = read_to_end(sock)
        elapsed = time.monotonic() - start
    check(answer == b"" and elapsed < IDLE_MS / 1000.0 + 3,
          "a client sending a byte a second is closed without a reply when its head is overdue (%.1f s)" % elapsed)

    served, slowest, count = keeper.stop()
    check(served and count >= 20, "meanwhile a kept-alive connection was served %d times, %.3f s at most" %
          (count, slowest))
    check(node.counts_return_to(baseline), "thread and descriptor counts return to where they were %s" %
          (baseline,))


def long_address_checks(node):
    """Address texts far longer than any address are refused at once, with the usual answers;
    decoding them would hold the node for minutes."""
    text = "z" * 1000000
    cases = [
        ("validateaddress", [text], lambda r, e: e is None and r == {"isvalid": False}),
        ("getreceivedbyaddress", [text], lambda r, e: e == {"code": -5, "message": "Invalid Quillaret address"}),
        ("sendtoaddress", [text, 1], lambda r, e: e is not None and e["code"] == -5),
        ("setaccount", [text, "a"], lambda r, e: e == {"code": -5, "message": "Invalid Quillaret address"}),
        ("importprivkey", [text], lambda r, e: e is not None and e["code"] == -5),
    ]
    for method, params, good in cases:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=20)
            conn.request("POST", "/", request_body(method, params),
                         {"Authorization": auth_header(PASSWORD19), "Content-Type": "application/json"})
            reply = json.loads(conn.getresponse().read())
            conn.close()
            result, error = reply["result"], reply["error"]
        except (OSError, ValueError) as e:
            result, error = None, repr(e)
        check(isinstance(error, (dict, type(None))) and good(result, error),
              "%s with a 1,000,000-character address: answered at once (%r)" % (method, error))


def kept_alive(node):
    """A raw connection that was answered once and stays open."""
    sock = node.connect()
    sock.sendall(post_bytes(request_body("getblockcount")))
    data = b""
    while True:
        head, sep, body = data.partition(b"\r\n\r\n")
        length = re.search(rb"Content-Length: (\d+)", head)
        if sep and length and len(body) >= int(length.group(1)):
            return sock
        chunk = sock.recv(4096)
        if not chunk:
            return sock
        data += chunk


def bound_checks(node):
    baseline = node.settled_counts()
    # Connections that passed authorization keep their slots: with 64 of them a 65th waits.
    held = [kept_alive(node) for _ in range(64)]
    waiting = node.connect()
    waiting.settimeout(1.0)
    waiting.sendall(post_bytes(request_body("help"), extra="Connection: close\r\n"))
    answered_early = True
    try:
        answered_early = waiting.recv(1) != b""
    except socket.timeout:
        answered_early = False
    check(not answered_early, "with 64 authorized connections served a 65th waits")
    held.pop().close()
    waiting.settimeout(3.0)
    replies = split_replies(read_to_end(waiting))
    check(len(replies) == 1 and replies[0][0] == 200, "and is served once one of them closes")
    waiting.close()
    for sock in held:
        sock.close()
    check(node.counts_return_to(baseline), "counts return after the 64 connections end")


def slow_client_checks(node):
    """Connections that never complete their head, silent ones and ones sending a byte a second
    (reconnecting when closed), do not keep a client with the password out."""
    baseline = node.settled_counts()
    silent = [node.connect() for _ in range(200)]
    trickling = [node.connect() for _ in range(100)]
    data = post_bytes(request_body("help"))
    stopping = threading.Event()
    most_threads = [0]

    def trickle():
        i = 0
        while not stopping.wait(1.0):
            for n, sock in enumerate(trickling):
                try:
                    sock.send(data[i % len(data):i % len(data) + 1])
                except OSError:
                    sock.close()
                    try:
                        trickling[n] = node.connect(timeout=5)
                    except OSError:
                        pass
            i += 1
            most_threads[0] = max(most_threads[0], node.counts()[0])

    thread = threading.Thread(target=trickle)
    thread.start()
    time.sleep(1.5)
    times = []
    ok = True
    headers = {"Authorization": auth_header(PASSWORD19)}
    for i in range(4):
        start = time.monotonic()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=20)
            conn.request("POST", "/", request_body("getblockcount", ident=i), headers)
            resp = conn.getresponse()
            ok = ok and resp.status == 200 and json.loads(resp.read()) == {"result": 0, "error": None, "id": i}
            conn.close()
        except (OSError, http.client.HTTPException):
            ok = False
        times.append(time.monotonic() - start)
        time.sleep(0.4)
    stopping.set()
    thread.join()
    for sock in silent + trickling:
        sock.close()
    check(ok and max(times) < 2.0, "with 200 silent and 100 trickling connections getblockcount is answered at once "
          "(%.3f s at most)" % max(times))
    check(most_threads[0] <= baseline[0] + 128, "the node's threads stay bounded meanwhile (%d, baseline %d)" %
          (most_threads[0], baseline[0]))
    check(node.counts_return_to(baseline), "thread and descriptor counts return afterwards")


def rss_kib(node):
    with open("/proc/%d/status" % node.proc.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def large_length_checks(node):
    """A body's memory follows what arrives, not the length declared."""
    before = rss_kib(node)
    head = b"POST / HTTP/1.1\r\nAuthorization: " + auth_header(PASSWORD19).encode() + \
        b"\r\nContent-Length: 33554432\r\n\r\n[" + b" " * 1000
    socks = []
    for _ in range(32):
        sock = node.connect()
        sock.sendall(head)
        socks.append(sock)
    time.sleep(1.0)
    during = rss_kib(node)
    for sock in socks:
        sock.close()
    check(during - before < 64 * 1024, "32 authorized connections declaring 32 MiB and sending 1 KB: the node's "
          "memory grows by %d KiB" % (during - before))
    code, _, _ = curl(node, PASSWORD19, request_body("getblockcount"))
    check(code == 200, "and the node answers on")


def log_flood_checks(node):
    """Refused passwords are logged a few lines a second; the rest are counted in the log."""
    log_path = os.path.join(node.datadir, "testnet", "debug.log")
    offset = os.path.getsize(log_path)
    wrong = post_bytes(request_body("help"), password="wrong")
    counts = []

    def guess():
        n = 0
        end = time.monotonic() + 1.5
        while time.monotonic() < end:
            if exchange(node, wrong, source=ALIAS).startswith(b"HTTP/1.0 401"):
                n += 1
        counts.append(n)

    start = time.monotonic()
    threads = [threading.Thread(target=guess) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    attempts = sum(counts)
    deadline = time.monotonic() + 5
    while True:
        with open(log_path, "rb") as f:
            f.seek(offset)
            text = f.read().decode("latin-1")
        lines = len(re.findall(r"ThreadRPCServer incorrect password attempt from (::ffff:)?%s\n" % re.escape(ALIAS),
                               text))
        untold = sum(int(n) for n in
                     re.findall(r"ThreadRPCServer \.\.\. and (\d+) more incorrect password attempts refused\n", text))
        if lines + untold >= attempts or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    check(attempts > 100 and lines + untold == attempts,
          "%d refused passwords: %d logged, %d counted in the log" % (attempts, lines, untold))
    check(lines <= 5 * (int(elapsed) + 2), "at most 5 lines a second about them (%d in %.1f s)" % (lines, elapsed))


def make_certificate(directory):
    p = subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", os.path.join(directory, "server.pem"),
                        "-out", os.path.join(directory, "server.cert")], capture_output=True, timeout=120)
    return p.returncode == 0


def s_client(node, data, extra=()):
    args = ["openssl", "s_client", "-connect", "127.0.0.1:%d" % node.port, "-quiet", "-ign_eof"] + list(extra)
    p = subprocess.run(args, input=data, capture_output=True, timeout=60)
    return p.returncode, p.stdout


def tls_checks(node):
    rc, out = s_client(node, post_bytes(request_body("help"), extra="Connection: close\r\n"))
    replies = split_replies(out)
    check(len(replies) == 1 and replies[0][0] == 200 and json.loads(replies[0][2])["result"] == HELP,
          "openssl s_client: help answered over TLS")
    rc, out = s_client(node, post_bytes(request_body("help"), extra="Connection: close\r\n"), ["-tls1_2"])
    check(b"HTTP/1.1 200 OK" in out, "TLS 1.2 is accepted")
    rc, out = s_client(node, post_bytes(request_body("help"), extra="Connection: close\r\n"),
                       ["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"])
    check(b"HTTP/1.1" not in out, "TLS 1.1 is refused")
    rc, out, err = node.client(["help"], extra=["-rpcssl"])
    check(rc == 0 and out == HELP + "\n", "our client with -rpcssl: help over TLS")
    rc, out, err = node.client(["help"])
    check(rc == 87 and err == "error: no response from server\n", "our client without -rpcssl gets no response")
    rc, out = s_client(node, post_bytes(request_body("help"), password="wrong"))
    check(out.startswith(b"HTTP/1.0 401 Authorization Required\r\n"), "TLS with a wrong password: 401")


def client_checks(node, down_port):
    cases = [
        (["help"], None, (), 0, HELP + "\n", ""),
        (["help", "stop"], None, (), 0, "stop\nStop Quillaret server.\n", ""),
        (["nosuchcommand"], None, (), 89, "", 'error: {"code":-32601,"message":"Method not found"}\n'),
        (["help", "a", "b"], None, (), 1, "",
         'error: {"code":-1,"message":"help [command]\\nList commands, or get help for a command."}\n'),
        (["help", "1"], None, (), 0, "help: unknown command: 1\n", ""),
        (["getbalance", "abc", "def"], None, (), 87, "", "error: Error parsing JSON:def\n"),
        (["listtransactions", "*", "1.5"], None, (), 87, "", "error: value is type real, expected int\n"),
        (["help"], "wrong", (), 87, "", "error: incorrect rpcuser or rpcpassword (authorization failed)\n"),
        (["help"], None, ("-rpcport=%d" % down_port,), 87, "", "error: couldn't connect to server\n"),
        # 65536 + the node's port would reach the node if it were cut to 16 bits.
        (["help"], None, ("-rpcport=%d" % (65536 + node.port),), 87, "",
         "error: Invalid port for -rpcport=<port>: '%d' (use 1 to 65535)\n" % (65536 + node.port)),
        # Read up to the point, this would reach the node.
        (["help"], None, ("-rpcport=%d.9" % node.port,), 87, "",
         "error: Invalid port for -rpcport=<port>: '%d.9' (use 1 to 65535)\n" % node.port),
    ]
    # An integer parameter typed on the command line reaches the node as an integer.
    rc, out, err = node.client(["getnetworkhashps", "10"])
    check(rc == 0 and re.fullmatch(r"\d+\n", out) is not None,
          "client getnetworkhashps 10: the hash rate (got %d, %r)" % (rc, out or err))
    for words, password, extra, code, out, err in cases:
        got = node.client(words, password=password, extra=extra)
        check(got == (code, out, err), "client %s%s: exit %d" % (" ".join(words), " (%s)" % " ".join(extra) if extra
                                                               else "", code) +
              ("" if got == (code, out, err) else " (got %r)" % (got,)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    opts = parser.parse_args()
    exe = find_daemon("rpc_test", opts.build)
    if exe is None:
        return 0

    root = scratch_root(opts.build, "quillaret-rpc-")
    plain = Node(exe, root, 0)
    long_password = Node(exe, root, 1, password=PASSWORD20, extra=["-rpcallowip=10.77.0.*"])
    refusing = Node(exe, root, 2, extra=["-rpcallowip=10.77.1.*"])
    tls = Node(exe, root, 3, extra=["-rpcssl"])
    nodes = [plain, long_password, refusing, tls]

    def body():
        check(make_certificate(os.path.join(tls.datadir, "testnet")), "openssl req makes a certificate and key")
        global HELP
        for node in nodes:
            node.start()
        rc, out, err = plain.client(["help"])
        HELP = out[:-1] if out.endswith("\n") else out
        check(rc == 0 and all(line in HELP.split("\n") for line in HELP_LINES),
              "help lists the commands, help and stop among them")
        http_client_checks(plain)
        curl_checks(plain, long_password)
        allow_checks(long_password, refusing, plain)
        tls_checks(tls)
        client_checks(plain, BASE_PORT + 9)
        bad_input_checks(plain)
        long_address_checks(plain)
        bound_checks(plain)
        slow_client_checks(plain)
        large_length_checks(plain)
        log_flood_checks(long_password)
        rc, out, err = plain.client(["stop"])
        check(rc == 0 and out == "Quillaret server has now stopped running!\n", "client stop: the node says it stops")
        try:
            rc = plain.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            rc = None
        check(rc == 0, "and the node exits with 0")
        for node in nodes[1:]:
            check(node.stop() == 0, "node %d stops cleanly on SIGTERM" % node.index)

    return run_checks("rpc_test", body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
