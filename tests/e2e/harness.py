"""What the end-to-end harnesses share, on X11 and on Wayland alike.

Bounded waits; velbrook's window read through the accessibility tree
(AT-SPI): the application by its process, its windows, its status line; the
faults velbrook's output must not show; and the command line that runs one
case on a session bus of its own, past a deadline never.
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)

HERE = os.path.dirname(os.path.abspath(__file__))

# "(velbrook:123): Gtk-CRITICAL **: ...", "GLib-GObject-WARNING **: ..."
GLIB_COMPLAINT = re.compile(r"[\w-]+-(WARNING|CRITICAL) \*\*")
# The machine may lack the locale a case names; the language still follows
# the variable, and that is the machine's matter, not the program's.
MACHINE_LOCALE = "Locale not supported by C library"
SANITIZER_REPORTS = ("runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                     "WARNING: ThreadSanitizer")
# The status line: "hh:mm:ss  |  word".
STATUS = re.compile(r"^(\d{2,}):(\d{2}):(\d{2})  \|  (.+)$")
DEADLINE = 240


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(what, predicate, timeout, interval=0.1):
    """Polls predicate until it returns a true value; fails after timeout s."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except Exception as error:  # the tree may change under our feet
            last_error = error
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise Failure(f"timed out after {timeout} s waiting for {what}{detail}")
        time.sleep(interval)


# ------------------------------------------------------------------ velbrook
def sanitizer_options():
    """What velbrook is given of the sanitizers' settings: the caller's, and
    the suppressions of the caches GTK, GLib and fontconfig keep for the
    life of the process (the program's own leaks still show)."""
    env = {name: os.environ[name] for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")
           if name in os.environ}
    suppressions = os.path.join(HERE, "program", "lsan-suppressions.txt")
    env["LSAN_OPTIONS"] = f"suppressions={suppressions}:print_suppressions=0"
    return env


def check_output(output):
    """velbrook's output shows no sanitizer report (under the sanitizer builds
    a report may not change the exit code) and no GLib or GTK warning or
    critical (a freed widget, a failed type check: a fault of ours, even
    when the program goes on)."""
    for sign in SANITIZER_REPORTS:
        check(sign not in output, f"velbrook's output has a sanitizer report:\n{output}")
    complaints = [line for line in output.splitlines()
                  if GLIB_COMPLAINT.search(line) and MACHINE_LOCALE not in line]
    check(not complaints, f"velbrook's output has a GLib/GTK warning or critical:\n{output}")


def status(window):
    """(seconds, word) of the status line of window (its `status` label)."""
    text = text_of(window.status)
    match = STATUS.match(text or "")
    check(match, f"status line {text!r} is not 'hh:mm:ss  |  word'")
    h, m, s, word = match.groups()
    return int(h) * 3600 + int(m) * 60 + int(s), word


def wait_status(window, word, timeout=15):
    """Until the status line says word; (seconds, word) as it then reads."""
    def reached():
        now = status(window)
        return now if now[1] == word else None
    return wait_until(f"status word {word!r}", reached, timeout)


# --------------------------------------------------------- accessibility tree
def extents(accessible):
    component = accessible.get_component_iface()
    rect = component.get_extents(Atspi.CoordType.SCREEN)
    return rect.x, rect.y, rect.width, rect.height


def describe(accessible):
    try:
        return f"{accessible.get_role_name()} {accessible.get_name()!r}"
    except Exception:
        return "<gone>"


def text_of(accessible):
    """The text a label or field shows, read fresh over the bus."""
    accessible.clear_cache()
    text = accessible.get_text_iface()
    if text is not None:
        return text.get_text(0, text.get_character_count())
    return accessible.get_name()


def name_of(accessible):
    accessible.clear_cache()
    return accessible.get_name()


def enabled(accessible):
    accessible.clear_cache()
    return accessible.get_state_set().contains(Atspi.StateType.SENSITIVE)


def descendants(accessible):
    out = []
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is None:
            continue
        out.append(child)
        out.extend(descendants(child))
    return out


def children(accessible, *roles):
    """The children of accessible, of these roles where any are named."""
    out = []
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None and (not roles or child.get_role() in roles):
            out.append(child)
    return out


def application(pid=None, name=None):
    """The application on the accessibility bus with this process id or this
    name; None while there is none."""
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None:
            continue
        try:
            if (pid is not None and app.get_process_id() == pid) or (name is not None and app.get_name() == name):
                return app
        except GLib.GError:
            # An application that ended while the list was read (the portal's
            # backend, when a test ends the cast by ending it) is not the one.
            continue
    return None


# ----------------------------------------------------------- running a case
def session_processes(runtime):
    """The processes of a private session: every one that has its runtime
    folder in its environment, whoever its parent is now."""
    mine = {os.getpid(), os.getppid()}
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) in mine:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"XDG_RUNTIME_DIR={runtime}".encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def run_in_private_session(session_bus, argv, output=None):
    """Runs argv on a session bus of its own (session_bus is
    dbus-run-session), with a runtime folder of its own (mode 700, as a login
    session has it) and no desktop of the caller's: the accessibility bus
    that the session starts puts its socket there, and cases that run side by
    side would otherwise share one socket path and take it from each other.
    What it prints goes to `output` (a file) where one is given."""
    runtime = tempfile.mkdtemp(prefix="velbrook-session-")
    try:
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return subprocess.run([session_bus, "--"] + argv, env=env, stdout=output,
                              stderr=subprocess.STDOUT if output else None).returncode
    finally:
        # Whatever the session left behind (some of its processes leave
        # their parent) ends with it.
        for pid in session_processes(runtime):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        shutil.rmtree(runtime, ignore_errors=True)


def main(cases, run, tools=None):
    """A harness's command line: --velbrook PATH, --TOOL PATH for each of
    tools (a name and what it names), --case NAME of cases, and
    --session-bus dbus-run-session to run the case on a private session bus.
    run(args) runs the case; past the deadline it fails, and its desktop is
    torn down. Returns the exit code."""
    tools = tools or {}
    parser = argparse.ArgumentParser()
    parser.add_argument("--velbrook", required=True)
    for tool, what in tools.items():
        parser.add_argument(f"--{tool}", required=True, help=what)
    parser.add_argument("--case", required=True, choices=sorted(cases))
    parser.add_argument("--session-bus", help="dbus-run-session, to run the case on a private session bus")
    args = parser.parse_args()
    if args.session_bus:
        argv = [sys.executable, os.path.abspath(sys.argv[0]), "--velbrook", args.velbrook]
        for tool in tools:
            argv += [f"--{tool}", getattr(args, tool.replace("-", "_"))]
        return run_in_private_session(args.session_bus, argv + ["--case", args.case])
    started = time.monotonic()

    def overdue(*_):
        raise Failure(f"the case ran past its {DEADLINE} s deadline")
    signal.signal(signal.SIGALRM, overdue)
    signal.alarm(DEADLINE)
    try:
        run(args)
    except Failure as error:
        print(f"FAILED {args.case}: {error}")
        return 1
    finally:
        signal.alarm(0)
    print(f"passed {args.case} in {time.monotonic() - started:.1f} s")
    return 0
