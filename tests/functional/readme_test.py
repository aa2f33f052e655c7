#!/usr/bin/env python3
"""The README's two-node steps, run as they stand: the lines of its block between the markers
"<!-- readme-test: two-nodes -->" and "<!-- readme-test: end -->" go to bash as one script, from
the top folder of the tree, with HOME a fresh folder. They must end with a payment that node B
sees confirmed, with its comment, and with both nodes stopped. Also checks that
scripts/run-testnet.sh makes its data directory readable by its owner only.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: readme_test.py --build BUILD_DIR
"""

import json
import os
import re
import signal
import subprocess
import sys
import time

import daemon_util as du
from functional_util import check, run_checks

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", ".."))
README = os.path.join(TOP, "README.md")
BEGIN = "<!-- readme-test: two-nodes -->"
END = "<!-- readme-test: end -->"


def readme_block():
    """The script of the README's marked block: its indented code lines, unindented."""
    with open(README) as f:
        text = f.read()
    start = text.index(BEGIN) + len(BEGIN)
    block = text[start:text.index(END, start)]
    lines = [line[4:] for line in block.splitlines() if line.startswith("    ") or not line.strip()]
    return "\n".join(lines).strip() + "\n"


class ReadmeNode:
    """A node the README's steps started with -daemon, found by its pid file, for run_checks."""

    def __init__(self, datadir):
        self.datadir = datadir

    def stop(self):
        try:
            with open(os.path.join(self.datadir, "testnet", "quillaretd.pid")) as f:
                pid = int(f.read().strip())
        except (OSError, ValueError):
            return
        for sig, wait in ((signal.SIGTERM, 60), (signal.SIGKILL, 5)):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                return
            deadline = time.monotonic() + wait
            while time.monotonic() < deadline:
                try:
                    os.kill(pid, 0)
                except ProcessLookupError:
                    return
                time.sleep(0.2)


def wait_gone(pidfile, timeout):
    """True once the process of pidfile has ended (or the file is gone)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(pidfile) as f:
                os.kill(int(f.read().strip()), 0)
        except (OSError, ValueError):
            return True
        time.sleep(0.2)
    return False


def main():
    found = du.daemon_for_test("readme_test")
    if found is None:
        return 0
    exe, build = found
    root = du.scratch_root(build, "quillaret-readme-")
    home = os.path.join(root, "home")
    os.makedirs(home)
    nodes = [ReadmeNode(os.path.join(home, "quillaret-" + n)) for n in "ab"]

    def body():
        script = readme_block()
        check("sendtoaddress" in script and "setgenerate true" in script, "the README's marked block is found")
        exe_path = os.path.abspath(exe)
        if exe_path != os.path.join(TOP, "build", "quillaretd"):
            script = script.replace("build/quillaretd", exe_path)
        env = dict(os.environ, HOME=home)
        try:
            proc = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=TOP, env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            output = proc.stdout.decode(errors="replace")
            rc = proc.returncode
        except subprocess.TimeoutExpired as e:
            output = (e.stdout or b"").decode(errors="replace")
            rc = None
        print(output[-3000:])
        check(rc == 0, "the README's two-node steps run to their end as written (status %r)" % rc)

        for node in nodes:
            check(os.stat(node.datadir).st_mode & 0o777 == 0o700, "%s has mode 0700" % node.datadir)
        # listtransactions is the last JSON array the steps print.
        at = output.rfind("[\n")
        try:
            txs = json.loads(output[at:output.index("\n]", at) + 2])
        except ValueError:
            txs = []
        paid = [t for t in txs if t.get("category") == "receive" and t.get("amount") == 1.5]
        check(len(paid) == 1 and paid[0].get("confirmations", 0) >= 1,
              "node B lists the payment of 1.5 confirmed (got %r)" % paid)
        check(len(paid) == 1 and paid[0].get("tx-comment") == "for the tea", "with its comment")
        # curl's answer: B's height, with the block that confirmed the payment.
        reply = re.search(r'\{"result":(\d+),"error":null,"id":1\}', output)
        check(reply is not None and int(reply.group(1)) >= 65,
              "curl with the configuration file's password reaches node B (got %r)" % (reply and reply.group(0)))
        for node in nodes:
            check(wait_gone(os.path.join(node.datadir, "testnet", "quillaretd.pid"), 60),
                  "%s stopped at the client's stop" % os.path.basename(node.datadir))

        # The set-up script's folder is the owner's alone, like the node's own.
        datadir = os.path.join(home, "quillaret-testnet")
        script_env = dict(env, QUILLARET_BUILD=os.path.abspath(build))
        proc = subprocess.run(["bash", os.path.join(TOP, "scripts", "run-testnet.sh"), "-port=0"], env=script_env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        check(proc.returncode == 1, "run-testnet.sh with a refused option ends with status 1")
        check(os.stat(datadir).st_mode & 0o777 == 0o700, "run-testnet.sh makes its data directory with mode 0700")

    return run_checks("readme_test", body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
