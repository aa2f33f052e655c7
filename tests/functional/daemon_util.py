"""Real quillaretd processes for the functional tests: start, wait for "Done loading", ask the
height over the peer protocol (quillaret_peer.py), call the node through the command-line client,
stop with a signal or kill outright. The pass/fail lines and the frame around a test's checks
come from functional_util.py.

Every node runs on the test network with UPnP, IRC, address discovery and DNS seeds off and binds
loopback only. Tests using this module run inside a private network namespace with only loopback
up; daemon_for_test refuses to start them anywhere else.
"""

import argparse
import base64
import http.client
import json
import os
import signal
import socket
import subprocess
import time

import quillaret_peer as qp
from functional_util import check, failures, find_daemon, run_checks, sanitizer_report, scratch_root  # noqa: F401

HERE = os.path.dirname(os.path.abspath(__file__))
CHAIN = os.path.join(HERE, "..", "data", "chain")


def fixture_keys():
    """name -> (address, base-58 secret) of every key in tests/data/chain/keys.txt, in file order."""
    keys = {}
    with open(os.path.join(CHAIN, "keys.txt")) as f:
        for line in f:
            words = line.split()
            if words and words[0] == "key":
                keys[words[1]] = (words[4], words[5])
    return keys

def daemon_for_test(test_name):
    """Reads "--build BUILD_DIR" from the command line; (path of quillaretd, build directory), or
    None after find_daemon said why the test is skipped."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    opts = parser.parse_args()
    exe = find_daemon(test_name, opts.build)
    return None if exe is None else (exe, opts.build)


def base_args(datadir):
    return ["-datadir=" + datadir, "-testnet", "-upnp=0", "-irc=0", "-discover=0", "-dnsseed=0"]


def run(exe, args, timeout=60):
    """Runs quillaretd to its end; (exit status, stdout, stderr) as text."""
    proc = subprocess.run([exe] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace")


RPC_USER = "functional"
RPC_PASSWORD = "functional-test-password"
# Each node's JSON-RPC port is its peer port plus this.
RPC_PORT_OFFSET = 1000


# Every node made in this process, so that the end of a test can stop them and read their
# standard error for sanitizer reports.
all_nodes = []


class Node:
    def __init__(self, exe, datadir, port, extra=(), bind="127.0.0.1"):
        all_nodes.append(self)
        self.exe = exe
        self.datadir = datadir
        self.port = port
        self.rpcport = port + RPC_PORT_OFFSET
        self.bind = bind
        os.makedirs(datadir, exist_ok=True)
        self.extra = list(extra)
        self.proc = None
        self.log_offset = 0

    @property
    def netdir(self):
        return os.path.join(self.datadir, "testnet")

    @property
    def log_path(self):
        return os.path.join(self.netdir, "debug.log")

    def rpc_args(self):
        return ["-rpcuser=" + RPC_USER, "-rpcpassword=" + RPC_PASSWORD, "-rpcport=%d" % self.rpcport]

    def args(self):
        return [self.exe] + base_args(self.datadir) + self.rpc_args() + [
            "-listen=1", "-bind=%s:%d" % (self.bind, self.port), "-port=%d" % self.port] + self.extra

    def cli(self, *words, timeout=60):
        """quillaretd as the command-line client of this node: (exit status, stdout, stderr)."""
        return run(self.exe, base_args(self.datadir) + self.rpc_args() + list(words), timeout=timeout)

    def wait_rpc(self, timeout=60):
        """Waits until the JSON-RPC port takes connections ("Done loading" comes a little before
        the server thread listens)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.rpcport), timeout=5).close()
                return
            except OSError:
                if self.proc is not None and self.proc.poll() is not None:
                    raise RuntimeError("quillaretd exited with %d" % self.proc.returncode)
                time.sleep(0.05)
        raise RuntimeError("the JSON-RPC port %d does not take connections" % self.rpcport)

    def rpc(self, method, *params, timeout=60):
        """One JSON-RPC call through Python's http.client: (result, error) as the reply has them."""
        conn = http.client.HTTPConnection("127.0.0.1", self.rpcport, timeout=timeout)
        try:
            auth = base64.b64encode(("%s:%s" % (RPC_USER, RPC_PASSWORD)).encode()).decode()
            conn.request("POST", "/", json.dumps({"method": method, "params": list(params), "id": 1}),
                         {"Authorization": "Basic " + auth, "Content-Type": "application/json"})
            reply = json.loads(conn.getresponse().read())
        finally:
            conn.close()
        return reply["result"], reply["error"]

    def call(self, method, *params):
        """The result of a call that must succeed."""
        result, error = self.rpc(method, *params)
        if error is not None:
            raise RuntimeError("%s failed: %s" % (method, error))
        return result

    def cli_rpc(self, method, *params, timeout=60):
        """The same call through the command-line client, each parameter written as the user
        would (texts as they are, anything else as JSON): (result, error, exit status). A result
        is the printed text when it is not JSON (the client prints a string as it is)."""
        words = [p if isinstance(p, str) else json.dumps(p) for p in params]
        rc, out, err = self.cli(method, *words, timeout=timeout)
        if rc != 0:
            text = err.strip()
            try:
                return None, json.loads(text[len("error: "):]), rc
            except ValueError:
                return None, {"client": text}, rc
        text = out[:-1] if out.endswith("\n") else out
        if text == "":
            return None, None, rc
        try:
            return json.loads(text), None, rc
        except ValueError:
            return text, None, rc

    def read_log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def start(self, wait=True, timeout=120):
        self.log_offset = len(self.read_log())
        self.stderr = open(os.path.join(self.datadir, "stderr.txt"), "ab")
        self.proc = subprocess.Popen(self.args(), stdout=self.stderr, stderr=self.stderr)
        if wait:
            self.wait_loaded(timeout)

    def wait_loaded(self, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if "Done loading\n" in self.read_log()[self.log_offset:]:
                return
            if self.proc.poll() is not None:
                raise RuntimeError("quillaretd exited with %d while starting" % self.proc.returncode)
            time.sleep(0.05)
        raise RuntimeError("quillaretd did not finish loading")

    def stop(self, sig=signal.SIGTERM, timeout=60):
        """Sends the signal and waits; the exit status (None when it had to be killed)."""
        if self.proc is None:
            return 0
        self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            rc = None
        self.proc = None
        self.stderr.close()
        return rc

    def kill(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc = None
            self.stderr.close()

    def peer(self, timeout=20.0, source=None):
        if source is None:
            return qp.Peer("127.0.0.1", self.port, timeout=timeout)
        sock = socket.create_connection((source, self.port), timeout=timeout, source_address=(source, 0))
        return qp.Peer(sock=sock, timeout=timeout)

    def height(self):
        """The start height the node announces to a new peer. The probe says it is a client (no
        network service), so the node never takes it for the full peer to ask for blocks."""
        nowhere = qp.PeerAddress.ipv4("0.0.0.0", 0)
        msg = qp.VersionMessage(services=0, nTime=int(time.time()), addr_recv=nowhere, addr_from=nowhere,
                                nonce=int.from_bytes(os.urandom(8), "little"), user_agent=b"/peer-test:0.1/")
        with self.peer() as p:
            return p.handshake(msg).start_height

    def wait_height(self, height, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if self.height() >= height:
                    return True
            except (OSError, qp.ProtocolError, TimeoutError):
                pass
            time.sleep(0.5)
        return False

    def tip_after(self, hash_prev):
        """The hash of the block after hash_prev on the node's best chain, from "getheaders"."""
        with self.peer() as p:
            p.handshake()
            p.send_getheaders([hash_prev])
            headers = p.wait_for("headers").obj
            return headers[0].get_hash() if headers else None


def fixture_blocks(name="main.dat"):
    return [r.block for r in qp.read_block_records(os.path.join(CHAIN, name))]
