#!/usr/bin/python3
"""Records a 1920x1080 X screen with the whole velbrook program (its window,
Start and Stop clicked with the pointer), with ffmpeg's x11grab into libx264
and with GStreamer's ximagesrc into x264enc, alternating, on a moving screen,
on a still one with text being typed into a window, on the same screen
frozen, on a frozen screen into whose window one word is typed part way
through the recording (still-then-word), and on a real typing screen (a GTK
text window into which xdotool types 7 letters a second, beside an xterm whose
text scrolls), and writes what it measured as JSON.

With --cores, the screen (Xvfb, the window manager, the clock and the real
typing screen's programs) and every recorder run pinned to those cores, as on
a machine with that many, and the benchmark's own work stays off them.

The screen shows bench_screen_clock: a picture drawn from the number of each
screen frame alone, 60 frames a second, carrying that number as blocks, with a
log of when each frame was drawn. Reading the number back from every decoded
frame of a recording gives, for each file time, the screen time that frame
caught, and the exact screen it should show: bench_screen_clock --render draws
it again for the picture quality.

Per recording:
  cpu_s         user + system seconds of the recorder's process tree while it
                recorded (velbrook: from just before Start is clicked to its
                exit after Stop; ffmpeg: its whole life)
  peak_rss_mib  the process's largest resident set (ru_maxrss); rss_parts_kib
                its split at the largest sample of /proc/<pid>/status
  frames        decoded frames: file time, and the screen frame each shows
  quality       RGB PSNR of every decoded frame against the screen it shows;
                on the still screens (still, still-then-word) also the luma
                PSNR of every decoded frame against that screen converted by
                the recorder's own RGB to YUV conversion, the picture its
                encoder was given
  word_sent_s   still-then-word: seconds from the start of the recording (the
                click on Start, the peer's launch) to the word's first letter
  clock_log     still-then-word: [screen frame, screen time] of the run's clock
"""
import argparse
import contextlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

WIDTH, HEIGHT, RATE = 1920, 1080, 30
SCREEN_RATE = 60
# Where bench_screen_clock draws its code: CLOCK_BITS blocks of BLOCK pixels
# from x = STRIP_X, the bits' row at STRIP_Y and their inverses beneath.
CLOCK_BITS, BLOCK, STRIP_X, STRIP_Y = 20, 40, 40, HEIGHT - 160
# The window that the typing screen types into: x, y, width, height.
PANEL = (1120, 200, 720, 420)
# The real typing screen: the still clock behind a GTK text window typed into
# (NOTES) and a terminal whose text scrolls (TERMINAL), each x, y, width,
# height; their frames stay inside REAL_AREA, clear of the clock's blocks.
REAL = "real-typing"
NOTES, TERMINAL = (1120, 200, 720, 300), (1120, 560, 720, 300)
REAL_AREA = (1080, 140, 800, 760)
# Letters a second that xdotool types into the text window, and what it types.
TYPE_RATE = 7
PROSE = ("The quarterly figures came in late again, so the team met on Friday to go through them line by line. "
         "Nobody expected the storage costs to double, but the new archive had filled faster than planned.\n"
         "Next steps: move the old logs, ask finance for the invoices, and write the summary by Tuesday.\n")
# The scene whose screen stands still but for one word typed part way through
# each recording; its clock starts again for each recording.
WORD = "still-then-word"
# The window's client area, and the centres of Start and Stop in it.
START_AT, STOP_AT = (70, 112), (313, 112)


def log(*args):
    print("program_bench:", *args, file=sys.stderr, flush=True)


def wait_until(what, predicate, timeout, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise RuntimeError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def stop_process(p, grace=5.0):
    if p is None or p.poll() is not None:
        return
    p.terminate()
    try:
        p.wait(grace)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def tree_cpu(pid):
    """user + system seconds of a running process, its threads and its reaped children."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return sum(int(x) for x in fields[11:15]) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return float("nan")


def memory_parts(pid):
    """Resident kB of a running process: total, peak, anonymous, file-backed, shared memory."""
    parts = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM", "RssAnon", "RssFile", "RssShmem"):
                    parts[key] = int(value.split()[0])
    except OSError:
        pass
    return parts


class MemorySampler(threading.Thread):
    """Keeps the split of the resident set at its largest, sampled every 0.1 s."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, {}, threading.Event()

    def run(self):
        while not self.done.wait(0.1):
            parts = memory_parts(self.pid)
            if parts.get("VmRSS", 0) > self.peak.get("VmRSS", 0):
                self.peak = parts


def cpu_list(text):
    """The CPUs of a list as taskset takes it: "2,3", "12,14", "0-3,8"."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


def loadavg():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class Screen:
    """Xvfb at 1920x1080 with a window manager; the screen clock on it."""

    def __init__(self, work, pin):
        self.work = work
        self.pin = pin  # taskset prefix pinning the screen's programs, or []
        self.processes = []
        self.apps = []  # the real typing screen's windows
        self.typed = 0  # letters of PROSE typed so far
        self.notes = None  # the text window to type into, while the real typing screen plays
        self.clock = None
        self.display = None
        self.word_at = None  # seconds into a recording at which the clock types its word

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        read_end, write_end = os.pipe()
        self.xvfb_cmd = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24",
                         "-nolisten", "tcp", "-noreset"]
        self.xvfb = subprocess.Popen(self.pin + self.xvfb_cmd, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.xvfb)
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not report its display")
        self.display = ":" + number.decode()
        wm = subprocess.Popen(self.pin + ["openbox"], env=self.env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(wm)
        wait_until("the window manager", lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"),
                   20)

    def env(self, **extra):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8", "DISPLAY": self.display or ""}
        env.update(extra)
        return env

    def x(self, *argv):
        return subprocess.run(list(argv), env=self.env(), capture_output=True, text=True, timeout=20).stdout

    def play(self, clock_exe, log_path, scene):
        """Starts the screen clock: moving, typing, or still at frame 0; for
        the real typing screen, still at frame 0 behind its windows."""
        self.stop_clock()
        self.clock_cmd = [clock_exe, log_path, "--rate", str(SCREEN_RATE)] + (
            [] if scene == "moving" else ["--still"] if scene == REAL else [f"--{scene}"])
        self.clock_log = log_path
        self.clock = subprocess.Popen(self.pin + self.clock_cmd, env=self.env(), stdin=subprocess.DEVNULL)
        wait_until("the screen clock's first frame",
                   lambda: os.path.exists(log_path) and os.path.getsize(log_path) > 0, 30)
        if self.clock.poll() is not None:
            raise RuntimeError("the screen clock ended at once")
        if scene == REAL:
            self._open_real_windows()
        time.sleep(1)

    def _open_real_windows(self):
        x, y, w, h = NOTES
        notes = subprocess.Popen(self.pin + ["zenity", "--text-info", "--editable", "--title", "Notes",
                                             "--width", str(w), "--height", str(h)],
                                 env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.apps.append(notes)
        # One line every 0.3 s, as a build or a log being followed does.
        tx, ty, tw, th = TERMINAL
        lines = ('n=0; while :; do n=$((n+1)); echo "[$(date +%T.%N)] step $n: compiling src/module_$n.c '
                 '-> build/module_$n.o"; sleep 0.3; done')
        terminal = subprocess.Popen(self.pin + ["xterm", "-title", "Terminal", "-fa", "Monospace", "-fs", "10",
                                                "-geometry", f"+{tx}+{ty}", "-e", "sh", "-c", lines],
                                    env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.apps.append(terminal)
        for name, (x, y, w, h) in (("^Notes$", NOTES), ("^Terminal$", TERMINAL)):
            window = wait_until(f"the {name.strip('^$')} window", lambda: self.x(
                "xdotool", "search", "--onlyvisible", "--name", name).split(), 30)[0]
            subprocess.run(["xdotool", "windowsize", "--sync", window, str(w), str(h), "windowmove", "--sync",
                            window, str(x), str(y)], env=self.env(), timeout=20, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            if name == "^Notes$":
                self.notes = window

    def _type(self, seconds):
        """Types PROSE into the text window at TYPE_RATE letters a second
        for `seconds`, from where the last recording left off; it takes the
        focus first, as a user clicking into it after Start does."""
        count = int(seconds * TYPE_RATE)
        text = "".join(PROSE[(self.typed + i) % len(PROSE)] for i in range(count))
        self.typed += count
        return subprocess.Popen(self.pin + ["xdotool", "windowactivate", "--sync", self.notes, "type", "--delay",
                                            str(1000 // TYPE_RATE), text], env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def hold(self, seconds):
        """Lets a recording run for `seconds`; with word_at set, has the
        clock type its word that many seconds in. Returns when the word was
        asked for, in seconds from the call, or None."""
        start = time.monotonic()
        if self.notes is not None:
            # The letters end half a second before the recording does.
            typer = self._type(max(0.0, seconds - 0.5))
            typer.wait(seconds + 30)
            time.sleep(max(0.0, seconds - (time.monotonic() - start)))
            return None
        if self.word_at is None:
            time.sleep(seconds)
            return None
        time.sleep(self.word_at)
        sent = time.monotonic() - start
        self.clock.send_signal(signal.SIGUSR1)
        time.sleep(max(0.0, seconds - sent))
        return sent

    def stop_clock(self):
        """Stops the clock and the real typing screen's windows; the clock's
        frames as {number: screen time}."""
        for p in self.apps:
            stop_process(p)
        self.apps.clear()
        self.notes = None
        if self.clock is None:
            return {}
        self.clock.send_signal(signal.SIGTERM)
        self.clock.wait(10)
        self.clock = None
        times = {}
        with open(self.clock_log) as f:
            for line in f:
                n, t = line.split()
                times[int(n)] = float(t)
        return times

    def close(self):
        if self.clock is not None:
            stop_process(self.clock)
            self.clock = None
        for p in reversed(self.processes):
            stop_process(p)
        self.processes.clear()


# The sink writer's conversion and encoder settings (compat/desktop/ffmpeg):
# BT.709 limited range, libx264, Main profile, 8 Mbit/s average, preset
# veryfast, zero-latency tuning, no B-frames, a key frame every 2 s, and an MP4
# fragmented at each key frame.
CONVERT = "scale=flags=bilinear:out_color_matrix=bt709:out_range=tv,format=yuv420p"
X264 = ["-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-profile:v", "main",
        "-b:v", "8M", "-g", str(2 * RATE), "-bf", "0",
        "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
        "-movflags", "+frag_keyframe+empty_moov+default_base_moof"]


def gstreamer_cmd(display, out):
    # The same encoder settings through x264enc: pass=cbr with no VBV buffer is
    # x264's average bit rate, as ffmpeg's -b:v gives it.
    return ["gst-launch-1.0", "-q", "-e", "ximagesrc", f"display-name={display}", "use-damage=false",
            "show-pointer=false", "!", f"video/x-raw,framerate={RATE}/1", "!", "videoconvert", "!",
            "video/x-raw,format=I420", "!", "x264enc", "speed-preset=veryfast", "tune=zerolatency", "pass=cbr",
            "bitrate=8000", "vbv-buf-capacity=0", f"key-int-max={2 * RATE}", "bframes=0", "!",
            "video/x-h264,profile=main", "!", "mp4mux", "!", "filesink", f"location={out}"]


def ffmpeg_cmd(display, out):
    # No pointer, as velbrook draws none.
    return ["ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
            "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(RATE),
            "-video_size", f"{WIDTH}x{HEIGHT}", "-i", display,
            "-vf", CONVERT] + X264 + ["-y", out]


def encoder_floor(args, screen, seconds):
    """What the encoder alone needs for an unchanged picture: the still screen
    grabbed once, converted as both recorders convert it, then encoded again
    and again for `seconds` of video with the same settings, read at the
    frame rate as a recorder would hand it over."""
    picture = os.path.join(args.work, "still.yuv")
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0",
                    "-video_size", f"{WIDTH}x{HEIGHT}", "-i", screen.display, "-frames:v", "1", "-vf", CONVERT,
                    "-f", "rawvideo", "-y", picture], env=screen.env(), check=True, timeout=60)
    out = os.path.join(args.work, "encoder-still.mp4")
    cmd = ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "rawvideo",
           "-pix_fmt", "yuv420p", "-video_size", f"{WIDTH}x{HEIGHT}", "-framerate", str(RATE),
           "-stream_loop", "-1", "-i", picture,
           "-frames:v", str(int(seconds * RATE))] + X264 + ["-y", out]
    start = time.monotonic()
    p = subprocess.Popen(args.pin + cmd, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError(f"the encoder alone exited with {p.returncode}")
    return {"cmd": cmd, "video_s": seconds, "cpu_s": usage.ru_utime + usage.ru_stime,
            "user_s": usage.ru_utime, "sys_s": usage.ru_stime, "wall_s": time.monotonic() - start}


def finish(p, sampler, cpu0):
    """Waits for the recorder's exit (two minutes at most); its CPU since cpu0 and its memory."""
    deadline = time.monotonic() + 120
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid == p.pid:
            break
        if time.monotonic() > deadline:
            raise RuntimeError(f"{p.args[0]} did not exit within two minutes of Stop")
        time.sleep(0.05)
    p.returncode = os.waitstatus_to_exitcode(status)
    sampler.done.set()
    sampler.join(2)
    return {
        "exit_code": p.returncode,
        "cpu_s": usage.ru_utime + usage.ru_stime - cpu0,
        "peak_rss_mib": usage.ru_maxrss / 1024.0,
        "rss_parts_kib": sampler.peak,
    }


def velbrook_run(args, screen, scene, index, seconds):
    home = tempfile.mkdtemp(prefix="home-", dir=args.work)
    videos = os.path.join(home, "Videos")
    os.makedirs(os.path.join(home, ".config"))
    os.makedirs(videos)
    with open(os.path.join(home, ".config", "user-dirs.dirs"), "w") as f:
        f.write(f'XDG_VIDEOS_DIR="{videos}"\n')
    runtime = os.path.join(home, "run")
    os.makedirs(runtime, mode=0o700)
    env = screen.env(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_RUNTIME_DIR=runtime)
    # GTK keeps its choice of visuals on the root window once a program has
    # made it, and later programs skip the probe (and the GL libraries it
    # loads); every run starts as the first GTK program on the screen.
    screen.x("xprop", "-root", "-remove", "GDK_VISUALS")
    output = open(os.path.join(args.work, f"velbrook-{scene}-{index}.log"), "w")
    load0 = loadavg()
    spawn = time.monotonic()
    p = subprocess.Popen(args.pin + [args.velbrook], env=env, stdin=subprocess.DEVNULL, stdout=output,
                         stderr=subprocess.STDOUT)
    try:
        window = wait_until("the velbrook window", lambda: screen.x(
            "xdotool", "search", "--onlyvisible", "--name", "^Velbrook$").split(), 30)[0]
        shown = time.monotonic() - spawn
        time.sleep(1)  # the window drawn and idle
        info = screen.x("xwininfo", "-id", window)
        x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        width = int(re.search(r"Width:\s+(\d+)", info).group(1))
        height = int(re.search(r"Height:\s+(\d+)", info).group(1))
        # The window, with room for its frame, must leave the clock's blocks in sight.
        if (x - 40 < STRIP_X + CLOCK_BITS * BLOCK and STRIP_X < x + width + 40
                and y - 40 < STRIP_Y + 2 * BLOCK and STRIP_Y < y + height + 40):
            raise RuntimeError(f"the velbrook window at {x},{y} covers the screen clock")
        # The window manager's frame around the window, with room to spare.
        for ax, ay, aw, ah in (PANEL, REAL_AREA):
            if x - 40 < ax + aw and ax < x + width + 40 and y - 40 < ay + ah and ay < y + height + 40:
                raise RuntimeError(f"the velbrook window at {x},{y} covers the windows typed into")
        window_rect = (max(0, x - 40), max(0, y - 40), min(WIDTH, x + width + 40), min(HEIGHT, y + height + 40))
        idle = memory_parts(p.pid)

        # The pointer rests on Start first, so that the click itself is all
        # that happens between the CPU reading and the recording's start.
        subprocess.run(["xdotool", "mousemove", str(x + START_AT[0]), str(y + START_AT[1])], env=screen.env(),
                       check=True, timeout=20)
        time.sleep(0.3)
        sampler = MemorySampler(p.pid)
        sampler.start()
        cpu0 = tree_cpu(p.pid)
        # Then it goes to Stop at once and rests there, so that Stop, like
        # the peers' signal, comes when the time is up: no pointer travel
        # lengthens velbrook's recording.
        subprocess.run(["xdotool", "click", "1", "mousemove", str(x + STOP_AT[0]), str(y + STOP_AT[1])],
                       env=screen.env(), check=True, timeout=20)
        word_sent = screen.hold(seconds)
        subprocess.run(["xdotool", "click", "1"], env=screen.env(), check=True, timeout=20)
        stopped = time.monotonic()
        # The Stop command returns once the file is closed; then the window
        # is closed as a person closes it, through the window manager.
        subprocess.run(["xdotool", "windowactivate", "--sync", window, "key", "--clearmodifiers", "alt+F4"],
                       env=screen.env(), timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        result = finish(p, sampler, cpu0)
        result["stop_to_exit_s"] = time.monotonic() - stopped
    except BaseException:
        stop_process(p)
        raise
    finally:
        output.close()
    if result["exit_code"] != 0:
        raise RuntimeError(f"velbrook exited with {result['exit_code']}; its output:\n" + open(output.name).read())
    files = [os.path.join(videos, name) for name in os.listdir(videos) if name.endswith(".mp4")]
    if len(files) != 1:
        raise RuntimeError(f"velbrook saved {len(files)} files in {videos}; its output:\n"
                           + open(output.name).read())
    path = os.path.join(args.work, f"velbrook-{scene}-{index}.mp4")
    shutil.move(files[0], path)
    shutil.rmtree(home, ignore_errors=True)
    result.update({"kind": "velbrook", "scene": scene, "run": index, "cmd": [args.velbrook], "path": path,
                   "seconds": seconds, "window_shown_s": shown, "idle_parts_kib": idle, "startup_cpu_s": cpu0,
                   "window_rect": window_rect, "word_sent_s": word_sent,
                   "load_before": load0, "load_after": loadavg()})
    return result


def peer_run(kind, args, screen, scene, index, seconds):
    path = os.path.join(args.work, f"{kind}-{scene}-{index}.mp4")
    if os.path.exists(path):
        os.remove(path)
    cmd = (ffmpeg_cmd if kind == "ffmpeg" else gstreamer_cmd)(screen.display, path)
    load0 = loadavg()
    p = subprocess.Popen(args.pin + cmd, env=screen.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    sampler = MemorySampler(p.pid)
    sampler.start()
    try:
        word_sent = screen.hold(seconds)
        stopped = time.monotonic()
        p.send_signal(signal.SIGINT)
        result = finish(p, sampler, 0.0)
        result["stop_to_exit_s"] = time.monotonic() - stopped
        # ffmpeg ends with 255 when a signal stopped it, having written the file;
        # gst-launch -e ends the stream and the file on SIGINT, then exits with 0.
        if result["exit_code"] not in (0, 255):
            raise RuntimeError(f"{kind} exited with {result['exit_code']}")
    except BaseException:
        stop_process(p)
        raise
    result.update({"kind": kind, "scene": scene, "run": index, "cmd": cmd, "path": path, "seconds": seconds,
                   "word_sent_s": word_sent, "load_before": load0, "load_after": loadavg()})
    return result


def ffmpeg_run(args, screen, scene, index, seconds):
    return peer_run("ffmpeg", args, screen, scene, index, seconds)


def gstreamer_run(args, screen, scene, index, seconds):
    return peer_run("gstreamer", args, screen, scene, index, seconds)


def read_clock(path):
    """(file time, screen frame number or None) of every decoded frame."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "packet=pts_time", "-of", "csv=p=0", path], capture_output=True, text=True, check=True)
    times = sorted(float(line.split(",")[0]) for line in probe.stdout.split() if line.strip())
    w, h = CLOCK_BITS * BLOCK, 2 * BLOCK
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", f"crop={w}:{h}:{STRIP_X}:{STRIP_Y}",
                          "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "gray", "-"],
                         capture_output=True, check=True).stdout
    frames = np.frombuffer(raw, dtype=np.uint8).reshape(-1, h, w).astype(np.int32)
    if len(frames) != len(times):
        raise RuntimeError(f"{path}: {len(frames)} decoded frames but {len(times)} packets")
    inner = slice(BLOCK // 4, BLOCK - BLOCK // 4)
    tops = np.stack([frames[:, inner, b * BLOCK:(b + 1) * BLOCK][:, :, inner].mean(axis=(1, 2))
                     for b in range(CLOCK_BITS)], axis=1)
    unders = np.stack([frames[:, BLOCK:, b * BLOCK:(b + 1) * BLOCK][:, inner][:, :, inner].mean(axis=(1, 2))
                       for b in range(CLOCK_BITS)], axis=1)
    diff = tops - unders
    readable = (np.abs(diff) > 64).all(axis=1)
    numbers = ((diff > 0).astype(np.int64) << np.arange(CLOCK_BITS)).sum(axis=1)
    return [(t, int(n) if ok else None) for t, n, ok in zip(times, numbers, readable)]


def colour_tags(path):
    """The matrix and range a player decodes the file with: its own tags, or
    for an untagged file what players assume (BT.709 at HD sizes)."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=color_space,color_range,pix_fmt", "-of", "json", path],
                           capture_output=True, text=True, check=True)
    stream = json.loads(probe.stdout)["streams"][0]
    space = stream.get("color_space", "unknown")
    matrix = {"bt709": "bt709", "bt470bg": "bt601", "smpte170m": "bt601", "fcc": "fcc",
              "smpte240m": "smpte240m", "bt2020nc": "bt2020"}.get(space, "bt709" if HEIGHT >= 720 else "bt601")
    return {"color_space": space, "color_range": stream.get("color_range", "unknown"), "matrix": matrix,
            "range": "pc" if stream.get("color_range") == "pc" else "tv", "pix_fmt": stream.get("pix_fmt", "?")}


class EncoderInput:
    """The luma plane that a recorder's encoder is given for a screen: the
    screen (RGB24 rows, top first) converted by that recorder's own
    conversion, each with the pixels its capture delivers (X's 32-bit B, G,
    R, X): ffmpeg's CONVERT filter chain on x11grab's bgr0, GStreamer's
    videoconvert from ximagesrc's BGRx to I420, velbrook's writer's
    BgraToI420 (bench_yuv_reference). Kept per recorder and screen frame: the
    still screens show a handful of frames."""

    def __init__(self, yuv_reference, work):
        self.tool, self.work, self.cache = yuv_reference, work, {}

    def luma(self, kind, key, rgb):
        if (kind, key) not in self.cache:
            self.cache[(kind, key)] = self._convert(kind, rgb)
        return self.cache[(kind, key)]

    def _convert(self, kind, rgb):
        pixels = np.frombuffer(rgb, dtype=np.uint8).reshape(HEIGHT, WIDTH, 3)
        bgrx = np.empty((HEIGHT, WIDTH, 4), dtype=np.uint8)
        bgrx[:, :, :3] = pixels[:, :, ::-1]
        bgrx[:, :, 3] = 0
        size = f"{WIDTH}x{HEIGHT}"
        if kind == "ffmpeg":
            yuv = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "rawvideo", "-pix_fmt", "bgr0",
                                  "-video_size", size, "-i", "pipe:0", "-vf", CONVERT, "-f", "rawvideo",
                                  "-pix_fmt", "yuv420p", "pipe:1"],
                                 input=bgrx.tobytes(), capture_output=True, check=True).stdout
        elif kind == "gstreamer":
            with tempfile.TemporaryDirectory(dir=self.work) as folder:
                source, out = os.path.join(folder, "screen.bgrx"), os.path.join(folder, "screen.yuv")
                bgrx.tofile(source)
                subprocess.run(["gst-launch-1.0", "-q", "filesrc", f"location={source}", "!", "rawvideoparse",
                                "format=bgrx", f"width={WIDTH}", f"height={HEIGHT}", f"framerate={RATE}/1", "!",
                                "videoconvert", "!", "video/x-raw,format=I420", "!", "filesink", f"location={out}"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=60)
                with open(out, "rb") as f:
                    yuv = f.read()
        else:
            yuv = subprocess.run([self.tool, str(WIDTH), str(HEIGHT)], input=rgb, capture_output=True,
                                 check=True).stdout
        if len(yuv) != WIDTH * HEIGHT * 3 // 2:
            raise RuntimeError(f"{kind}'s conversion gave {len(yuv)} bytes for one {size} picture")
        return np.frombuffer(yuv, dtype=np.uint8, count=WIDTH * HEIGHT).reshape(HEIGHT, WIDTH)


def masked_psnr(diff, mask, pixels, peak=255.0):
    """PSNR of a difference picture (float64) outside the mask rectangle,
    over `pixels` values; 99 for no difference."""
    x0, y0, x1, y1 = mask
    flat = diff.reshape(-1)
    sse = float(np.dot(flat, flat))
    if x1 > x0 and y1 > y0:
        inner = np.ascontiguousarray(diff[y0:y1, x0:x1]).reshape(-1)
        sse -= float(np.dot(inner, inner))
    mse = max(sse, 0.0) / pixels
    return 99.0 if mse == 0 else 10 * np.log10(peak ** 2 / mse)


def quality(path, numbers, scene, clock_exe, mask, kind=None, encoder_input=None):
    """RGB PSNR of every decoded frame against the screen frame it shows,
    rendered again by the screen clock, outside the mask rectangle (the
    velbrook window, which only velbrook's recordings show). Given
    encoder_input, also the luma PSNR of every decoded frame against the
    luma plane that `kind`'s encoder was given for that screen frame, outside
    the same rectangle: what the encoder made of its own input, without the
    loss of the colour conversion and of 4:2:0 chroma."""
    tags = colour_tags(path)
    if encoder_input is not None and tags["pix_fmt"] != "yuv420p":
        raise RuntimeError(f"{path}: {tags['pix_fmt']} pictures, not the 4:2:0 pictures its encoder was given")
    decode = ["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf",
              f"scale=in_color_matrix={tags['matrix']}:in_range={tags['range']}"
              ":flags=bilinear+accurate_rnd+full_chroma_int,format=rgb24", "-f", "rawvideo", "-"]
    render = [clock_exe, "--render", scene if scene in ("typing", WORD) else "moving", "--size", f"{WIDTH}x{HEIGHT}"]
    # The decoded pictures as they are, the luma plane first (no conversion:
    # the file's pictures are 4:2:0, checked above).
    decode_yuv = ["ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                  "-pix_fmt", "yuv420p", "-"]
    size = WIDTH * HEIGHT * 3
    yuv_size = WIDTH * HEIGHT * 3 // 2
    x0, y0, x1, y1 = mask
    outside = WIDTH * HEIGHT - (x1 - x0) * (y1 - y0)
    psnr, luma_psnr = [], []
    # In double precision: a sum of millions of squares in single precision
    # drops the small ones, and so flatters a picture with many small errors.
    work = np.empty((HEIGHT, WIDTH, 3), dtype=np.float64)
    luma_work = np.empty((HEIGHT, WIDTH), dtype=np.float64)
    with contextlib.ExitStack() as stack:
        decoder = stack.enter_context(subprocess.Popen(decode, stdout=subprocess.PIPE))
        renderer = stack.enter_context(subprocess.Popen(render, stdin=subprocess.PIPE, stdout=subprocess.PIPE))
        yuv_decoder = (stack.enter_context(subprocess.Popen(decode_yuv, stdout=subprocess.PIPE))
                       if encoder_input is not None else None)
        shown, reference, rgb = None, None, None
        for n in numbers:
            data = decoder.stdout.read(size)
            yuv = yuv_decoder.stdout.read(yuv_size) if yuv_decoder else None
            if len(data) < size or (yuv_decoder and len(yuv) < yuv_size):
                raise RuntimeError(f"{path}: fewer decoded frames than packets")
            if n is None:
                psnr.append(None)
                luma_psnr.append(None)
                continue
            want = 0 if scene == "still" else n
            if want != shown:
                renderer.stdin.write(f"{want}\n".encode())
                renderer.stdin.flush()
                rgb = renderer.stdout.read(size)
                reference = np.frombuffer(rgb, dtype=np.uint8).reshape(HEIGHT, WIDTH, 3)
                shown = want
            frame = np.frombuffer(data, dtype=np.uint8).reshape(HEIGHT, WIDTH, 3)
            np.subtract(frame, reference, out=work, dtype=np.float64)
            psnr.append(masked_psnr(work, mask, outside * 3))
            if yuv_decoder:
                given = encoder_input.luma(kind, (scene, want), rgb)
                luma = np.frombuffer(yuv, dtype=np.uint8, count=WIDTH * HEIGHT).reshape(HEIGHT, WIDTH)
                np.subtract(luma, given, out=luma_work, dtype=np.float64)
                luma_psnr.append(masked_psnr(luma_work, mask, outside))
        renderer.stdin.close()
        if decoder.stdout.read(1) or (yuv_decoder and yuv_decoder.stdout.read(1)):
            raise RuntimeError(f"{path}: more decoded frames than packets")
    good = [p for p in psnr if p is not None]
    out = {"tags": tags, "mask": mask, "psnr_db": psnr,
           "psnr_mean_db": float(np.mean(good)) if good else float("nan"),
           "psnr_min_db": float(min(good)) if good else float("nan"),
           "psnr_last_db": good[-1] if good else float("nan")}
    if encoder_input is not None:
        good = [p for p in luma_psnr if p is not None]
        out.update({"luma_psnr_db": luma_psnr,
                    "luma_psnr_mean_db": float(np.mean(good)) if good else float("nan"),
                    "luma_psnr_last_db": good[-1] if good else float("nan")})
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--velbrook", required=True, help="the velbrook program")
    ap.add_argument("--clock", required=True, help="bench_screen_clock")
    ap.add_argument("--yuv-reference", required=True, help="bench_yuv_reference")
    ap.add_argument("--work", required=True, help="folder for the recordings")
    ap.add_argument("--out", required=True, help="JSON file to write")
    ap.add_argument("--moving-seconds", type=float, default=20.0)
    ap.add_argument("--typing-seconds", type=float, default=12.0)
    ap.add_argument("--still-seconds", type=float, default=12.0)
    ap.add_argument("--word-seconds", type=float, nargs=2, default=[10.0, 6.0], metavar=("BEFORE", "AFTER"),
                    help="still-then-word: still seconds before the word is typed and after (0 0: no such scene)")
    ap.add_argument("--real-typing-seconds", type=float, default=12.0,
                    help="the real typing screen (0: no such scene)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cores", help="CPU list (as taskset takes it) to pin the screen and the recorders to; "
                                    "all: every online CPU, whatever this process was started on")
    ap.add_argument("--no-picture", action="store_true",
                    help="measure no picture quality and leave out the encoder alone: CPU, memory, files and "
                         "the clock only")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    args.pin = []
    if args.cores == "all":
        args.cores = f"0-{os.cpu_count() - 1}"
    if args.cores:
        args.pin = ["taskset", "-c", args.cores]
        pinned = cpu_list(args.cores)
        rest = os.sched_getaffinity(0) - pinned
        if rest:
            os.sched_setaffinity(0, rest)
    # Stopped from outside, it still ends the X server and everything on it.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))

    scenes = [("moving", args.moving_seconds), ("typing", args.typing_seconds), ("still", args.still_seconds)]
    if sum(args.word_seconds) > 0:
        scenes.append((WORD, sum(args.word_seconds)))
    if args.real_typing_seconds > 0:
        scenes.append((REAL, args.real_typing_seconds))
    runs, clocks = [], {}
    floor = None
    with Screen(args.work, args.pin) as screen:
        setup = {"xvfb": screen.xvfb_cmd, "display": screen.display}
        for scene, seconds in scenes:
            # The word's scene starts its clock again for each recording, at
            # frame 0 with no word; the others play one clock for all.
            if scene != WORD:
                screen.play(args.clock, os.path.join(args.work, f"clock-{scene}.log"), scene)
                setup[f"clock_{scene}"] = screen.clock_cmd
            for index in range(1, args.runs + 1):
                for kind, run in (("velbrook", velbrook_run), ("ffmpeg", ffmpeg_run),
                                  ("gstreamer", gstreamer_run)):
                    log(f"{scene} {kind} run {index}: {seconds:g} s")
                    if scene == WORD:
                        screen.play(args.clock, os.path.join(args.work, f"clock-{scene}-{kind}-{index}.log"), scene)
                        setup[f"clock_{scene}"] = screen.clock_cmd
                        screen.word_at = args.word_seconds[0]
                    watch = {"Xvfb": screen.xvfb.pid, "clock": screen.clock.pid}
                    before = {name: tree_cpu(pid) for name, pid in watch.items()}
                    r = run(args, screen, scene, index, seconds)
                    r["others_cpu_s"] = {name: tree_cpu(pid) - before[name] for name, pid in watch.items()}
                    if scene == WORD:
                        screen.word_at = None
                        r["clock_log"] = sorted(screen.stop_clock().items())
                    runs.append(r)
            if scene == "still" and not args.no_picture:
                log(f"the encoder alone on the still picture: {seconds:g} s of video")
                floor = encoder_floor(args, screen, seconds)
            if scene != WORD:
                clocks[scene] = screen.stop_clock()
    for r in runs:
        log(f"reading the clock in {r['path']}")
        shown = dict(r["clock_log"]) if "clock_log" in r else clocks[r["scene"]]
        r["frames"] = [(t, n, shown.get(n) if n is not None else None) for t, n in read_clock(r["path"])]
        r["file_bytes"] = os.path.getsize(r["path"])
    # Every recorder's picture is measured outside velbrook's window on that screen.
    masks = {}
    for r in runs:
        if r.get("window_rect"):
            x0, y0, x1, y1 = r["window_rect"]
            m = masks.get(r["scene"], (x0, y0, x1, y1))
            masks[r["scene"]] = (min(m[0], x0), min(m[1], y0), max(m[2], x1), max(m[3], y1))
    # The luma against each encoder's own input on the screens that show a
    # handful of screen frames, each converted once per recorder.
    encoder_input = EncoderInput(args.yuv_reference, args.work)
    for r in runs:
        # The real typing screen's windows cannot be drawn again frame by
        # frame, so its picture is not measured.
        if args.no_picture or r["scene"] == REAL:
            continue
        log(f"measuring the picture of {r['path']}")
        r["quality"] = quality(r["path"], [n for _, n, _ in r["frames"]], r["scene"], args.clock,
                               masks.get(r["scene"], (0, 0, 0, 0)), r["kind"],
                               encoder_input if r["scene"] in ("still", WORD) else None)
    with open(args.out, "w") as f:
        json.dump({"setup": setup, "cores": args.cores, "runs": runs, "encoder_still": floor, "screen_rate": SCREEN_RATE, "file_rate": RATE,
                   "word_seconds": args.word_seconds if sum(args.word_seconds) > 0 else None,
                   "clock_frames": {scene: len(c) for scene, c in clocks.items()},
                   "clock_times": {scene: sorted(c.values()) for scene, c in clocks.items()},
                   "clock_span_s": {scene: (max(c.values()) - min(c.values())) if c else 0
                                    for scene, c in clocks.items()}}, f)


if __name__ == "__main__":
    main()
