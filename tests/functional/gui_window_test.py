#!/usr/bin/env python3
"""The desktop window as a whole program, under xvfb-run (or on Qt's offscreen platform without
it), on a test-network data directory holding the fixture chain and its keys: quillaretd imports
the chain ("-loadblock") and every fixture key once; quillaret-qt then starts on that directory
and must open at the overview page with the wallet's balances. In the same run the window saves
a picture of every page and dialog (QUILLARET_GUI_SNAPSHOT_DIR); --screenshots DIR keeps them.

The time from the start of quillaret-qt to its window on screen is printed.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine.
Usage: gui_window_test.py --build BUILD_DIR [--screenshots DIR]
"""

import argparse
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from functional_util import check, run_checks, scratch_root  # noqa: E402
from gui_test import GuiProcess, prepare_run, program_env  # noqa: E402

NAME = "gui_window_test"
BASE_PORT = 23900
PAGES = ("overview", "send", "receive", "transactions", "addressbook", "mining",
         "debugwindow", "options", "about", "passphrase")
# The fixture wallet's immature coinbases at height 64, as the wallet model computes them.
IMMATURE = "225000.21 QRL"


def fixture_secrets():
    return [secret for _, secret in du.fixture_keys().values()]


def qrl_text(amount):
    """An amount in coins as the desktop shows it: trailing zeros go, down to two decimals."""
    units = int(round(amount * 100000000))
    text = "%d.%08d" % (units // 100000000, units % 100000000)
    while text.endswith("0") and len(text.split(".")[1]) > 2:
        text = text[:-1]
    return text + " QRL"


def wait_for_file(path, proc, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        if proc.poll() is not None:
            return False
        time.sleep(0.01)
    return False


def wait_for_fixture_chain(node):
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        try:
            if (node.rpc("getinfo")[0] or {}).get("blocks") == 64:
                break
        except OSError:
            pass
        time.sleep(0.2)
    check(node.call("getinfo")["blocks"] == 64, "quillaretd imported the fixture chain")


def prepare_fixture_wallet(node):
    """Makes node's data directory (its node made with "-loadblock" of the fixture chain) one for
    quillaret-qt: the chain imported and every fixture key in its wallet. Returns the balance."""
    node.start()
    wait_for_fixture_chain(node)
    for secret in fixture_secrets():
        result, error = node.rpc("importprivkey", secret, "fixture", timeout=120)
        check(error is None, "quillaretd imports a fixture key")
    balance = node.call("getbalance")
    check(node.stop() == 0, "quillaretd stops cleanly")
    return balance


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--screenshots")
    opts = parser.parse_args()
    build = os.path.abspath(opts.build)
    qt = os.path.join(build, "quillaret-qt")
    daemon = du.find_daemon(NAME, build)
    if daemon is None or not os.path.exists(qt):
        print("%s: quillaret-qt or quillaretd not built, skipped" % NAME)
        return 0
    rc = prepare_run(NAME)
    if rc is not None:
        return rc
    root = scratch_root(build, "gui-window-")
    shots = os.path.join(root, "shots")
    env = program_env(NAME, root, QUILLARET_GUI_SNAPSHOT_DIR=shots)
    node = du.Node(daemon, os.path.join(root, "node"), BASE_PORT,
                   ["-loadblock=" + os.path.join(du.CHAIN, "main.dat")])
    nodes = [node]

    def body():
        balance = prepare_fixture_wallet(node)

        args = du.base_args(node.datadir) + ["-listen=0", "-splash=0"]
        start = time.monotonic()
        gui = GuiProcess(qt, node.datadir, args, env)
        nodes.append(gui)
        shown = wait_for_file(os.path.join(shots, "shown"), gui.proc, 120)
        elapsed = time.monotonic() - start
        if not check(shown, "the window comes up on the fixture chain"):
            return
        print("%s: start to window with the fixture chain: %.2f s" % (NAME, elapsed))
        if not check(wait_for_file(os.path.join(shots, "done"), gui.proc, 60), "the pictures are taken"):
            return
        with open(os.path.join(shots, "done")) as f:
            check(f.read() == "ok\n", "every picture was written")
        with open(os.path.join(shots, "window.txt"), encoding="utf-8") as f:
            fields = dict(line.split("=", 1) for line in f.read().splitlines())
        check(fields.get("title") == "Quillaret - Wallet [testnet]", "the title names the test network: %r"
              % fields.get("title"))
        check(fields.get("page") == "overviewPage", "the window opens at the overview page")
        check(fields.get("labelBalance") == qrl_text(balance),
              "the overview shows the wallet's balance %s (%r)" % (qrl_text(balance), fields.get("labelBalance")))
        check(fields.get("labelUnconfirmed") == "0.00 QRL", "... no unconfirmed amount")
        check(fields.get("labelImmature") == IMMATURE, "... the immature coinbases (%r)" % fields.get("labelImmature"))
        check(fields.get("labelNumTransactions", "").replace(",", "") == "86", "... and 86 transactions")
        for page in PAGES:
            path = os.path.join(shots, page + ".png")
            check(os.path.exists(path) and os.path.getsize(path) > 1000, "a picture of %s" % page)
        if opts.screenshots:
            os.makedirs(opts.screenshots, exist_ok=True)
            for page in PAGES:
                shutil.copy(os.path.join(shots, page + ".png"), opts.screenshots)
        check(gui.stop() == 0, "SIGTERM stops quillaret-qt with exit status 0")

    return run_checks(NAME, body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
