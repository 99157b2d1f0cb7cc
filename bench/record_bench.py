#!/usr/bin/python3
"""Records the same moving 1920x1080 X screen with velbrook (bench_record, the
worker on the X11 and FFmpeg backends) and with ffmpeg's x11grab into libx264,
alternating, and writes what it measured as JSON.

Every time here is CLOCK_REALTIME in seconds (time.time()): bench_record logs
on that clock, and x11grab stamps each grabbed frame with it.

Per recording:
  cpu_s            user + system seconds of the recorder process (wait4 rusage)
  peak_rss_mib     its maximum resident set (wait4 rusage ru_maxrss)
  recorded_s       from the first captured frame to Stop
  start_to_first_s from spawning the process to its first sample (velbrook:
                   the first WriteSample; ffmpeg: its first grabbed frame)
  stop_to_final_s  from Stop (SIGINT) to the process's exit, the file closed
  frames           frames in the file (ffprobe -count_frames)
  captures         capture times of the distinct pictures, for the gaps
"""
import argparse
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

WIDTH, HEIGHT, RATE = 1920, 1080, 30


def log(*args):
    print("record_bench:", *args, file=sys.stderr, flush=True)


def free_display():
    for n in range(140, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return n
    raise RuntimeError("no free X display number")


def proc_cpu(pid):
    """user + system seconds of a running process, from /proc."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return float("nan")


def memory_parts(pid):
    """Resident kB of a running process: anonymous, file-backed, shared memory."""
    parts = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem"):
                    parts[key] = int(value.split()[0])
    except OSError:
        pass
    return parts


class MemorySampler(threading.Thread):
    """Keeps the split of the resident set at its largest, sampled every 0.2 s."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, {}, threading.Event()

    def run(self):
        while not self.done.wait(0.2):
            parts = memory_parts(self.pid)
            if parts.get("VmRSS", 0) > self.peak.get("VmRSS", 0):
                self.peak = parts


def loadavg():
    with open("/proc/loadavg") as f:
        return [float(x) for x in f.read().split()[:3]]


class Screen:
    """Xvfb at 1920x1080 with ffplay showing testsrc2 full-screen."""

    def __init__(self):
        self.display = f":{free_display()}"
        self.xvfb_cmd = ["Xvfb", self.display, "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"]
        self.player_cmd = ["ffplay", "-hide_banner", "-loglevel", "error", "-fs", "-an",
                           "-f", "lavfi", f"testsrc2=s={WIDTH}x{HEIGHT}:r={RATE}"]

    def __enter__(self):
        self.xvfb = subprocess.Popen(self.xvfb_cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(os.environ, DISPLAY=self.display)
        for _ in range(100):
            if subprocess.run(["xdpyinfo"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("Xvfb did not start")
        self.player = subprocess.Popen(self.player_cmd, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(3)  # the window mapped and playing
        if self.player.poll() is not None:
            raise RuntimeError("ffplay ended at once")
        return self

    def __exit__(self, *exc):
        for p in (self.player, self.xvfb):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class StderrReader(threading.Thread):
    """Keeps a process's stderr and notes the first line that matches."""

    def __init__(self, stream, first_pattern):
        super().__init__(daemon=True)
        self.stream, self.pattern = stream, re.compile(first_pattern)
        self.text = []
        self.first = None
        self.first_seen = threading.Event()

    def run(self):
        for raw in self.stream:
            line = raw.decode(errors="replace")
            self.text.append(line)
            if self.first is None:
                m = self.pattern.search(line)
                if m:
                    self.first = float(m.group(1))
                    self.first_seen.set()


def velbrook_cmd(build, out, csv):
    return [os.path.join(build, "bench", "bench_record"), out, csv]


def ffmpeg_cmd(display, out):
    # The sink writer's encoder settings (compat/desktop/ffmpeg): libx264,
    # Main profile, 8 Mbit/s average, preset veryfast, zero-latency tuning,
    # no B-frames, a key frame every 2 s, BT.709 conversion and tags, and an
    # MP4 fragmented at each key frame. No pointer, as velbrook draws none.
    # -debug_ts logs every grabbed frame's time stamp (wall clock, from x11grab).
    return ["ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-debug_ts",
            "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(RATE),
            "-video_size", f"{WIDTH}x{HEIGHT}", "-i", display,
            "-vf", "scale=flags=bilinear:out_color_matrix=bt709:out_range=tv,format=yuv420p",
            "-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-profile:v", "main",
            "-b:v", "8M", "-g", str(2 * RATE), "-bf", "0",
            "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
            "-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-y", out]


def probe(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                        "-show_entries", "stream=codec_name,profile,width,height,nb_read_frames,bit_rate"
                        ":format=duration", "-of", "json", path], capture_output=True, text=True)
    if r.returncode != 0:
        return {"error": r.stderr.strip()}
    info = json.loads(r.stdout)
    stream = info["streams"][0]
    return {"codec": stream.get("codec_name"), "profile": stream.get("profile"),
            "width": stream.get("width"), "height": stream.get("height"),
            "frames": int(stream.get("nb_read_frames", 0)),
            "duration_s": float(info.get("format", {}).get("duration", "nan"))}


def record(kind, cmd, env, seconds, first_pattern, first_unit, pids_to_watch):
    log(kind, " ".join(cmd))
    watch0 = {name: proc_cpu(pid) for name, pid in pids_to_watch.items()}
    load0 = loadavg()
    spawn = time.time()
    p = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    reader = StderrReader(p.stderr, first_pattern)
    reader.start()
    sampler = MemorySampler(p.pid)
    sampler.start()
    try:
        if not reader.first_seen.wait(30):
            raise RuntimeError(f"{kind}: no first frame within 30 s:\n" + "".join(reader.text[-20:]))
        first = reader.first * first_unit
        time.sleep(max(0.0, first + seconds - time.time()))
        stop = time.time()
        sampler.done.set()
        os.kill(p.pid, signal.SIGINT)
        _, status, usage = os.wait4(p.pid, 0)
        end = time.time()
    except BaseException:
        p.kill()
        os.wait4(p.pid, 0)
        raise
    p.returncode = os.waitstatus_to_exitcode(status)
    reader.join(5)
    watch = {name: proc_cpu(pid) - watch0[name] for name, pid in pids_to_watch.items()}
    return {
        "kind": kind, "cmd": cmd, "exit_code": p.returncode,
        "spawn": spawn, "first": first, "stop": stop, "end": end,
        "cpu_s": usage.ru_utime + usage.ru_stime, "user_s": usage.ru_utime, "sys_s": usage.ru_stime,
        "peak_rss_mib": usage.ru_maxrss / 1024.0,
        "recorded_s": stop - first, "start_to_first_s": first - spawn, "stop_to_final_s": end - stop,
        "load_before": load0, "load_after": loadavg(),
        "others_cpu_s": watch, "stderr": "".join(reader.text),
        "rss_parts_kib": sampler.peak,
    }


def velbrook_run(args, screen, env, index):
    out = os.path.join(args.work, f"velbrook-{index}.mp4")
    csv = os.path.join(args.work, f"velbrook-{index}.csv")
    for f in (out, csv):
        if os.path.exists(f):
            os.remove(f)
    r = record("velbrook", velbrook_cmd(args.build, out, csv), env, args.seconds,
               r"^first-sample ([0-9.]+)", 1.0, {"Xvfb": screen.xvfb.pid, "ffplay": screen.player.pid})
    m = re.search(r"timings start=([0-9.]+) first_sample=([0-9.]+) stop=([0-9.]+) finalised=([0-9.]+)",
                  r["stderr"])
    if m:
        start, first, stop, final = map(float, m.groups())
        r["inner"] = {"start_to_first_s": first - start, "stop_to_final_s": final - stop}
    looks, new_frames, writes = [], 0, []
    with open(csv) as f:
        for line in f:
            kind, when, *rest = line.strip().split(",")
            if kind == "look" and rest[0] in ("0", "1"):
                # A look that found the screen unchanged captured it as it was.
                looks.append(float(when))
                new_frames += rest[0] == "0"
            elif kind == "write":
                writes.append(float(when))
    r["captures"] = looks
    r["new_frames"] = new_frames
    r["writes"] = writes
    # The recording's time line starts at the first look, which grabs the
    # first picture; the first sample follows once that picture is read.
    if looks:
        r["first_capture"] = looks[0]
        r["recorded_s"] = r["stop"] - looks[0]
    r["file"] = probe(out)
    r["path"] = out
    return r


def ffmpeg_run(args, screen, env, index):
    out = os.path.join(args.work, f"ffmpeg-{index}.mp4")
    if os.path.exists(out):
        os.remove(out)
    r = record("ffmpeg", ffmpeg_cmd(screen.display, out), env, args.seconds,
               r"^demuxer -> .*? pkt_pts:(\d+)", 1e-6, {"Xvfb": screen.xvfb.pid, "ffplay": screen.player.pid})
    # Each grabbed frame's wall-clock stamp in microseconds.
    r["captures"] = [int(x) / 1e6 for x in re.findall(r"demuxer -> .*? pkt_pts:(\d+)", r["stderr"])]
    r["file"] = probe(out)
    r["path"] = out
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="build folder holding bench/bench_record")
    ap.add_argument("--work", required=True, help="folder for the recordings")
    ap.add_argument("--out", required=True, help="JSON file to write")
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--recorders", default="velbrook,ffmpeg", help="which to run, in this order")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)

    runs = []
    with Screen() as screen:
        env = dict(os.environ, DISPLAY=screen.display)
        for i in range(args.runs):
            for kind in args.recorders.split(","):
                fn = {"velbrook": velbrook_run, "ffmpeg": ffmpeg_run}[kind]
                r = fn(args, screen, env, i + 1)
                r["run"] = i + 1
                caps = r["captures"]
                gap = max((b - a for a, b in zip(caps, caps[1:]) if b <= r["stop"]), default=0)
                log(f"{kind} #{i + 1}: cpu {r['cpu_s']:.2f} s over {r['recorded_s']:.2f} s, "
                    f"{r['file'].get('frames')} frames, largest gap {gap * 1000:.0f} ms, "
                    f"rss {r['peak_rss_mib']:.1f} MiB, stop->final {r['stop_to_final_s'] * 1000:.0f} ms"
                    + (f" (inside {r['inner']['stop_to_final_s'] * 1000:.0f} ms)" if "inner" in r else ""))
                del r["stderr"]  # large (ffmpeg's -debug_ts); what matters is parsed
                runs.append(r)
                time.sleep(2)
        setup = {"xvfb": screen.xvfb_cmd, "player": screen.player_cmd, "display": screen.display}
    with open(args.out, "w") as f:
        json.dump({"seconds": args.seconds, "setup": setup, "runs": runs}, f)


if __name__ == "__main__":
    main()
