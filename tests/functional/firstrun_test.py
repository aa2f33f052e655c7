#!/usr/bin/env python3
"""The node as a new user first meets it: scripts/run-testnet.sh on a fresh home directory, its
console read through a pipe as a service manager or `tee` would. Each console line arrives as it
is logged; a healthy first start shows no error (the listening sockets of both families, the
missing peers file); the version line carries a date; running the command again keeps the
configuration file, so the client still reaches the running node; a miner without peers says
why it waits. Runs inside a private network namespace with only loopback up: the node listens
on the any-addresses of its own namespace, as a start without "-bind" does."""

import os
import subprocess
import sys
import threading
import time

import daemon_util as du
from functional_util import check, run_checks, stop_process

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "run-testnet.sh")
PORT = 23580
RPCPORT = 23581
NODE_ARGS = ["-upnp=0", "-irc=0", "-discover=0", "-dnsseed=0", "-port=%d" % PORT, "-rpcport=%d" % RPCPORT]


class ScriptNode:
    """The node the script started, for run_checks to stop."""

    def __init__(self, datadir):
        self.datadir = datadir
        self.proc = None

    def stop(self):
        if self.proc is not None:
            stop_process(self.proc)
            self.proc = None


class Console:
    """The node's standard output, read line by line on a thread as it comes."""

    def __init__(self, proc):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(proc,), daemon=True)
        self.thread.start()

    def _read(self, proc):
        for raw in proc.stdout:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))

    def text(self):
        with self.lock:
            return list(self.lines)

    def wait_for(self, part, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(part in line for line in self.text()):
                return True
            time.sleep(0.05)
        return False


def main():
    found = du.daemon_for_test("firstrun_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-firstrun-")
    home = os.path.join(root, "home")
    os.makedirs(home)
    datadir = os.path.join(home, "quillaret-testnet")
    conf = os.path.join(datadir, "quillaret.conf")
    env = dict(os.environ, HOME=home, QUILLARET_BUILD=os.path.abspath(build))
    env.pop("QUILLARET_DATADIR", None)
    started = ScriptNode(datadir)

    def client(*words):
        return du.run(exe, ["-datadir=" + datadir, "-testnet", "-rpcport=%d" % RPCPORT] + list(words))

    def body():
        proc = subprocess.Popen(["bash", SCRIPT] + NODE_ARGS, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                env=env)
        started.proc = proc
        console = Console(proc)
        # Loading a fresh node takes a few seconds; a console held back in a buffer shows nothing
        # until far more has been logged.
        check(console.wait_for("Done loading", 60), "\"Done loading\" reaches the pipe as it is logged")
        lines = console.text()
        errors = [line for line in lines if "ERROR" in line or "Unable to bind" in line]
        check(not errors, "a healthy first start shows no error (got %r)" % errors[:3])
        check(any(line.startswith("Bound to ") for line in lines), "the node listens")
        version = [line for line in lines if line.startswith("Quillaret version ")]
        check(len(version) == 1 and "$Format" not in version[0] and "(" in version[0] and " 20" in version[0],
              "the version line carries the build's date (got %r)" % version)

        with open(conf) as f:
            first = f.read()
        check(first.startswith("rpcpassword=") and os.stat(conf).st_mode & 0o077 == 0,
              "the first run writes a configuration file with a password, readable by its owner only")
        again = subprocess.run(["bash", SCRIPT] + NODE_ARGS, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=env, timeout=60)
        with open(conf) as f:
            check(f.read() == first, "running the command again keeps the configuration file")
        check(again.returncode != 0 and b"probably already running" in again.stderr + again.stdout,
              "and that second node refuses to start beside the first")
        rc, out, err = client("getblockcount")
        check(rc == 0 and out.strip() == "0", "the client still reaches the running node (got %d %r)" % (rc, err))

        rc, out, err = client("setgenerate", "true", "1")
        check(rc == 0, "setgenerate true 1 is taken without a peer")
        check(console.wait_for("CorvaneMiner : waiting for a peer before mining", 20),
              "the log says that the miner waits for a peer")
        time.sleep(1.5)
        check(sum("waiting for a peer" in line for line in console.text()) == 1, "and says it once")

        rc, out, err = client("stop")
        check(rc == 0, "the client stops the node")
        check(proc.wait(timeout=60) == 0, "which ends with status 0")
        console.thread.join(timeout=10)
        check("Quillaret exited" in console.text(), "the console shows the exit line")

    return run_checks("firstrun_test", body, [started], root)


if __name__ == "__main__":
    sys.exit(main())
