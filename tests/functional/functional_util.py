"""What the functional tests share: the pass/fail lines with the list of failures, and the guard
that keeps nodes from starting where they could reach another machine, stopping node processes
and the frame around a test's checks."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

failures = []


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def only_loopback():
    """True when this network namespace has no interface but lo (/proc/net/dev is per namespace;
    /sys/class/net may show the host's): the test then cannot send anything off this machine."""
    try:
        with open("/proc/net/dev") as f:
            names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    except OSError:
        return False
    return names == ["lo"]


def scratch_root(build, prefix):
    """A fresh directory for a test's nodes, under the build directory: other programs on a
    shared machine tidy up /tmp."""
    parent = os.path.join(os.path.abspath(build), "functional-tmp")
    os.makedirs(parent, exist_ok=True)
    return tempfile.mkdtemp(prefix=prefix, dir=parent)


def find_daemon(name, build):
    """The build's quillaretd, or None (with the reason printed) when it is not built or this
    namespace could reach another machine: nodes are never started there."""
    exe = os.path.join(build, "quillaretd")
    if not os.path.exists(exe):
        print("%s: %s not built, skipped" % (name, exe))
        return None
    if not only_loopback():
        print("%s: SKIPPED: not inside a private network namespace with only loopback" % name)
        return None
    return exe


def stop_process(proc, timeout=90):
    """Sends SIGTERM unless the process has ended, and returns its exit code; a process that
    does not end in time is killed."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        return proc.wait()


def sanitizer_report(datadir):
    """What a sanitizer wrote to the standard error of the node in datadir (a build with ASan,
    UBSan or LSan reports memory errors, undefined behaviour and leaks there), or "" when
    nothing."""
    try:
        with open(os.path.join(datadir, "stderr.txt"), errors="replace") as f:
            text = f.read()
    except OSError:
        return ""
    for marker in ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"):
        at = text.find(marker)
        if at >= 0:
            return text[max(0, text.rfind("\n", 0, at) + 1):][:4000]
    return ""


def run_checks(name, body, nodes, root):
    """Runs body(); an exception fails the test with its reason. Stops every node, fails the
    test for any sanitizer report a node left (run against the fuzz build's daemon), keeps
    their data under root only when something failed, and returns the process exit code."""
    try:
        body()
    except Exception as e:  # a broken node must fail the test, with the reason
        check(False, "unexpected %s: %s" % (type(e).__name__, e))
    finally:
        for node in nodes:
            node.stop()
        for node in nodes:
            report = sanitizer_report(node.datadir)
            if not check(not report, "%s: no sanitizer report" % os.path.basename(node.datadir)):
                print(report)
        if failures:
            print("%s: node data kept in %s" % (name, root))
        else:
            shutil.rmtree(root, ignore_errors=True)
    print("%s: %d failed" % (name, len(failures)))
    return 1 if failures else 0


class NodeProcess:
    """One quillaretd process with its output in <datadir>/stderr.txt. The subclass sets exe,
    index and datadir and starts it through launch."""

    proc = None

    def launch(self, args, port, what=""):
        """Starts the process and waits until it accepts connections on port (on 127.0.0.1)."""
        self.log = open(os.path.join(self.datadir, "stderr.txt"), "ab")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("node %d exited with %d at start" % (self.index, self.proc.returncode))
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("node %d does not listen%s" % (self.index, what))

    def sanitizer_report(self):
        return sanitizer_report(self.datadir)

    def stop(self):
        """Stops the process (see stop_process); its exit code, 0 when none runs."""
        if self.proc is None:
            return 0
        rc = stop_process(self.proc)
        self.proc = None
        self.log.close()
        return rc
