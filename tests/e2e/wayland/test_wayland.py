"""velbrook on a headless GNOME desktop: mutter with a virtual monitor,
PipeWire and WirePlumber, the desktop portal with its GNOME backend, all on
this private session bus and runtime folder. The desktop is recorded through
the portal's ScreenCast; the share dialog is answered with the compositor's
own remote-desktop pointer, as a person answers it; the file is checked with
ffprobe and by decoding it.

Usage: test_wayland.py --velbrook PATH --painter PATH --grab PATH --gpu-only PATH --case NAME
       [--session-bus dbus-run-session]
"""

import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
from harness import (Atspi, Failure, application, check, check_output, children, descendants, enabled,  # noqa: E402
                     main, name_of, sanitizer_options, session_processes, status, text_of, wait_status, wait_until)
from gi.repository import Gio, GLib  # noqa: E402

WIDTH, HEIGHT = 1280, 720
DISPLAY_NAME = "velbrook-e2e"
# The painter's layout (../worker/picture_layout.h).
QUADRANTS = {"top left": (255, 0, 0), "top right": (0, 255, 0), "bottom left": (0, 0, 255),
             "bottom right": (255, 255, 0)}
BAND_TOP, BAND_HEIGHT = HEIGHT // 2 - 40, 80
CLOCK_BITS, BLOCK_LEFT, BLOCK_STEP, BLOCK_SIDE, BLOCK_TOP = 16, 16, 56, 48, 16
BTN_LEFT = 0x110
E_ACCESSDENIED = 0x80070005
DXGI_ERROR_UNSUPPORTED = 0x887A0004


class Gnome:
    """The headless GNOME session, the painter on it, and a pointer."""

    def __init__(self, args):
        self.args = args
        self.runtime = os.environ["XDG_RUNTIME_DIR"]
        self.root = tempfile.mkdtemp(prefix="velbrook-wayland-")
        self.home = os.path.join(self.root, "home")
        self.videos = os.path.join(self.home, "Videos")
        os.makedirs(self.videos)
        self.logs = []
        self.processes = []
        self.bus = None
        self.pointer_session = None

    def env(self, **extra):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_CURRENT_DESKTOP": "GNOME",
            "XDG_SESSION_TYPE": "wayland",
            "WAYLAND_DISPLAY": DISPLAY_NAME,
            "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "LANG": "C.UTF-8",
        }
        env.update(sanitizer_options())
        env.update(extra)
        return env

    def spawn(self, name, argv, **env):
        log = open(os.path.join(self.root, f"{name}.log"), "w+")
        self.logs.append((name, log))
        process = subprocess.Popen(argv, env=self.env(**env), stdin=subprocess.DEVNULL, stdout=log,
                                   stderr=subprocess.STDOUT)
        self.processes.append(process)
        return process, log

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.show_logs()
            self.close()
            raise
        return self

    def __exit__(self, kind, *exc):
        if kind is not None:
            self.show_logs()
        self.close()
        return False

    def show_logs(self):
        try:
            picture = os.path.abspath(f"failure-{os.getpid()}.ppm")
            subprocess.run([self.args.grab, picture], env=self.env(), timeout=30, stdout=subprocess.DEVNULL)
            print(f"screen at the failure: {picture}")
        except (OSError, subprocess.SubprocessError):
            pass
        for name, log in self.logs:
            log.flush()
            log.seek(0)
            print(f"---- {name}:\n{log.read()[-4000:]}")

    def _start(self):
        started = time.monotonic()
        self.spawn("pipewire", ["pipewire"])
        # WirePlumber links the streams; it gives up on a PipeWire not yet there.
        wait_until("PipeWire", lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 30)
        self.spawn("wireplumber", ["wireplumber"])
        wait_until("WirePlumber", lambda: "WirePlumber" in subprocess.run(
            ["pw-cli", "ls", "Client"], env=self.env(), capture_output=True, text=True, timeout=10).stdout, 30)
        self.spawn("mutter", ["mutter", "--headless", "--virtual-monitor", f"{WIDTH}x{HEIGHT}", "--wayland",
                              "--no-x11", "--wayland-display", DISPLAY_NAME])
        wait_until("the Wayland socket", lambda: os.path.exists(os.path.join(self.runtime, DISPLAY_NAME)), 30)
        # The portal, started by the bus, opens its dialog on this display.
        subprocess.run(["dbus-update-activation-environment", f"WAYLAND_DISPLAY={DISPLAY_NAME}",
                        "XDG_CURRENT_DESKTOP=GNOME", "XDG_SESSION_TYPE=wayland"], check=True, timeout=30)
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        for name in ("org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.DisplayConfig"):
            wait_until(name, lambda: self._has_owner(name), 30)
        # Start the portal and wait until its GNOME backend serves ScreenCast,
        # as a desktop session has it ready long before anyone presses Start.
        self._call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                   "org.freedesktop.DBus.Properties", "Get",
                   GLib.Variant("(ss)", ("org.freedesktop.portal.ScreenCast", "version")))
        wait_until("the portal's GNOME backend", self._backend_casts, 30)
        self.painter, _ = self.spawn("painter", [self.args.painter])
        wait_until("the moving picture on the screen",
                   lambda: self.screen_colour(WIDTH * 3 // 4, HEIGHT // 4) == QUADRANTS["top right"], 30)
        # The compositor's remote-desktop pointer, placed in the coordinates of
        # a monitor cast that belongs to its session.
        self.pointer_session = self._call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                          "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)")[0]
        session_id = self._call("org.gnome.Mutter.RemoteDesktop", self.pointer_session,
                                "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", ("org.gnome.Mutter.RemoteDesktop.Session", "SessionId")), "(v)")[0]
        cast = self._call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast", "org.gnome.Mutter.ScreenCast",
                          "CreateSession",
                          GLib.Variant("(a{sv})", ({"remote-desktop-session-id": GLib.Variant("s", session_id)},)),
                          "(o)")[0]
        self.pointer_stream = self._call("org.gnome.Mutter.ScreenCast", cast, "org.gnome.Mutter.ScreenCast.Session",
                                         "RecordMonitor", GLib.Variant("(sa{sv})", ("", {})), "(o)")[0]
        self._pointer("Start")
        print(f"  the desktop session is up in {time.monotonic() - started:.1f} s")

    def _has_owner(self, name):
        return self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", (name,)), "(b)")[0]

    def _backend_casts(self):
        xml = self._call("org.freedesktop.impl.portal.desktop.gnome", "/org/freedesktop/portal/desktop",
                         "org.freedesktop.DBus.Introspectable", "Introspect", None, "(s)")[0]
        return "org.freedesktop.impl.portal.ScreenCast" in xml

    def _call(self, name, path, interface, method, args=None, reply=None):
        result = self.bus.call_sync(name, path, interface, method, args,
                                    GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 30000, None)
        return result.unpack() if result is not None else None

    def _pointer(self, method, args=None):
        self._call("org.gnome.Mutter.RemoteDesktop", self.pointer_session,
                   "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    def click_at(self, x, y):
        """The pointer to (x, y) on the monitor, then a left click."""
        self._pointer("NotifyPointerMotionAbsolute", GLib.Variant("(sdd)", (self.pointer_stream, float(x), float(y))))
        time.sleep(0.2)
        self._pointer("NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, True)))
        time.sleep(0.05)
        self._pointer("NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, False)))
        time.sleep(0.3)

    def grab(self):
        """The monitor's picture now: (width, height, RGB bytes)."""
        path = os.path.join(self.root, "screen.ppm")
        subprocess.run([self.args.grab, path], env=self.env(), check=True, timeout=60,
                       stdout=subprocess.DEVNULL)
        with open(path, "rb") as f:
            data = f.read()
        header = data.split(b"\n", 3)
        width, height = map(int, header[1].split())
        return width, height, header[3]

    def screen_colour(self, x, y):
        width, _, rgb = self.grab()
        at = (y * width + x) * 3
        return tuple(rgb[at:at + 3])

    def end_portal_backend(self):
        """Ends the portal's GNOME backend: the compositor then stops every
        cast it asked for, as when the person stops sharing."""
        owner = self._call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.freedesktop.impl.portal.desktop.gnome",)),
                           "(u)")[0]
        os.kill(owner, signal.SIGTERM)
        return owner

    def close(self):
        if self.pointer_session:
            try:
                self._pointer("Stop")
            except GLib.Error:
                pass
        for sig, grace in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 5.0)):
            pids = session_processes(self.runtime)
            for pid in pids:
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + grace
            while time.monotonic() < deadline and session_processes(self.runtime):
                time.sleep(0.1)
        for process in self.processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        for _, log in self.logs:
            log.close()
        shutil.rmtree(self.root, ignore_errors=True)


# ------------------------------------------------------------------ velbrook
def press(accessible):
    """The button's click action, as the accessibility tree offers it."""
    action = accessible.get_action_iface()
    check(action is not None, f"{name_of(accessible)!r} has no action")
    action.do_action(0)


class Velbrook:
    def __init__(self, gnome):
        self.gnome = gnome
        self.process, self.log = gnome.spawn("velbrook", [gnome.args.velbrook])
        self.frame = wait_until("the velbrook window", self._frame, 30)
        buttons = [a for a in descendants(self.frame) if a.get_role() == Atspi.Role.PUSH_BUTTON]
        self.start, self.pause, self.stop = (self._button(buttons, word) for word in ("Start", "Pause", "Stop"))
        self.status = next(a for a in descendants(self.frame)
                           if a.get_role() == Atspi.Role.LABEL and "  |  " in (text_of(a) or ""))

    def _frame(self):
        if self.process.poll() is not None:
            raise Failure(f"velbrook exited with {self.process.returncode}:\n{self.output()}")
        app = application(pid=self.process.pid)
        frames = [f for f in children(app, Atspi.Role.FRAME) if name_of(f) == "Velbrook"] if app else []
        return frames[0] if frames else None

    @staticmethod
    def _button(buttons, word):
        return next(b for b in buttons if word in name_of(b))

    def state(self):
        return status(self)[1]

    def wait_state(self, word, timeout=15):
        wait_status(self, word, timeout)

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def error_box(self, timeout=20):
        def find():
            app = application(pid=self.process.pid)
            boxes = children(app, Atspi.Role.ALERT, Atspi.Role.DIALOG) if app else []
            return boxes[0] if boxes else None
        return wait_until("the error box", find, timeout)

    def quit(self):
        """Ends velbrook as a log-off does and checks how it went."""
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=30)
        output = self.output()
        check(code == 0, f"exit code {code}:\n{output}")
        check_output(output)


# ------------------------------------------------------------ share dialog
def share_dialog(timeout):
    app = application(name="xdg-desktop-portal-gnome")
    try:
        frames = [f for f in children(app, Atspi.Role.FRAME) if name_of(f) == "Screen Share"] if app else []
    except GLib.GError:
        # The portal's backend ended while it was being read (the cast was
        # ended by ending it): an application that is gone shows no dialog.
        return None
    return frames[0] if frames else None


def answer_dialog(gnome, share):
    """Answers the desktop's share dialog with the pointer: the monitor,
    "Remember this selection" ticked, then Share; or Cancel. The dialog
    opens centred on the monitor; the accessibility tree gives its size and
    where its parts lie in it."""
    dialog = wait_until("the share dialog", lambda: share_dialog(0), 30)

    def place(accessible):
        """Where a part of the dialog is on the screen now: the dialog lies
        centred on the monitor, its parts where the tree says within it."""
        frame = dialog.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
        e = accessible.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
        left, top = (WIDTH - frame.width) // 2, (HEIGHT - frame.height) // 2
        return left + e.x + e.width // 2, top + e.y + e.height // 2

    def settled():
        """The dialog shown, its header bar (light grey) where it belongs,
        and its size no longer changing."""
        frame = dialog.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
        time.sleep(0.3)
        again = dialog.get_component_iface().get_extents(Atspi.CoordType.WINDOW)
        if (frame.width, frame.height) != (again.width, again.height):
            return False
        return all(c > 200 for c in gnome.screen_colour(WIDTH // 2, (HEIGHT - again.height) // 2 + 4))
    wait_until("the dialog on the screen", settled, 10)

    def click(accessible):
        gnome.click_at(*place(accessible))

    parts = descendants(dialog)

    def part(role, name):
        return next(a for a in parts if a.get_role() == role and name in (a.get_name() or ""))
    if not share:
        click(part(Atspi.Role.PUSH_BUTTON, "Cancel"))
    else:
        remember = part(Atspi.Role.CHECK_BOX, "Remember")
        if not remember.get_state_set().contains(Atspi.StateType.CHECKED):
            click(remember)
            wait_until("the choice remembered",
                       lambda: remember.get_state_set().contains(Atspi.StateType.CHECKED), 5)
            wait_until("the dialog on the screen", settled, 10)
        share_button = part(Atspi.Role.PUSH_BUTTON, "Share")
        monitor = next(a for a in parts if a.get_role() == Atspi.Role.LIST_ITEM)
        click(monitor)
        wait_until("Share enabled", lambda: enabled(share_button), 5)
        click(share_button)
    wait_until("the dialog to close", lambda: share_dialog(0) is None, 10)


def no_dialog_for(seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        check(share_dialog(0) is None, "a share dialog opened by itself")
        time.sleep(0.2)


# --------------------------------------------------------------- the file
def probe(path):
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "json", path],
        capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"ffprobe cannot read {path}: {result.stderr}")
    return json.loads(result.stdout)


def decode(path, filters):
    return subprocess.run(
        # One decoded picture per picture in the file, however long it lasts.
        ["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf",
         f"{filters},scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24", "-f", "rawvideo", "-"],
        capture_output=True, timeout=300, check=True).stdout


def check_file(path, seconds):
    """One H.264 stream of the monitor's size, about `seconds` long, on the
    grid of 30 frames a second. The time is counted from the first picture: the portal
    may take seconds after the dialog closes before the cast begins."""
    info = probe(path)
    video = info["streams"][0]
    check(len(info["streams"]) == 1 and video["codec_name"] == "h264", f"streams {info['streams']}")
    check((video["width"], video["height"]) == (WIDTH, HEIGHT), f"size {video['width']}x{video['height']}")
    duration = float(info["format"]["duration"])
    frames = int(video["nb_read_frames"])
    check(abs(duration - seconds) <= 2.0, f"the file holds {duration:.2f} s, expected about {seconds:.2f} s")
    # Pictures on the 1/30 s grid: one a slot while the loop keeps up, and a
    # longer one where the machine made it wait.
    check(0.8 * 30 * duration <= frames <= 30 * duration + 3,
          f"{frames} frames for {duration:.2f} s on a grid of 30 a second")
    print(f"  {os.path.basename(path)}: {duration:.2f} s, {frames} frames, {video['width']}x{video['height']}")
    return frames


def check_colours(path, frame, screen):
    """The picture of one frame against the screen: wherever the screen shows
    a quadrant's colour now, the frame shows it too (so the picture is upright
    and its colours right)."""
    picture = decode(path, f"select=eq(n\\,{frame})")
    check(len(picture) == WIDTH * HEIGHT * 3, f"frame {frame} decodes to {len(picture)} bytes")
    width, height, shown = screen
    compared = {name: 0 for name in QUADRANTS}
    for name, colour in QUADRANTS.items():
        x0 = 0 if "left" in name else WIDTH // 2
        y0 = 0 if "top" in name else HEIGHT // 2
        for y in range(y0 + 20, y0 + HEIGHT // 2 - 20, 40):
            if BAND_TOP - 10 <= y <= BAND_TOP + BAND_HEIGHT + 10:
                continue
            for x in range(x0 + 20, x0 + WIDTH // 2 - 20, 40):
                at = (y * width + x) * 3
                if tuple(shown[at:at + 3]) != colour:
                    continue  # a window covers the painter here
                got = tuple(picture[at:at + 3])
                check(all(abs(g - w) <= 24 for g, w in zip(got, colour)),
                      f"{name} at ({x}, {y}): the file shows {got}, the screen {colour}")
                compared[name] += 1
    check(all(count >= 10 for count in compared.values()), f"too few places compared: {compared}")


def clocks(path):
    """The painter's clock (tenths of a second, 16 bits) in every frame."""
    top = BAND_TOP & ~1
    crop_w, crop_h = BLOCK_LEFT + CLOCK_BITS * BLOCK_STEP, BAND_HEIGHT + 2
    band = decode(path, f"crop={crop_w}:{crop_h}:0:{top}")
    size = crop_w * crop_h * 3
    out = []
    y = BAND_TOP - top + BLOCK_TOP + BLOCK_SIDE // 2
    for at in range(0, len(band), size):
        frame = band[at:at + size]
        value = 0
        for bit in range(CLOCK_BITS):
            x = BLOCK_LEFT + bit * BLOCK_STEP + BLOCK_SIDE // 2
            p = (y * crop_w + x) * 3
            value = value << 1 | (1 if sum(frame[p:p + 3]) / 3 > 128 else 0)
        out.append(value)
    return out


def tenths(moment):
    return int(moment * 10) & 0xFFFF


def first_picture(path, clock_now, now):
    """When the file's first picture was on the screen, on time.monotonic():
    the painter's clock in it, against a reading of that clock now."""
    return now - ahead(clocks(path)[0], clock_now) / 10.0


def wait_for_cast(gnome):
    """Until the cast runs: velbrook's PipeWire stream is running. On this
    machine the compositor renders in software, and under load the cast may
    take seconds after the dialog before its first buffer."""
    def running():
        nodes = json.loads(subprocess.run(["pw-dump"], env=gnome.env(), capture_output=True, text=True,
                                          timeout=30).stdout or "[]")
        return any(n.get("type") == "PipeWire:Interface:Node" and
                   n.get("info", {}).get("props", {}).get("node.name") == "velbrook" and
                   n.get("info", {}).get("state") == "running" for n in nodes)
    wait_until("the cast to run", running, 60, interval=0.5)


def ahead(a, b):
    """Tenths from clock reading a to b, signed."""
    return (b - a + 0x8000) % 0x10000 - 0x8000


class InhibitorCalls:
    """What velbrook asks of the portal's inhibitor, as the bus carries it:
    each Inhibit with its flags, each Close of a request it made."""

    def __init__(self, gnome):
        self.process, self.log = gnome.spawn("inhibitor calls", [
            "dbus-monitor", "--session",
            "type='method_call',interface='org.freedesktop.portal.Inhibit',member='Inhibit'",
            "type='method_call',interface='org.freedesktop.portal.Request',member='Close'"])
        time.sleep(0.5)  # the monitor is listening

    def calls(self):
        """[("Inhibit", flags) or ("Close", path)], in order."""
        self.log.flush()
        self.log.seek(0)
        calls = []
        lines = self.log.read().splitlines()
        for n, line in enumerate(lines):
            if "member=Inhibit" in line:
                flags = [int(l.split()[1]) for l in lines[n + 1:n + 4] if l.strip().startswith("uint32")]
                calls.append(("Inhibit", flags[0] if flags else None))
            elif "member=Close" in line and "velbrook_awake_" in line:
                calls.append(("Close", line.split("path=")[1].split(";")[0]))
        return calls

    def expect(self, what, calls):
        wait_until(what, lambda: [c[0] for c in self.calls()] == calls, 10)


def the_file(gnome):
    files = glob.glob(os.path.join(gnome.videos, "*"))
    check(len(files) == 1, f"one recording in the Videos folder, found {files}")
    return files[0]


# ------------------------------------------------------------------ cases
def recording(gnome):
    """The first Start asks with the share dialog; the recording holds the
    unpaused time, pauses, the screen's colours upright, and keeps the
    desktop awake while it takes pictures. A second Start in the same run
    does not ask again."""
    inhibitor = InhibitorCalls(gnome)
    velbrook = Velbrook(gnome)
    press(velbrook.start)
    answer_dialog(gnome, share=True)
    velbrook.wait_state("Recording")
    wait_for_cast(gnome)
    # The desktop is asked to hold off suspend and idleness (4 | 8) while the
    # pictures are taken, and let go of on Pause and at Stop.
    inhibitor.expect("an Inhibit while recording", ["Inhibit"])
    check(inhibitor.calls()[0][1] == 12, f"Inhibit with the flags {inhibitor.calls()[0][1]}, expected 12")
    time.sleep(3)
    press(velbrook.pause)
    paused = time.monotonic()
    velbrook.wait_state("Paused")
    inhibitor.expect("the request closed on Pause", ["Inhibit", "Close"])
    time.sleep(3)
    press(velbrook.pause)
    resumed = time.monotonic()
    velbrook.wait_state("Recording")
    inhibitor.expect("a new Inhibit on Resume", ["Inhibit", "Close", "Inhibit"])
    time.sleep(3)
    screen = gnome.grab()
    press(velbrook.stop)
    stopped = time.monotonic()
    velbrook.wait_state("Saved", 30)
    inhibitor.expect("the request closed at Stop", ["Inhibit", "Close", "Inhibit", "Close"])
    closed = [c[1] for c in inhibitor.calls() if c[0] == "Close"]
    check(len(set(closed)) == 2, f"each Close ends a request of its own: {closed}")
    path = the_file(gnome)
    readings = clocks(path)
    began = first_picture(path, tenths(stopped), stopped)
    check(began < paused - 0.5, f"the first picture came {began - paused:.1f} s after Pause")
    frames = check_file(path, (paused - began) + (stopped - resumed))
    check_colours(path, frames - 5, screen)
    check(len(readings) == frames, f"{len(readings)} clock readings for {frames} frames")
    for earlier, later in zip(readings, readings[1:]):
        check(ahead(earlier, later) >= 0, f"the clock runs backwards: {earlier} then {later}")
    inside = [r for r in readings if ahead(tenths(paused), r) > 5 and ahead(r, tenths(resumed)) > 5]
    check(not inside, f"{len(inside)} frames show the screen while paused")
    check(any(ahead(r, tenths(paused)) >= 0 for r in readings), "no frame before the pause")
    check(any(ahead(tenths(resumed), r) >= 0 for r in readings), "no frame after the pause")
    os.remove(path)

    # The same monitor again in this run: no dialog.
    press(velbrook.start)
    velbrook.wait_state("Recording")
    no_dialog_for(3)
    wait_for_cast(gnome)
    time.sleep(2)
    press(velbrook.stop)
    stopped = time.monotonic()
    velbrook.wait_state("Saved", 30)
    path = the_file(gnome)
    check_file(path, stopped - first_picture(path, tenths(stopped), stopped))
    velbrook.quit()


def cancel(gnome):
    """Cancel in the share dialog: the error box with E_ACCESSDENIED, then
    Failed, and nothing written."""
    velbrook = Velbrook(gnome)
    press(velbrook.start)
    answer_dialog(gnome, share=False)
    box = velbrook.error_box()
    texts = [text_of(a) for a in descendants(box) if a.get_role() == Atspi.Role.LABEL]
    check(any(t and t.endswith(f": 0x{E_ACCESSDENIED:08X}") for t in texts),
          f"the error box says {texts}, expected the code 0x{E_ACCESSDENIED:08X}")
    press(next(a for a in descendants(box) if a.get_role() == Atspi.Role.PUSH_BUTTON))
    velbrook.wait_state("Failed")
    check(not os.listdir(gnome.videos), f"a file was written: {os.listdir(gnome.videos)}")
    velbrook.quit()


def stream_ended(gnome):
    """The compositor ends the cast while recording: the file goes on with
    the last picture and keeps time, no dialog opens by itself, Stop saves."""
    velbrook = Velbrook(gnome)
    press(velbrook.start)
    answer_dialog(gnome, share=True)
    velbrook.wait_state("Recording")
    wait_for_cast(gnome)
    time.sleep(3)
    gnome.end_portal_backend()
    ended = time.monotonic()
    no_dialog_for(4)
    check(velbrook.state() == "Recording", f"the state is {velbrook.state()!r} after the cast ended")
    press(velbrook.stop)
    stopped = time.monotonic()
    velbrook.wait_state("Saved", 30)
    path = the_file(gnome)
    readings = clocks(path)
    check_file(path, stopped - first_picture(path, tenths(stopped), stopped))
    after = readings[-int(30 * (stopped - ended - 1)):]
    check(len(set(after)) == 1, f"after the cast ended the frames show {sorted(set(after))}, not the last picture")
    velbrook.quit()


def dialog_left(gnome):
    """Stop, closing the window and SIGTERM while the desktop's share dialog
    is open: the request is withdrawn and the dialog goes at once; nothing is
    written. Stop then ends as Cancel does (the box with E_ACCESSDENIED, then
    Failed); closing the window and SIGTERM end the program with 0."""
    for how in ("stop", "close", "signal"):
        # The portal's GNOME backend may leave once a dialog was withdrawn;
        # the bus starts it again, as at the first Start of a session.
        wait_until("the portal's GNOME backend", gnome._backend_casts, 30)
        velbrook = Velbrook(gnome)
        press(velbrook.start)
        wait_until("the share dialog", lambda: share_dialog(0), 30)
        if how == "stop":
            press(velbrook.stop)
        elif how == "close":
            # The window's own close button, in the title bar GTK draws on Wayland.
            close = next((a for a in descendants(velbrook.frame)
                          if a.get_role() == Atspi.Role.PUSH_BUTTON and name_of(a) == "Close"), None)
            check(close is not None, "the window has no close button in its title bar")
            press(close)
        else:
            velbrook.process.send_signal(signal.SIGTERM)
        wait_until("the share dialog to go", lambda: share_dialog(0) is None, 5)
        if how == "stop":
            box = velbrook.error_box(10)
            texts = [text_of(a) for a in descendants(box) if a.get_role() == Atspi.Role.LABEL]
            check(any(t and t.endswith(f": 0x{E_ACCESSDENIED:08X}") for t in texts),
                  f"the error box says {texts}, expected the code 0x{E_ACCESSDENIED:08X}")
            press(next(a for a in descendants(box) if a.get_role() == Atspi.Role.PUSH_BUTTON))
            velbrook.wait_state("Failed")
            velbrook.quit()
        else:
            try:
                code = velbrook.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                raise Failure(f"velbrook still runs 10 s after {how} with the share dialog open")
            check(code == 0, f"exit code {code} after {how} with the share dialog open:\n{velbrook.output()}")
        check(not os.listdir(gnome.videos), f"{how}: a file was written: {os.listdir(gnome.videos)}")
        print(f"  {how} with the share dialog open: withdrawn, nothing written")


def compositor_gone(gnome):
    """The compositor goes 6 s into a recording: velbrook finishes the file
    before it exits (not with 0: its display is gone). The file is a
    standard MP4 of the time recorded from its first picture."""
    velbrook = Velbrook(gnome)
    press(velbrook.start)
    answer_dialog(gnome, share=True)
    velbrook.wait_state("Recording")
    wait_for_cast(gnome)
    time.sleep(6)
    mutter = next(p for name, p in zip([n for n, _ in gnome.logs], gnome.processes) if name == "mutter")
    mutter.send_signal(signal.SIGKILL)  # a compositor that crashes: its clients' connections end at once
    ended = time.monotonic()
    try:
        code = velbrook.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure(f"velbrook still runs 30 s after the compositor ended:\n{velbrook.output()}")
    path = the_file(gnome)
    check_file(path, ended - first_picture(path, tenths(ended), ended))
    standard = subprocess.run([sys.executable, os.path.join(HERE, "..", "standard_mp4.py"), path],
                              capture_output=True, text=True, timeout=300)
    check(standard.returncode == 0, f"{os.path.basename(path)}: {standard.stdout}{standard.stderr}")
    print(f"  velbrook exited with {code} after the compositor ended; the file is a standard MP4")


def gpu_only(gnome):
    """A producer that offers its pictures in GPU memory only (a portal
    backend without a shared-memory path): the backend's stream reader gives
    up at set-up with DXGI_ERROR_UNSUPPORTED, which the program shows as a
    failed set-up, instead of recording no picture and saying Saved."""
    run = subprocess.run([gnome.args.gpu_only], env=gnome.env(), capture_output=True, text=True, timeout=60)
    check(run.returncode == 0, f"the source exited with {run.returncode}:\n{run.stdout}{run.stderr}")
    check(run.stdout.strip() == f"0x{DXGI_ERROR_UNSUPPORTED:08x}",
          f"the stream reader said {run.stdout.strip()}, expected 0x{DXGI_ERROR_UNSUPPORTED:08x}")


CASES = {"recording": recording, "cancel": cancel, "stream_ended": stream_ended, "gpu_only": gpu_only,
         "dialog_left": dialog_left, "compositor_gone": compositor_gone}


def run(args):
    with Gnome(args) as gnome:
        CASES[args.case](gnome)


if __name__ == "__main__":
    sys.exit(main(CASES, run, {"painter": "wayland_painter", "grab": "wayland_screen_grab",
                               "gpu-only": "wayland_gpu_only_source"}))
