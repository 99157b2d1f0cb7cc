#!/usr/bin/python3
"""Writes bench/RESULTS.md and the plot of capture intervals from the copy
benchmark's JSON (Google Benchmark) and record_bench.py's JSON."""
import argparse
import json
import os
import platform
import shlex
import statistics
import subprocess

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PLOT_NAME = "capture_intervals.png"


def sh(cmd):
    try:
        return subprocess.run(cmd, shell=True, capture_output=True, text=True).stdout.strip()
    except OSError:
        return ""


def machine():
    lscpu = {}
    for line in sh("LC_ALL=C lscpu").splitlines():
        key, _, value = line.partition(":")
        lscpu[key.strip()] = value.strip()
    mem_kib = 0
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                mem_kib = int(line.split()[1])
    return {
        "cpu": lscpu.get("Model name", "?"),
        "cpus": lscpu.get("CPU(s)", "?"),
        "cores": f"{lscpu.get('Core(s) per socket', '?')} per socket x {lscpu.get('Socket(s)', '?')} socket(s),"
                 f" {lscpu.get('Thread(s) per core', '?')} thread(s) per core",
        "memory": f"{mem_kib / 1024 / 1024:.1f} GiB",
        "kernel": platform.release(),
        "os": sh(". /etc/os-release && echo \"$PRETTY_NAME\""),
        "ffmpeg": sh("ffmpeg -hide_banner -version | head -1"),
        "x264": sh("dpkg-query -W -f='${Version}' 'libx264-*' 2>/dev/null | head -c 40"),
        "compiler": sh("c++ --version | head -1"),
    }


def median(xs):
    return statistics.median(xs) if xs else float("nan")


def gaps(times):
    return [b - a for a, b in zip(times, times[1:])]


def copy_table(bench):
    """Rows of (size, pitch, copy GB/s, memcpy GB/s, ratio) from the medians."""
    med = {}
    for b in bench["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"]  # BM_Copy/<which>/w:../h:../pad:../real_time
        parts = name.split("/")
        which, w, h, pad = parts[1], parts[2][2:], parts[3][2:], parts[4][4:]
        med[(which, int(w), int(h), int(pad))] = b["bytes_per_second"] / 1e9
    rows = []
    for (which, w, h, pad), gbps in sorted(med.items(), key=lambda kv: (kv[0][1], kv[0][3])):
        if which != "rows_bottom_up":
            continue
        base = med.get(("memcpy", w, h, pad))
        pitch = w * 4 + pad
        rows.append((w, h, pitch, gbps, base, gbps / base if base else float("nan")))
    return rows


def summarize(run):
    caps = [t for t in run["captures"] if t <= run["stop"]]
    g = gaps(caps)
    frames = run["file"].get("frames", 0)
    return {
        "cpu_per_s": run["cpu_s"] / run["recorded_s"],
        "fps": frames / run["recorded_s"],
        "frames": frames,
        "max_gap_ms": max(g) * 1000 if g else float("nan"),
        "rss": run["peak_rss_mib"],
        "start_first": run["start_to_first_s"],
        # velbrook: until the worker has finalised the file and ended, as the
        # Stop command waits for it; ffmpeg: until the process has exited.
        "stop_final": run["inner"]["stop_to_final_s"] if "inner" in run else run["stop_to_final_s"],
        "stop_exit": run["stop_to_final_s"],
    }


def plot(runs, path):
    kinds = ["velbrook", "ffmpeg"]
    fig, axes = plt.subplots(len(kinds), 1, figsize=(11, 7), sharex=True, sharey=True)
    for ax, kind in zip(axes, kinds):
        for r in (r for r in runs if r["kind"] == kind):
            caps = [t for t in r["captures"] if r["first"] - 1 <= t <= r["stop"]]
            xs = [t - r["first"] for t in caps[1:]]
            ys = [g * 1000 for g in gaps(caps)]
            ax.plot(xs, ys, ".-", markersize=2, linewidth=0.6, label=f"run {r['run']}")
        ax.axhline(1000 / 30, color="grey", linestyle="--", linewidth=0.8, label="1/30 s")
        ax.set_title(f"{kind}: interval between consecutive looks at the screen")
        ax.set_ylabel("ms")
        ax.legend(loc="upper right", fontsize=8)
        ax.grid(True, alpha=0.3)
    axes[-1].set_xlabel("seconds since the first sample")
    top = max((g * 1000 for r in runs for g in gaps(r["captures"])), default=100)
    axes[0].set_ylim(0, min(max(100, top * 1.05), 1000))
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def part_median(runs, kind, key):
    values = [r["rss_parts_kib"][key] for r in runs if r["kind"] == kind and r.get("rss_parts_kib", {}).get(key)]
    return median(values) / 1024 if values else float("nan")


def goal_notes(runs, med, cpu_ratio, rss_ratio, goals):
    """Why a goal was missed, from the figures of this run."""
    notes = []
    met = {name: ok for name, _, ok in goals}
    if not met["CPU ratio velbrook / ffmpeg ≤ 1.0"]:
        notes.append(f"CPU: velbrook used {fmt((cpu_ratio - 1) * 100, 0)} % more CPU time per recorded second "
                     "than ffmpeg.")
    if not met["peak memory ≤ ffmpeg's (medians)"]:
        anon = part_median(runs, "velbrook", "RssAnon") - part_median(runs, "ffmpeg", "RssAnon")
        files = part_median(runs, "velbrook", "RssFile") - part_median(runs, "ffmpeg", "RssFile")
        notes.append(
            f"Memory: velbrook's peak is {fmt(med['velbrook']['rss'] - med['ffmpeg']['rss'], 1)} MiB "
            f"({fmt((rss_ratio - 1) * 100, 0)} %) above ffmpeg's. Its anonymous memory is {fmt(anon, 1)} MiB "
            f"larger, its file-backed pages {fmt(-files, 1)} MiB smaller. The anonymous difference is "
            "pictures: one RGB32 picture of 1920 × 1080 is 7.9 MiB, and velbrook keeps the staging texture "
            "and the loop's last picture (repeated in slots without a new frame) besides the picture that "
            "the writer is converting, while x11grab hands its shared-memory image to the encoder directly. "
            "Grabbing straight into the staging texture's memory in the X11 stand-in would save one "
            "picture and one copy per frame.")
    v = [r for r in runs if r["kind"] == "velbrook"]
    if not met["frames per recorded second 30.0 ± 0.3, every run"]:
        notes.append("Frames: " + "; ".join(
            f"run {r['run']}: {r['file'].get('frames')} frames in {fmt(r['recorded_s'])} s" for r in v) + ".")
    if not met["Stop → finalised file < 0.5 s, every run"]:
        notes.append("Stop: the writer drains its queue of pictures and the encoder before it closes the file.")
    return notes


def fmt(x, digits=2):
    return "n/a" if x != x else f"{x:.{digits}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--copy", required=True)
    ap.add_argument("--record", required=True)
    ap.add_argument("--out", required=True, help="RESULTS.md to write; the plot goes beside it")
    ap.add_argument("--commands", required=True, help="JSON list of the commands bench/run ran")
    ap.add_argument("--load", required=True, help="JSON of the load averages around the run")
    args = ap.parse_args()
    with open(args.copy) as f:
        copy = json.load(f)
    with open(args.record) as f:
        rec = json.load(f)
    with open(args.commands) as f:
        commands = json.load(f)
    with open(args.load) as f:
        load = json.load(f)
    runs = rec["runs"]
    m = machine()
    plot(runs, os.path.join(os.path.dirname(args.out) or ".", PLOT_NAME))

    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    w("Written by `bash bench/run` (this file and `capture_intervals.png` beside it); "
      "every figure below was measured by that command on the machine named here.")
    w("")
    w("## Machine")
    w("")
    w(f"- CPU: {m['cpu']}, {m['cpus']} CPUs ({m['cores']})")
    w(f"- Memory: {m['memory']}")
    w(f"- Kernel: {m['kernel']} ({m['os']})")
    w(f"- {m['ffmpeg']}; libx264 package {m['x264'] or '?'}; {m['compiler']}")
    w(f"- Load average (1, 5, 15 min) before the benchmarks: {', '.join(map(str, load['before']))}; "
      f"after: {', '.join(map(str, load['after']))}")
    w(f"- Run at {load['date']}")
    w("")

    w("## The picture copy")
    w("")
    w("The capture loop's copy (`CopyRowsBottomUp` from `capture/frame_copy.cpp`: the mapped staging "
      "texture, bottom row first, `width` × 4 bytes a row across `RowPitch`, into the sample buffer) "
      "beside one `memcpy` of the same number of bytes between the same two buffers, in the same "
      "process. Throughput is the median of the repetitions, which run in a random interleaved order so "
      "that a change in the machine's load falls on both alike. The X11 stand-in rounds `RowPitch` up "
      "to 256 bytes, which at these two widths is exactly `width` × 4; the wider pitch adds 256 bytes "
      "per row, as a GPU's padding would.")
    w("")
    w("| size | RowPitch (bytes) | row copy, GB/s | memcpy, GB/s | copy / memcpy |")
    w("|---|---|---|---|---|")
    for wd, ht, pitch, gbps, base, ratio in copy_table(copy):
        w(f"| {wd} × {ht} | {pitch} | {fmt(gbps)} | {fmt(base)} | {fmt(ratio * 100, 0)} % |")
    ratios = [row[5] for row in copy_table(copy)]
    w("")
    w(f"Goal: 90 % of memcpy or more. Lowest ratio measured: {fmt(min(ratios) * 100, 0)} % "
      f"({'met' if min(ratios) >= 0.9 else 'missed'}).")
    w("")

    w("## Recording, side by side with ffmpeg x11grab")
    w("")
    w(f"An Xvfb screen of 1920 × 1080 shows FFmpeg's `testsrc2` at 30 frames per second full-screen "
      f"(ffplay). Each recorder records it for {rec['seconds']:.0f} s counted from its first captured "
      f"frame, then gets Stop; velbrook and ffmpeg alternate, {len(runs) // 2} times each. velbrook is "
      f"the recording worker (`CaptureThreadProc`) on the program's X11 and FFmpeg backends, run by "
      f"`bench/record_driver.cpp` as the Start and Stop commands run it, without the GTK window.")
    w("")
    w("| recorder | run | CPU s per recorded s | frames / recorded s | frames | largest capture gap, ms "
      "| peak RSS, MiB | Start → first sample, s | Stop → file finalised, s | Stop → process exit, s |")
    w("|---|---|---|---|---|---|---|---|---|---|")
    summ = {"velbrook": [], "ffmpeg": []}
    for r in runs:
        s = summarize(r)
        summ[r["kind"]].append(s)
        w(f"| {r['kind']} | {r['run']} | {fmt(s['cpu_per_s'], 3)} | {fmt(s['fps'])} | {s['frames']} "
          f"| {fmt(s['max_gap_ms'], 0)} | {fmt(s['rss'], 1)} | {fmt(s['start_first'], 3)} "
          f"| {fmt(s['stop_final'], 3)} | {fmt(s['stop_exit'], 3)} |")
    w("")
    med = {k: {key: median([s[key] for s in v]) for key in v[0]} for k, v in summ.items() if v}
    w("Medians of the runs:")
    w("")
    w("| recorder | CPU s per recorded s | frames / recorded s | largest capture gap, ms | peak RSS, MiB "
      "| Start → first sample, s | Stop → file finalised, s | Stop → process exit, s |")
    w("|---|---|---|---|---|---|---|---|")
    for k in ("velbrook", "ffmpeg"):
        if k in med:
            s = med[k]
            w(f"| {k} | {fmt(s['cpu_per_s'], 3)} | {fmt(s['fps'])} | {fmt(s['max_gap_ms'], 0)} "
              f"| {fmt(s['rss'], 1)} | {fmt(s['start_first'], 3)} | {fmt(s['stop_final'], 3)} "
              f"| {fmt(s['stop_exit'], 3)} |")
    w("")
    cpu_ratio = med["velbrook"]["cpu_per_s"] / med["ffmpeg"]["cpu_per_s"]
    rss_ratio = med["velbrook"]["rss"] / med["ffmpeg"]["rss"]
    w(f"Ratios velbrook / ffmpeg (of the medians): CPU **{fmt(cpu_ratio)}**, peak memory **{fmt(rss_ratio)}**.")
    w("")
    inner = [r["inner"] for r in runs if r["kind"] == "velbrook" and "inner" in r]
    if inner:
        w(f"Inside the velbrook process, from creating the worker thread to its first sample: median "
          f"{fmt(median([i['start_to_first_s'] for i in inner]), 3)} s.")
        w("")
    w("Where the memory is: the resident set at its largest while recording, sampled from "
      "`/proc/<pid>/status` every 0.2 s, split into anonymous memory (heap: pictures, encoder), "
      "file-backed pages (mostly shared libraries) and the MIT-SHM segment shared with the X server; "
      "medians of the runs, MiB.")
    w("")
    w("| recorder | resident | anonymous | files | shared memory |")
    w("|---|---|---|---|---|")
    for k in ("velbrook", "ffmpeg"):
        parts = [r.get("rss_parts_kib", {}) for r in runs if r["kind"] == k]
        parts = [p for p in parts if p]
        if not parts:
            continue
        cell = {key: median([p.get(key, 0) for p in parts]) / 1024 for key in ("VmRSS", "RssAnon", "RssFile",
                                                                            "RssShmem")}
        w(f"| {k} | {fmt(cell['VmRSS'], 1)} | {fmt(cell['RssAnon'], 1)} | {fmt(cell['RssFile'], 1)} "
          f"| {fmt(cell['RssShmem'], 1)} |")
    w("")
    w("Context of each run: the screen images that the recorder grabbed per recorded second, the CPU "
      "seconds that the X server and the player used while it ran, and the 1-minute load average before "
      "and after it.")
    w("")
    w("| recorder | run | screen images grabbed / s | Xvfb CPU s | ffplay CPU s | load before | load after |")
    w("|---|---|---|---|---|---|---|")
    for r in runs:
        o = r["others_cpu_s"]
        grabbed = r.get("new_frames", len(r["captures"])) / r["recorded_s"]
        w(f"| {r['kind']} | {r['run']} | {fmt(grabbed, 1)} | {fmt(o.get('Xvfb', float('nan')))} "
          f"| {fmt(o.get('ffplay', float('nan')))} | {r['load_before'][0]} | {r['load_after'][0]} |")
    w("")
    w("velbrook grabs when DAMAGE reports a change, so its count follows the player's real frame rate; "
      "x11grab grabs every 1/30 s whether the screen changed or not.")
    w("")

    v = summ["velbrook"]
    goals = [
        ("CPU ratio velbrook / ffmpeg ≤ 1.0", f"{fmt(cpu_ratio)}", cpu_ratio <= 1.0),
        ("frames per recorded second 30.0 ± 0.3, every run",
         ", ".join(fmt(s["fps"]) for s in v), all(abs(s["fps"] - 30) <= 0.3 for s in v)),
        ("peak memory ≤ ffmpeg's (medians)", f"{fmt(med['velbrook']['rss'], 1)} vs "
         f"{fmt(med['ffmpeg']['rss'], 1)} MiB", rss_ratio <= 1.0),
        ("Stop → finalised file < 0.5 s, every run", ", ".join(fmt(s["stop_final"], 3) for s in v),
         all(s["stop_final"] < 0.5 for s in v)),
    ]
    w("### Goals")
    w("")
    w("| goal | measured | |")
    w("|---|---|---|")
    for name, value, ok in goals:
        w(f"| {name} | {value} | {'met' if ok else '**missed**'} |")
    w("")
    notes = goal_notes(runs, med, cpu_ratio, rss_ratio, goals)
    if notes:
        w("Notes on the goals:")
        w("")
        for n in notes:
            w(f"- {n}")
        w("")
    w(f"![Intervals between consecutive captured frames]({PLOT_NAME})")
    w("")

    w("## How each figure is measured")
    w("")
    w("- **CPU s per recorded s**: user + system time of the whole recorder process (all its threads), "
      "from the `rusage` that `wait4` returns when it exits, divided by the recorded seconds. The "
      "recorded seconds run from the first captured frame to Stop.")
    w("- **Frames / recorded s**: the frames in the file (`ffprobe -count_frames`) over the recorded seconds.")
    w("- **Largest capture gap**: the longest time between two consecutive looks at the screen before "
      "Stop. velbrook: `bench_record` wraps the X11 grabber behind `AcquireNextFrame` at link time and "
      "notes, on CLOCK_REALTIME, each time it returns a new frame or finds the screen unchanged for the "
      "33 ms time-out (the loop then writes the last picture again, a capture of the unchanged screen). "
      "ffmpeg: x11grab stamps every grabbed frame with the wall clock and `-debug_ts` prints that stamp "
      "(`demuxer -> ... pkt_pts:`) for each frame, before ffmpeg duplicates or drops frames for its "
      "constant-rate output. The plot shows these intervals.")
    w("- **Peak RSS**: `ru_maxrss` of the same `rusage`.")
    w("- **Start → first sample**: from spawning the process to the first captured frame (velbrook: the "
      "first `WriteSample`; ffmpeg: the first grabbed frame's stamp), process start-up included for both.")
    w("- **Stop → file finalised**: velbrook: from clearing `g_recording` (the driver does it on SIGINT, as "
      "the Stop command does) until the worker thread has ended, after `Finalize` closed the file, which is "
      "what the Stop command waits for. ffmpeg: from SIGINT to the process's exit, after it wrote the "
      "file's trailer. **Stop → process exit**: from SIGINT to the exit of either process.")
    w("")
    w("## Commands")
    w("")
    w("```")
    for c in commands:
        w(c)
    w(shlex.join(rec["setup"]["xvfb"]))
    w(f"DISPLAY={rec['setup']['display']} " + shlex.join(rec["setup"]["player"]))
    shown = set()
    for r in runs:
        line = shlex.join(r["cmd"])
        if r["kind"] not in shown:
            shown.add(r["kind"])
            w(f"DISPLAY={rec['setup']['display']} {line}   # {r['kind']}, stopped with SIGINT")
    w("```")
    w("")
    with open(args.out, "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
