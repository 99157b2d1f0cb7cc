"""A private X desktop for driving velbrook as a person does.

Xvfb with a window manager (openbox) and a moving picture (ffplay's test
pattern), the program started in a home folder of its own, its window read
through the accessibility tree (AT-SPI) and clicked with the real pointer
(xdotool). Every wait is bounded, and everything started here is ended.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import (Atspi, Failure, application, check_output, children, descendants, describe,  # noqa: E402
                     extents, name_of, sanitizer_options, wait_until)


def _stop(process, grace=5.0):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(timeout=grace)


class Desktop:
    """Xvfb + openbox + a moving picture, and a home folder for the program."""

    def __init__(self, width=1280, height=720):
        self.root = tempfile.mkdtemp(prefix="velbrook-e2e-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.processes = []
        self.programs = []  # what velbrook printed is shown when a case fails
        self.width, self.height = width, height
        self.display = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, kind, *exc):
        if kind is not None and self.display:
            # What the screen showed when the case failed, beside the test's output.
            picture = os.path.abspath(f"failure-{os.getpid()}.png")
            subprocess.run(["import", "-window", "root", picture], env=self.env(), timeout=20,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            print(f"screen at the failure: {picture}")
            for program in self.programs:
                print(f"velbrook (pid {program.process.pid}) exit status: {program.process.poll()}; "
                      f"its output:\n{program.output()}")
        self.close()
        return False

    def _spawn(self, argv, env=None, **kwargs):
        process = subprocess.Popen(argv, env=env or self.env(), start_new_session=True,
                                   stdin=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def _start(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), start_new_session=True, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 20
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or xvfb.poll() is not None:
                    raise Failure("Xvfb did not start")
                chunk = pipe.read(1)
                if not chunk:
                    raise Failure("Xvfb did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display  # for xdotool and the AT-SPI client
        self._spawn(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until("the window manager", lambda: self._x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
                   .find("window id") >= 0, 20)
        # The moving picture that the recording captures.
        self._spawn(["ffplay", "-loglevel", "quiet", "-an", "-f", "lavfi",
                     "-i", "testsrc2=size=640x360:rate=30", "-left", "560", "-top", "300",
                     "-window_title", "moving picture"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _x(self, *argv):
        return subprocess.run(list(argv), env=self.env(), capture_output=True, text=True,
                              timeout=10).stdout

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_RUNTIME_DIR": self.runtime,
            "LANG": "C.UTF-8",
            "DISPLAY": self.display or "",
        }
        if "DBUS_SESSION_BUS_ADDRESS" in os.environ:
            env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        env.update(sanitizer_options())
        env.update(extra)
        return env

    def set_videos_folder(self, path):
        """Names the XDG videos folder, as xdg-user-dirs does."""
        config = os.path.join(self.home, ".config")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as out:
            escaped = path.replace("\\", "\\\\").replace('"', '\\"')
            out.write(f'XDG_VIDEOS_DIR="{escaped}"\n')

    def close(self):
        for process in reversed(self.processes):
            _stop(process)
        self.processes.clear()
        shutil.rmtree(self.root, ignore_errors=True)

    # ----------------------------------------------------------- the pointer
    def click(self, accessible):
        x, y, w, h = extents(accessible)
        if w <= 0 or h <= 0:
            raise Failure(f"{describe(accessible)} has no area on the screen")
        cx, cy = x + w // 2, y + h // 2
        # No --sync: it waits for a motion that never comes when the pointer
        # is already there (a second click on Pause/Resume).
        subprocess.run(["xdotool", "mousemove", str(cx), str(cy), "sleep", "0.2", "click", "1"],
                       env=self.env(), check=True, timeout=10)

    def keys(self, *keys):
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.env(), check=True, timeout=10)
        time.sleep(0.3)

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "20", text], env=self.env(), check=True, timeout=30)
        time.sleep(0.3)

    def find_window(self, title, timeout=10):
        """The managed window with this title (waits for it to appear)."""
        def find():
            for window in self._windows():
                if self._title(window) == title:
                    return window
            return None
        return wait_until(f"window {title!r}", find, timeout)

    def activate(self, title):
        """Brings the window to the front with the keyboard focus; returns it."""
        window = self.find_window(title)
        subprocess.run(["xdotool", "windowactivate", "--sync", str(int(window, 16))], env=self.env(), timeout=10)
        wait_until(f"the focus on {title!r}", lambda: self._x("xdotool", "getactivewindow").strip()
                   == str(int(window, 16)), 5)
        return window

    def window_manager_view(self, title):
        """What the window asks of the window manager: xprop's lines for its
        state, allowed actions and size hints."""
        window = self.find_window(title)
        return self._x("xprop", "-id", window, "_NET_WM_STATE", "_NET_WM_ALLOWED_ACTIONS", "WM_NORMAL_HINTS")

    def close_window(self, title):
        """Alt+F4 on the window, as a person closes it (the window manager
        sends WM_DELETE_WINDOW)."""
        self.activate(title)
        self.keys("alt+F4")

    def _title(self, window):
        # _NET_WM_NAME is UTF-8 whatever the program's locale; WM_NAME is not.
        line = self._x("xprop", "-id", window, "-notype", "_NET_WM_NAME").strip()
        match = re.match(r'^_NET_WM_NAME = "(.*)"$', line)
        return match.group(1) if match else None

    def _windows(self):
        """The windows the window manager manages, mapped or minimised."""
        line = self._x("xprop", "-root", "_NET_CLIENT_LIST")
        return re.findall(r"0x[0-9a-f]+", line.split("#", 1)[1]) if "#" in line else []

    def visible_titles(self):
        """The titles of the mapped top-level windows, as the frames show them."""
        return [self._title(window) for window in self._windows()]

    def visible_window_titled(self, title):
        return title in self.visible_titles()


class Program:
    """velbrook, started on the desktop, seen through its accessibility tree."""

    def __init__(self, desktop, executable, wrapper=(), **env):
        """`wrapper`: a command that ends by executing the program in its own
        process, as `unshare ... sh -c '... exec "$1"'` does."""
        self.desktop = desktop
        number = len(desktop.programs) + 1
        self.log = open(os.path.join(desktop.root, "velbrook.log" if number == 1 else f"velbrook-{number}.log"), "w+")
        self.process = desktop._spawn([*wrapper, executable], env=desktop.env(**env), stdout=self.log,
                                      stderr=subprocess.STDOUT)
        desktop.programs.append(self)

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def application(self):
        return application(pid=self.process.pid)

    def frame(self, title, timeout=20):
        def find():
            if self.process.poll() is not None:
                raise Failure(f"velbrook exited with {self.process.returncode}:\n{self.output()}")
            app = self.application()
            frames = [f for f in children(app, Atspi.Role.FRAME) if name_of(f) == title] if app else []
            return frames[0] if frames else None
        return wait_until(f"the window {title!r}", find, timeout)

    def alert(self, timeout=20):
        def find():
            app = self.application()
            boxes = children(app, Atspi.Role.ALERT, Atspi.Role.DIALOG) if app else []
            return boxes[0] if boxes else None
        return wait_until("the error box", find, timeout)

    def dialog(self, title, timeout=20):
        """The program's top-level dialog with this title."""
        def find():
            app = self.application()
            dialogs = [c for c in children(app) if c.get_role() != Atspi.Role.FRAME and name_of(c) == title] \
                if app else []
            return dialogs[0] if dialogs else None
        return wait_until(f"the dialog {title!r}", find, timeout)

    def wait_exit(self, timeout):
        try:
            code = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"velbrook did not exit within {timeout} s")
        check_output(self.output())
        return code


class Window:
    """The main window's controls, by their place in the layout."""

    def __init__(self, frame):
        self.frame = frame
        controls = [a for a in descendants(frame)
                    if a.get_role() in (Atspi.Role.LABEL, Atspi.Role.TEXT, Atspi.Role.ENTRY,
                                        Atspi.Role.PUSH_BUTTON)]
        # Rows top to bottom (by the centre line), each left to right: label,
        # field, Browse; status; Start, Pause/Resume, Stop.
        top = extents(frame.get_child_at_index(0))[1]

        def place(a):
            x, y, w, h = extents(a)
            return (round((y - top + h / 2) / 40), x)
        controls.sort(key=place)
        if len(controls) != 7:
            raise Failure("expected 7 controls, found " + ", ".join(describe(a) for a in controls))
        (self.label, self.field, self.browse, self.status,
         self.start, self.pause, self.stop) = controls
        self.panel = frame.get_child_at_index(0)

    def geometry(self):
        """Each control's rectangle in the client area."""
        px, py, _, _ = extents(self.panel)
        out = []
        for control in (self.label, self.field, self.browse, self.status, self.start, self.pause, self.stop):
            x, y, w, h = extents(control)
            out.append((x - px, y - py, w, h))
        return out

    def client_size(self):
        _, _, w, h = extents(self.panel)
        return w, h
