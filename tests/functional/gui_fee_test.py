#!/usr/bin/env python3
"""The desktop program with its JSON-RPC server (-server) answers JSON-RPC while its "Confirm
transaction fee" question waits for the user: the question is asked with no core lock held.

quillaret-qt-scenario (tests/unit/gui/driver) pays an amount below a cent from the send page,
which costs a fee and so asks the fee question; while it is open, getbalance, listtransactions
and getinfo are called through the program's JSON-RPC port, each with a bound on its wait; the
question is then declined and the program quits. Runs under xvfb-run (skipped without it and
without a display), inside a private network namespace with only loopback.
Usage: gui_fee_test.py --build BUILD_DIR
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import daemon_util as du  # noqa: E402
from functional_util import check, run_checks, scratch_root  # noqa: E402
from gui_scenario_test import read_report, scenario_build  # noqa: E402
from gui_test import GuiProcess, program_env  # noqa: E402
from gui_window_test import prepare_fixture_wallet  # noqa: E402

NAME = "gui_fee_test"
BASE_PORT = 24200
# alice's key of the fixture chain; the wallet holds it, so nothing leaves it if it were paid.
PAYTO = "mxNSBGaxjppSSdB48papWBYa44qXwpco3N"
# An output below a cent costs a fee.
AMOUNT = "0.001"
# A call that waits for a lock held through the question would wait as long as the question.
RPC_BOUND = 15


def main():
    build, daemon = scenario_build(NAME)
    if build is None:
        return daemon
    scenario = os.path.join(build, "quillaret-qt-scenario")
    root = scratch_root(build, "gui-fee-")
    out = os.path.join(root, "scenario.txt")
    fee_open = os.path.join(root, "fee-open")
    fee_done = os.path.join(root, "fee-done")
    node = du.Node(daemon, os.path.join(root, "gui"), BASE_PORT,
                   ["-loadblock=" + os.path.join(du.CHAIN, "main.dat")])
    nodes = [node]

    def body():
        prepare_fixture_wallet(node)
        env = program_env(NAME, root, QUILLARET_GUI_SCENARIO="feewait", QUILLARET_GUI_SCENARIO_OUT=out,
                          QUILLARET_GUI_SCENARIO_PAYTO=PAYTO, QUILLARET_GUI_SCENARIO_AMOUNT=AMOUNT,
                          QUILLARET_GUI_SCENARIO_FEE_OPEN=fee_open, QUILLARET_GUI_SCENARIO_FEE_DONE=fee_done)
        # No peer: the port given to -connect has nobody behind it.
        args = du.base_args(node.datadir) + node.rpc_args() + [
            "-server", "-listen=0", "-splash=0", "-connect=127.0.0.1:%d" % (BASE_PORT + 1)]
        gui = GuiProcess(scenario, node.datadir, args, env)
        nodes.append(gui)

        deadline = time.monotonic() + 120
        while not os.path.exists(fee_open) and gui.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.1)
        check(os.path.exists(fee_open), "the fee question opens")
        answers = {}
        if os.path.exists(fee_open):
            for method, params in (("getbalance", ()), ("listtransactions", ("*", 5)), ("getinfo", ())):
                try:
                    result, error = node.rpc(method, *params, timeout=RPC_BOUND)
                    answers[method] = error is None
                except OSError as e:
                    print("%s: %s: %s" % (NAME, method, e))
                    answers[method] = False
        with open(fee_done, "w"):
            pass
        for method in ("getbalance", "listtransactions", "getinfo"):
            check(answers.get(method) is True, "%s answers while the fee question is open" % method)

        try:
            status = gui.proc.wait(timeout=120)
        except Exception:
            status = None
        fields = read_report(out)
        check(fields.get("done") == "ok", "the scenario ran: %r" % fields.get("done"))
        check(fields.get("feewait_boxes") == "Confirm send coins|Confirm transaction fee",
              "the send asks for its confirmation and then for the fee: %r" % fields.get("feewait_boxes"))
        check(status == 0, "quillaret-qt-scenario quits with exit status 0 (%r)" % status)

    return run_checks(NAME, body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
