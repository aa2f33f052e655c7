#!/usr/bin/env python3
"""quillaret-qt as a program, under xvfb-run (or on Qt's offscreen platform without it): the help on "-?", a missing data
directory, a start that comes up and stops cleanly on SIGTERM, and the single-instance hand-over:
a second start with a "quillaret:" URI (scheme in mixed case) passes it to the first and exits 0,
and the first one's queue is gone once it has stopped. A second start with a URI the queue cannot
take (300 bytes) stays in its own data directory: it says why the hand-over failed in that
directory's log, writes nothing under the home directory and stops at the lock, where SIGTERM
ends it, as at any other error box of the start. Six second starts at once are all handed over; one with a URI the receiver would drop
is refused with a message. After a kill -9 of the running instance, whose queue stays, the next
start with a URI starts itself and shows it. An existing start-with-the-session entry is written
again for the network the program runs on.

Run inside a private network namespace with only loopback (scripts/test-all.sh does so); it
refuses to run where it could reach another machine. As root it also gives itself a private
/dev/shm, so its queue never meets that of a desktop program running on the machine.
Usage: gui_test.py --build BUILD_DIR
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from functional_util import NodeProcess, check, only_loopback, run_checks, scratch_root  # noqa: E402

NAME = "gui_test"
PRIVATE_SHM_MARK = "QUILLARET_GUI_TEST_PRIVATE_SHM"
# A test-network address (version 111): the URI only has to be one, the window parses it.
ADDRESS = "mzBc4XEFSdzCDcTxAgf6EZXgsZWpztRhef"


def with_private_shm():
    """Runs this script again in a mount namespace of its own with an empty /dev/shm, when that
    can be made; False when it cannot (the test then runs as it is)."""
    if os.environ.get(PRIVATE_SHM_MARK) or os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    env = dict(os.environ, **{PRIVATE_SHM_MARK: "1"})
    script = 'mount --make-rprivate / 2>/dev/null; mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"'
    rc = subprocess.call(["unshare", "-m", "sh", "-c", script, "sh", sys.executable] + sys.argv, env=env)
    if rc == 0 or rc == 1:
        return rc
    return False


def with_display():
    """Runs this script again under xvfb-run when there is no display and xvfb-run is installed,
    so that the program runs on a real (virtual) X server; False when it does not (the program
    then runs on Qt's offscreen platform)."""
    if os.environ.get("DISPLAY") or not shutil.which("xvfb-run"):
        return False
    return subprocess.call(["xvfb-run", "-a", sys.executable] + sys.argv)


def prepare_run(name):
    """None when the test may go on here; otherwise the exit code to end with: 0 when it is
    skipped (not inside a private network namespace), or the status of its run again in a private
    /dev/shm or under xvfb-run."""
    if not only_loopback():
        print("%s: SKIPPED: not inside a private network namespace with only loopback" % name)
        return 0
    for rerun in (with_private_shm, with_display):
        rc = rerun()
        if rc is not False:
            return rc
    return None


def program_env(name, root, **extra):
    """The environment of quillaret-qt: a home, configuration and runtime folder of its own under
    root, and the X server's platform when there is a display (else Qt's offscreen one)."""
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    platform = "xcb" if os.environ.get("DISPLAY") else "offscreen"
    print("%s: Qt platform %s" % (name, platform))
    return dict(os.environ, HOME=home, QT_QPA_PLATFORM=platform, XDG_RUNTIME_DIR=runtime,
                XDG_CONFIG_HOME=os.path.join(home, ".config"), **extra)


def read_log(datadir):
    try:
        with open(os.path.join(datadir, "testnet", "debug.log"), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def wait_for_log(datadir, text, timeout=60, proc=None):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if text in read_log(datadir):
            return True
        if proc is not None and proc.poll() is not None:
            return False
        time.sleep(0.1)
    return False


class GuiProcess(NodeProcess):
    """One quillaret-qt process with its output in <datadir>/stderr.txt; it listens on no port,
    so it is started here rather than by launch."""

    def __init__(self, exe, datadir, args, env):
        self.index = 0
        self.datadir = datadir
        self.log = open(os.path.join(datadir, "stderr.txt"), "ab")
        self.proc = subprocess.Popen([exe] + args, stdout=self.log, stderr=self.log, env=env)


def files_under(top):
    found = set()
    for folder, _, names in os.walk(top):
        found.add(folder)
        found.update(os.path.join(folder, name) for name in names)
    return found


def open_files(pid):
    """The files the process holds open (nothing once it has ended)."""
    found = []
    folder = "/proc/%d/fd" % pid
    for fd in os.listdir(folder) if os.path.isdir(folder) else []:
        try:
            found.append(os.readlink(os.path.join(folder, fd)))
        except OSError:
            pass
    return [f for f in found if f.startswith("/")]


def start_with_long_uri(exe, args, env, root, datadir):
    """A second start on the first one's options with a 300-byte URI, which the queue refuses.
    Ends it once it has settled; returns whether it logged the failed hand-over in datadir's log
    and the files it held open by then."""
    home = env["HOME"]
    long_uri = "quillaret:%s?label=" % ADDRESS
    long_uri += "a" * (300 - len(long_uri))
    with open(os.path.join(root, "second-stderr.txt"), "wb") as out:
        second = subprocess.Popen([exe] + args + [long_uri], stdout=out, stderr=out, env=env)
        # A start that took the wrong data directory would make ~/.quillaret instead.
        said = False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and second.poll() is None:
            said = "main() - boost interprocess exception #" in read_log(datadir)
            if said or os.path.exists(os.path.join(home, ".quillaret")):
                break
            time.sleep(0.1)
        # At the lock it shows the message box and waits for the user: give it the time a node
        # start would take to leave its traces.
        time.sleep(3)
        held = open_files(second.pid)
        ended = ends_on_sigterm(second)
    return said, held, ended


def ends_on_sigterm(proc, timeout=20):
    """Sends SIGTERM and waits for the end; False (and the process killed) when it outlives the
    timeout."""
    if proc.poll() is not None:
        return True
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=timeout)
        return True
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return False


def log_count(datadir, text):
    return read_log(datadir).count(text)


def wait_for_count(datadir, text, count, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and log_count(datadir, text) < count:
        time.sleep(0.1)
    return log_count(datadir, text) >= count


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    opts = parser.parse_args()
    exe = os.path.join(os.path.abspath(opts.build), "quillaret-qt")
    if not os.path.exists(exe):
        print("%s: %s not built, skipped" % (NAME, exe))
        return 0
    rc = prepare_run(NAME)
    if rc is not None:
        return rc
    root = scratch_root(opts.build, "gui-")
    env = program_env(NAME, root)
    entry = os.path.join(env["XDG_CONFIG_HOME"], "autostart", "quillaret.desktop")
    os.makedirs(os.path.dirname(entry))
    with open(entry, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Quillaret\nExec=/old/quillaret-qt -min\n")
    datadir = os.path.join(root, "node")
    os.makedirs(datadir)
    args = ["-datadir=" + datadir, "-testnet", "-upnp=0", "-irc=0", "-discover=0", "-dnsseed=0",
            "-listen=0", "-splash=0"]

    def run(extra, timeout=60):
        p = subprocess.run([exe] + extra, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           timeout=timeout)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")

    nodes = []

    def body():
        rc, out, err = run(["-datadir=" + datadir, "-?"])
        check(rc == 1, "-?: exit status 1")
        check(re.match(r"Quillaret-Qt version v\S+\n\nUsage:\n  quillaret-qt \[command-line options\] {21}\n",
                       out) is not None, "-?: the header and usage line")
        check("-datadir=<dir>" in out and "UI options:\n  -lang=<lang>           Set language" in out
              and "  -splash                Show splash screen on startup (default: 1)\n" in out,
              "-?: the core's options and the desktop's own")
        check(not os.path.exists(os.path.join(datadir, "testnet")), "-?: the data directory is left alone")

        rc, out, err = run(["-datadir=" + os.path.join(root, "missing"), "-testnet"])
        check(rc == 1 and err.endswith("Error: Specified directory does not exist\n"),
              "a missing data directory: the error on standard error, exit status 1")

        # Its own URI reaches the window through the queue once the window is up.
        own_uri = "quillaret:%s?label=own" % ADDRESS
        first = GuiProcess(exe, datadir, args + [own_uri], env)
        nodes.append(first)
        up = wait_for_log(datadir, "ipcThread started", proc=first.proc)
        if not check(up and "Done loading" in read_log(datadir), "the first start comes up with its URI receiver"):
            return
        check(wait_for_log(datadir, "URI hand-over: received a URI of %d bytes" % len(own_uri), timeout=10),
              "a start's own URI arrives through its receiver")
        queue = "/dev/shm/CorvaneURI%d" % os.getuid()
        st = os.stat(queue) if os.path.exists(queue) else None
        check(st is not None and (st.st_mode & 0o777) == 0o600, "its queue is the user's alone (mode 0600)")
        with open(entry) as f:
            text = f.read()
        check("Name=Quillaret (testnet)\n" in text and " -min -testnet=1\n" in text and "/old/" not in text,
              "the start entry is written again, for the test network")

        uri = "Quillaret:%s?amount=1" % ADDRESS
        start = time.monotonic()
        rc, out, err = run(["-datadir=" + datadir, "-testnet", uri], timeout=30)
        check(rc == 0, "a second start with a URI exits 0 (%d)" % rc)
        check(time.monotonic() - start < 20, "... at once, without starting a node")
        check(wait_for_log(datadir, "URI hand-over: received a URI of %d bytes" % len(uri), timeout=10),
              "... and the first start receives the URI")

        # Six at once: the queue holds two and the receiver takes one a second; the others wait.
        received = "URI hand-over: received a URI"
        seen = log_count(datadir, received)
        many = [subprocess.Popen([exe, "-datadir=" + datadir, "-testnet", "quillaret:%s?label=n%d" % (ADDRESS, n)],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env) for n in range(6)]
        codes = []
        for p in many:
            try:
                codes.append(p.wait(timeout=30))
            except subprocess.TimeoutExpired:
                codes.append(None)
                ends_on_sigterm(p, timeout=5)
        check(codes == [0] * 6, "six second starts at once all hand their URIs over (%s)" % codes)
        check(wait_for_count(datadir, received, seen + 6), "... and the first start receives all six")

        # One the receiver would drop (a raw "é", not percent-encoded) is refused with a message,
        # and a termination signal ends the start at that box.
        seen = log_count(datadir, received)
        bad = subprocess.Popen([exe, "-datadir=" + datadir, "-testnet", "quillaret:%s?label=\u00e9t\u00e9" % ADDRESS],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        refused = wait_for_log(datadir, "was not handed over", timeout=30, proc=bad)
        check(refused and bad.poll() is None, "a URI with a raw non-ASCII label is refused, and said (%s)" % bad.poll())
        check(ends_on_sigterm(bad), "... SIGTERM ends the start at its box")
        check(bad.returncode != 0, "... which does not end with status 0 (%s)" % bad.returncode)
        check(log_count(datadir, received) == seen, "... and the first start is handed nothing")

        before = files_under(env["HOME"])
        said, held, ended = start_with_long_uri(exe, args, env, root, datadir)
        check(said, "a second start with a 300-byte URI logs the failed hand-over in its own data directory")
        if not check(os.path.join(datadir, "testnet", ".lock") in held and not [f for f in held if f.endswith(".dat")],
                     "... stops at the lock, with no database open"):
            print(held)
        check(ended, "... and SIGTERM ends it at the lock's message box")
        check(not os.path.exists(os.path.join(env["HOME"], ".quillaret")), "... makes no ~/.quillaret")
        new = sorted(files_under(env["HOME"]) - before)
        check(not new, "... writes nothing under the home directory %s" % new)
        check(read_log(datadir).count("Startup time:") == 1, "... and starts no node (one start-up in the log)")

        rc = first.stop()
        check(rc == 0, "SIGTERM stops the first start with exit status 0 (%d)" % rc)
        text = read_log(datadir)
        check("ipcThread exited" in text and text.rstrip().endswith("Quillaret exited"),
              "the receiver ends before the node's last line")
        check(not os.path.exists(queue), "the queue is gone with its instance")

        # An instance killed outright leaves its queue; a second start then runs on its own and
        # shows its URI itself instead of handing it to nobody.
        crashed = GuiProcess(exe, datadir, args, env)
        nodes.append(crashed)
        started = log_count(datadir, "ipcThread started")
        if not check(wait_for_count(datadir, "ipcThread started", started + 1, timeout=60),
                     "a start comes up again"):
            return
        crashed.proc.kill()
        crashed.proc.wait()
        crashed.proc = None
        check(os.path.exists(queue), "... and a kill -9 leaves its queue behind")
        seen = log_count(datadir, received)
        after = GuiProcess(exe, datadir, args + ["quillaret:%s?label=after" % ADDRESS], env)
        nodes.append(after)
        check(wait_for_count(datadir, received, seen + 1, timeout=60) and after.proc.poll() is None,
              "the next start with a URI starts itself and receives its URI (%s)" % after.proc.poll())
        check(after.stop() == 0, "... and stops on SIGTERM")

        # Any other start-up error box, too, ends on SIGTERM.
        failing = subprocess.Popen([exe] + args + ["-port=0"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=env)
        time.sleep(3)
        waiting = failing.poll() is None
        check(waiting and ends_on_sigterm(failing) and failing.returncode == 1,
              "a start stopped at its error box (an invalid port) ends on SIGTERM with status 1 (%s, %s)"
              % (waiting, failing.returncode))

    return run_checks(NAME, body, nodes, root)


if __name__ == "__main__":
    sys.exit(main())
