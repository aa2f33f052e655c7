#!/usr/bin/env python3
"""The desktop program driven as a user would drive it, under xvfb-run (a real X server), on a
test-network data directory with the fixture chain and its keys, beside a second quillaretd on
loopback that it connects to.

quillaret-qt-scenario is quillaret-qt (the same start-up, window and shut-down) with a driver
that clicks and types on the window's widgets by object name (tests/unit/gui/driver); it runs
from a scratch folder holding a "minerd" launcher for pyminer.py, since the mining page looks
for the pool miner beside its own executable. In one run:
  send         a payment with a comment from the send page to an address of the second node: it
               shows in the desktop's transaction view (with the comment in its details) and in
               the second node's listtransactions (with the same transaction comment);
  addressbook  a sending address added, its label edited through the context menu's edit
               dialog, and the page exported: the CSV's exact bytes;
  solo         solo mining on the mining page mines a block (it also confirms the payment);
  pool         pool mining runs pyminer.py against the second node: an accepted share and the
               speed show on the page, and the share is a block the second node took.
Each step's time is printed.

Without xvfb-run (and no display) the test is skipped. Run inside a private network namespace
with only loopback (scripts/test-all.sh does so); it refuses to run where it could reach another
machine.
Usage: gui_scenario_test.py --build BUILD_DIR
"""

import argparse
import os
import re
import shutil
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from functional_util import check, run_checks, scratch_root  # noqa: E402
from gui_test import GuiProcess, prepare_run, program_env  # noqa: E402
from gui_window_test import prepare_fixture_wallet, wait_for_fixture_chain  # noqa: E402

NAME = "gui_scenario_test"
BASE_PORT = 24100
HERE = os.path.dirname(os.path.abspath(__file__))
MINER = os.path.join(HERE, "pyminer.py")
POOL_THREADS = max(1, min(16, os.cpu_count() or 1))
AMOUNT = 12.5
COMMENT = "rent for March & more <3"
LABEL = "Alpha payee"
FRIEND_LABEL = "Beta friend"
FRIEND_EDITED = "Beta friend edited"
# Solo mining needs about 2^20 scrypt hashes; pool mining the same in Python processes.
STEP_TIMEOUT = 900


def read_report(path):
    fields = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f.read().splitlines():
                key, _, value = line.partition("=")
                fields[key] = value
    except OSError:
        pass
    return fields


def install_program(build, folder):
    """The scenario program in a folder of its own beside a "minerd" that runs pyminer.py."""
    os.makedirs(folder)
    exe = os.path.join(folder, "quillaret-qt-scenario")
    shutil.copy2(os.path.join(build, "quillaret-qt-scenario"), exe)
    launcher = os.path.join(folder, "minerd")
    with open(launcher, "w") as f:
        f.write('#!/bin/sh\nexec "%s" "%s" "$@"\n' % (sys.executable, MINER))
    os.chmod(launcher, os.stat(launcher).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return exe


def csv_field(text):
    return '"' + text.replace('"', '""') + '"'


def scenario_build(name):
    """(build directory, its quillaretd) for a test that drives quillaret-qt-scenario, read from
    "--build BUILD_DIR"; or (None, exit code) when the test is skipped here or was run again in a
    private /dev/shm or under xvfb-run (see prepare_run)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    opts = parser.parse_args()
    build = os.path.abspath(opts.build)
    daemon = du.find_daemon(name, build)
    if daemon is None or not os.path.exists(os.path.join(build, "quillaret-qt-scenario")):
        print("%s: quillaret-qt-scenario or quillaretd not built, skipped" % name)
        return None, 0
    if not os.environ.get("DISPLAY") and not shutil.which("xvfb-run"):
        print("%s: SKIPPED: xvfb-run is not installed (package xvfb) and there is no display" % name)
        return None, 0
    rc = prepare_run(name)
    if rc is not None:
        return None, rc
    return build, daemon


def main():
    build, daemon = scenario_build(NAME)
    if build is None:
        return daemon
    root = scratch_root(build, "gui-scenario-")
    out = os.path.join(root, "scenario.txt")
    csv = os.path.join(root, "book.csv")
    wallet_node = du.Node(daemon, os.path.join(root, "gui"), BASE_PORT,
                          ["-loadblock=" + os.path.join(du.CHAIN, "main.dat")])
    other = du.Node(daemon, os.path.join(root, "other"), BASE_PORT + 2,
                    ["-loadblock=" + os.path.join(du.CHAIN, "main.dat")])
    nodes = [wallet_node, other]

    def body():
        prepare_fixture_wallet(wallet_node)
        other.start()
        wait_for_fixture_chain(other)
        payto = other.call("getnewaddress")
        friend = other.call("getnewaddress")

        exe = install_program(build, os.path.join(root, "bin"))
        env = program_env(NAME, root, QUILLARET_GUI_SCENARIO="send,addressbook,solo,pool",
                          QUILLARET_GUI_SCENARIO_OUT=out, QUILLARET_GUI_SCENARIO_TIMEOUT=str(STEP_TIMEOUT),
                          QUILLARET_GUI_SCENARIO_PAYTO=payto, QUILLARET_GUI_SCENARIO_AMOUNT=str(AMOUNT),
                          QUILLARET_GUI_SCENARIO_COMMENT=COMMENT, QUILLARET_GUI_SCENARIO_LABEL=LABEL,
                          QUILLARET_GUI_SCENARIO_FRIEND=friend, QUILLARET_GUI_SCENARIO_FRIEND_LABEL=FRIEND_LABEL,
                          QUILLARET_GUI_SCENARIO_FRIEND_EDITED=FRIEND_EDITED, QUILLARET_GUI_SCENARIO_CSV=csv,
                          QUILLARET_GUI_SCENARIO_POOL_SERVER="127.0.0.1",
                          QUILLARET_GUI_SCENARIO_POOL_PORT=str(other.rpcport),
                          QUILLARET_GUI_SCENARIO_POOL_USER=du.RPC_USER,
                          QUILLARET_GUI_SCENARIO_POOL_PASSWORD=du.RPC_PASSWORD,
                          QUILLARET_GUI_SCENARIO_POOL_THREADS=str(POOL_THREADS))
        args = du.base_args(wallet_node.datadir) + [
            "-listen=0", "-splash=0", "-connect=127.0.0.1:%d" % other.port, "-genproclimit=4"]
        start = time.monotonic()
        gui = GuiProcess(exe, wallet_node.datadir, args, env)
        nodes.append(gui)
        try:
            status = gui.proc.wait(timeout=4 * STEP_TIMEOUT)
        except Exception:
            status = None
        print("%s: the whole run took %.1f s" % (NAME, time.monotonic() - start))
        fields = read_report(out)
        for step in ("send", "addressbook", "solo", "pool"):
            if step + "_seconds" in fields:
                print("%s: step %s: %s s" % (NAME, step, fields[step + "_seconds"]))
        check(fields.get("done") == "ok", "every step ran: %r" % fields.get("done"))
        check(status == 0, "quillaret-qt-scenario quits with exit status 0 (%r)" % status)

        # The payment, in the desktop's history and in the other node's.
        check(fields.get("send_boxes", "").startswith("Confirm send coins"), "the send is confirmed in its box: %r"
              % fields.get("send_boxes"))
        check(fields.get("send_form_cleared") == "1", "the send page clears its form after the payment")
        # The view's id of a record is the transaction's followed by the record's index.
        txid = fields.get("send_txid", "").split("-")[0]
        check(re.fullmatch("[0-9a-f]{64}", txid) is not None, "the transaction view shows the payment: %r" % txid)
        check(int(fields.get("send_amount", "0")) == -int(AMOUNT * 100000000),
              "... as %s coins sent (%r)" % (AMOUNT, fields.get("send_amount")))
        check(fields.get("send_label") == LABEL, "... to the label given (%r)" % fields.get("send_label"))
        check(fields.get("send_description_has_comment") == "1", "... with the comment in its details")
        received = [t for t in other.call("listtransactions", "*", 100) if t.get("txid") == txid]
        check(len(received) == 1, "the other node's listtransactions shows the payment")
        if received:
            entry = received[0]
            check(entry["category"] == "receive" and entry["address"] == payto and entry["amount"] == AMOUNT,
                  "... received on its address, %s coins: %r" % (AMOUNT, entry))
            check(entry.get("tx-comment") == "text:" + COMMENT, "... with the transaction comment: %r"
                  % entry.get("tx-comment"))

        # The address book.
        check(fields.get("book_new_title") == "New sending address", "the new-address dialog opens (%r)"
              % fields.get("book_new_title"))
        check(fields.get("book_added_label") == FRIEND_LABEL, "the added address shows with its label")
        check(fields.get("book_edit_title") == "Edit sending address" and fields.get("book_edit_address") == friend,
              "the edit dialog opens on the address (%r)" % fields.get("book_edit_title"))
        check(fields.get("book_edited_label") == FRIEND_EDITED, "the table shows the edited label")
        rows = sorted([(LABEL, payto), (FRIEND_EDITED, friend)])
        expected = '"Label","Address"\n' + "".join("%s,%s\n" % (csv_field(l), csv_field(a)) for l, a in rows)
        try:
            with open(csv, "rb") as f:
                written = f.read()
        except OSError:
            written = b""
        check(written == expected.encode(), "the export writes the page's rows: %r" % written)

        # Solo mining: a block, which the other node takes and which confirms the payment.
        check(fields.get("solo_start_height") == "64" and fields.get("solo_height") == "65",
              "solo mining mines block 65 (%r -> %r)" % (fields.get("solo_start_height"), fields.get("solo_height")))
        check(fields.get("solo_button_running") == "Stop Mining" and fields.get("solo_button_stopped") == "Start Mining",
              "the start button reads Stop Mining while it mines")
        # The threads may first wait for the end of the block download (the fixture's tip is old).
        check(re.fullmatch(r"(\[\d\d:\d\d:\d\d\] - Solo mining is waiting for (a peer|the block download to end)"
                           r" before mining\.\|)*"
                           r"\[\d\d:\d\d:\d\d\] - Solo mining started\.\|\[\d\d:\d\d:\d\d\] - Solo mining stopped\.",
                           fields.get("solo_list", "")) is not None,
              "the page reports the miner's start and stop: %r" % fields.get("solo_list"))

        # Pool mining through the stand-in miner: shares and speed on the page.
        check(re.fullmatch(r"Speed: ~?[0-9.e+]+ khash/sec - %d thread\(s\)" % POOL_THREADS,
                           fields.get("pool_speed", "")) is not None,
              "the page shows the miner's speed: %r" % fields.get("pool_speed"))
        speed = re.search(r"[0-9.]+(e\+\d+)?", fields.get("pool_speed", ""))
        check(speed is not None and float(speed.group(0)) > 0, "... above zero")
        check(re.fullmatch(r"Accepted: [1-9]\d* \([1-9]\d*\) - Rejected: 0 \(0\)", fields.get("pool_shares", ""))
              is not None, "the page counts the accepted share: %r" % fields.get("pool_shares"))
        check("] - Share accepted" in fields.get("pool_list", ""), "the list reports the share: %r"
              % fields.get("pool_list"))
        check(fields.get("pool_password_echo") == "0", "the page never shows the password")
        deadline = time.monotonic() + 60
        while other.height() < 66 and time.monotonic() < deadline:
            time.sleep(0.5)
        check(other.height() >= 66, "the other node took the solo block and the pool share's block (height %d)"
              % other.height())
        if received:
            confirmed = [t for t in other.call("listtransactions", "*", 100) if t.get("txid") == txid]
            check(confirmed and confirmed[0]["confirmations"] >= 1, "the payment is in a mined block")

    return run_checks(NAME, body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
