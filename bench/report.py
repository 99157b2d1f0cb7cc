#!/usr/bin/python3
"""Writes bench/RESULTS.md, the screen-clock plot and the plot of the picture
second by second from program_bench.py's JSON and, when given, the copy
benchmark's JSON (Google Benchmark)."""
import argparse
import json
import os
import platform
import shlex
import statistics
import subprocess
from types import SimpleNamespace

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

from program_bench import cpu_list  # noqa: E402

PLOT_NAME = "screen_clock.png"
QUALITY_PLOT_NAME = "picture_quality.png"
KINDS = ("velbrook", "ffmpeg", "gstreamer")
PEERS = ("ffmpeg", "gstreamer")
WORD = "still-then-word"
REAL = "real-typing"
SCENES = ("moving", "typing", "still", WORD, REAL)
COLOURS = {"velbrook": "tab:blue", "ffmpeg": "tab:orange", "gstreamer": "tab:green"}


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
        "memory": f"{mem_kib / 1024 / 1024:.1f} GiB",
        "kernel": platform.release(),
        "os": sh(". /etc/os-release && echo \"$PRETTY_NAME\""),
        "ffmpeg": sh("ffmpeg -hide_banner -version | head -1"),
        "gstreamer": sh("gst-launch-1.0 --version | sed -n 2p"),
        "x264": sh("dpkg-query -W -f='${Version}\\n' 'libx264-1*' 2>/dev/null | head -1"),
        "compiler": sh("c++ --version | head -1"),
    }


def median(xs):
    xs = [x for x in xs if x == x]
    return statistics.median(xs) if xs else float("nan")


def fmt(x, digits=2):
    return "n/a" if x != x else f"{x:.{digits}f}"


def offered(screen_times, start, end, file_rate):
    """Distinct pictures per second that a recorder at file_rate could have
    caught between two screen times: the 1/file_rate slots in which the screen
    showed a new frame."""
    slots = {int((t - start) * file_rate) for t in screen_times if start <= t <= end}
    return len(slots) / (end - start) if end > start else float("nan")


def clock_figures(run, file_rate, screen_times):
    """What the screen clock read back from the file says of one recording."""
    frames = run["frames"]
    step = 1.0 / file_rate
    # A constant-rate file: its length is the span of its time stamps and one frame.
    file_s = frames[-1][0] - frames[0][0] + step if frames else 0.0
    out = {"frames": len(frames), "file_s": file_s,
           "unreadable": sum(1 for _, n, s in frames if n is None or s is None)}
    good = [(t, n, s) for t, n, s in frames if n is not None and s is not None]
    out["cpu_per_s"] = run["cpu_s"] / out["file_s"] if out["file_s"] else float("nan")
    if len(good) < 2:
        out.update(distinct_per_s=float("nan"), speed=float("nan"), longest_repeat=0, spread_ms=float("nan"),
                   backwards=0, offsets=[], offered_per_s=float("nan"), uneven_pct=float("nan"))
        return out
    distinct, longest, current, backwards = 1, 1, 1, 0
    for (_, a, _), (_, b, _) in zip(good, good[1:]):
        if b == a:
            current += 1
            longest = max(longest, current)
        else:
            distinct += 1
            current = 1
            backwards += b < a
    # An evenly moving screen caught on an even grid moves the same number of
    # screen frames from each file frame to the next: the steps that differ
    # from the most common one show judder.
    steps = [b - a for (_, a, _), (_, b, _) in zip(good, good[1:])]
    usual = max(set(steps), key=steps.count)
    uneven_pct = 100.0 * sum(1 for x in steps if x != usual) / len(steps)
    (t0, _, s0), (t1, _, s1) = good[0], good[-1]
    offsets = [(t - t0, (s - s0) - (t - t0)) for t, _, s in good]
    devs = [d for _, d in offsets]
    out.update(distinct_per_s=distinct / out["file_s"], distinct=distinct,
               speed=(s1 - s0) / (t1 - t0) if t1 > t0 else float("nan"),
               longest_repeat=longest, spread_ms=(max(devs) - min(devs)) * 1000, backwards=backwards,
               offsets=offsets, screen=[(t - t0, s - s0) for t, _, s in good],
               offered_per_s=offered(screen_times, s0, s1, file_rate), uneven_pct=uneven_pct)
    return out


def per_second(run, file_rate, key="psnr_db"):
    """The picture second by second of one recording: {second of the file:
    (mean PSNR of its frames, PSNR of its last frame)}, seconds counted from
    the file's first frame; frames whose blocks cannot be read are left out,
    and a second with fewer than half its frames (the file's last, cut short)
    is left out whole. `key`: the measure, RGB (psnr_db) or luma against the
    encoder's input (luma_psnr_db)."""
    frames, psnr = run["frames"], run["quality"].get(key)
    if not frames or psnr is None:
        return {}
    t0 = frames[0][0]
    seconds, counts = {}, {}
    for (t, _, _), p in zip(frames, psnr):
        k = int(round((t - t0) * file_rate)) // file_rate
        counts[k] = counts.get(k, 0) + 1
        if p is not None:
            seconds.setdefault(k, []).append((t, p))
    return {k: (statistics.fmean(p for _, p in ps), max(ps)[1]) for k, ps in seconds.items()
            if counts[k] >= file_rate / 2}


def word_time(run):
    """File seconds from the first frame to the first that shows a letter of the word."""
    frames = run["frames"]
    return next((t - frames[0][0] for t, n, _ in frames if n is not None and n >= 1), float("nan"))


def seconds_table(by_kind, file_rate, key="psnr_db"):
    """{kind: {second: (median mean PSNR, median last-frame PSNR)}} over a kind's runs."""
    table = {}
    for kind, rs in by_kind.items():
        each = [per_second(r, file_rate, key) for r in rs if "quality" in r]
        keys = sorted({k for e in each for k in e})
        table[kind] = {k: (median([e[k][0] for e in each if k in e]), median([e[k][1] for e in each if k in e]))
                       for k in keys}
    return table


def margins_of(table):
    """{second: (velbrook − best peer, mean of the second; the same, last frame)}
    for the seconds that velbrook and a peer both have."""
    margins = {}
    for k, (mean, last) in table.get("velbrook", {}).items():
        peers = [table[p][k] for p in PEERS if k in table.get(p, {})]
        if peers:
            margins[k] = (mean - max(m for m, _ in peers), last - max(l for _, l in peers))
    return margins


def quality_plot(runs, tables, words, path, file_rate):
    """Two columns, RGB PSNR against the screen and luma PSNR against each
    encoder's own input: per-frame PSNR of each recorder's first run, the
    medians second by second, and velbrook's margin over the best peer."""
    fig, axes = plt.subplots(2, 2, figsize=(15, 7.5), sharex=True, gridspec_kw={"height_ratios": [3, 2]})
    columns = (("psnr_db", "RGB PSNR against the screen, dB", "the picture a user sees", -0.1),
               ("luma_psnr_db", "luma PSNR against the encoder's own input, dB", "what the encoder made of its input",
                None))
    for (key, ylabel, what, goal), (top, bottom) in zip(columns, axes.T):
        quality_column(runs, tables[key], words, file_rate, key, top, bottom, goal)
        top.set_ylabel(ylabel)
        top.set_title(f"{what}\n(dots: the last frame of each second; dotted lines: the word's first letter)",
                      fontsize=10)
    fig.suptitle("Still screen, one word typed part way: the picture second by second")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def quality_column(runs, table, words, file_rate, key, top, bottom, goal):
    for kind in KINDS:
        r = next((r for r in runs if r["kind"] == kind and key in r.get("quality", {})), None)
        if r is None:
            continue
        t0 = r["frames"][0][0]
        pts = [(t - t0, p) for (t, _, _), p in zip(r["frames"], r["quality"][key]) if p is not None]
        top.plot([t for t, _ in pts], [p for _, p in pts], color=COLOURS[kind], linewidth=0.6, alpha=0.5,
                 label=f"{kind}, every frame (run {r['run']})")
        secs = table.get(kind, {})
        if secs:
            ks = sorted(secs)
            top.step(ks + [ks[-1] + 1], [secs[k][0] for k in ks] + [secs[ks[-1]][0]], where="post",
                     color=COLOURS[kind], linewidth=2, label=f"{kind}, mean of each second (median of runs)")
            top.plot([k + 1 - 1 / file_rate for k in ks], [secs[k][1] for k in ks], "o", color=COLOURS[kind],
                     markersize=3)
        if words.get(kind) == words.get(kind):
            for ax in (top, bottom):
                ax.axvline(words[kind], color=COLOURS[kind], linewidth=0.8, linestyle=":")
    top.legend(loc="lower right", fontsize=8)
    v = table.get("velbrook", {})
    ks = [k for k in sorted(v) if any(k in table.get(p, {}) for p in PEERS)]
    for i, label in ((0, "mean of the second"), (1, "last frame of the second")):
        diffs = [v[k][i] - max(table[p][k][i] for p in PEERS if k in table.get(p, {})) for k in ks]
        if ks:
            bottom.step(ks + [ks[-1] + 1], diffs + [diffs[-1]], where="post", linewidth=1.5 if i == 0 else 1,
                        color="tab:blue" if i == 0 else "tab:purple", label=label)
    bottom.axhline(0, color="grey", linewidth=0.6, linestyle="--")
    if goal is not None:
        bottom.axhline(goal, color="tab:red", linewidth=0.8, linestyle="--", label=f"goal: ≥ best peer − {-goal} dB")
    bottom.set_ylabel("velbrook − best peer, dB")
    bottom.set_xlabel("file time, s (from each file's first frame)")
    bottom.set_ylim(bottom=min(-0.2, bottom.get_ylim()[0]))
    bottom.legend(loc="best", fontsize=8)


def plot(runs, path):
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(9, 7.5), sharex=True,
                                      gridspec_kw={"height_ratios": [3, 2]})
    colours = COLOURS
    span = 0
    for r in runs:
        c = r["clock"]
        if not c.get("screen"):
            continue
        xs = [t for t, _ in c["screen"]]
        span = max(span, xs[-1])
        top.step(xs, [s for _, s in c["screen"]], where="post", color=colours[r["kind"]], linewidth=1,
                 label=f"{r['kind']} (run {r['run']})")
        bottom.step(xs, [d * 1000 for _, d in c["offsets"]], where="post", color=colours[r["kind"]], linewidth=1,
                    label=f"{r['kind']} (run {r['run']})")
    top.plot([0, span], [0, span], color="grey", linewidth=0.6, linestyle="--", label="real speed")
    top.set_ylabel("screen clock, s (from the first frame)")
    top.set_title("Moving screen: the screen frame each file frame shows")
    top.legend(loc="upper left")
    bottom.axhline(0, color="grey", linewidth=0.6, linestyle="--")
    bottom.set_ylabel("screen time − file time, ms")
    bottom.set_xlabel("file time, s")
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


def copy_table(bench):
    """Rows of (kind, width, height, pitch, GB/s, memcpy GB/s, ratio) from the medians, one per copy kind
    beside memcpy of the same bytes."""
    med = {}
    for b in bench["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        parts = b["run_name"].split("/")  # BM_<name>/<kind>/w:../h:../pad:../real_time
        which, w, h, pad = parts[1], int(parts[2][2:]), int(parts[3][2:]), int(parts[4][4:])
        med[(which, w, h, pad)] = b["bytes_per_second"] / 1e9
    rows = []
    for (which, w, h, pad), gbps in sorted(med.items(), key=lambda kv: (kv[0][1], kv[0][3], kv[0][0])):
        if which != "memcpy":
            base = med.get(("memcpy", w, h, pad))
            rows.append((which, w, h, w * 4 + pad, gbps, base, gbps / base if base else float("nan")))
    return rows


def summarise(data):
    """The runs with their clock figures, grouped by recorder and scene, and
    the rows of the goals' table: (figure, velbrook, peers, ratios, goal, met)."""
    runs = data["runs"]
    for r in runs:
        r["clock"] = clock_figures(r, data["file_rate"], data.get("clock_times", {}).get(r["scene"], []))
    by = {(k, s): [r for r in runs if r["kind"] == k and r["scene"] == s] for k in KINDS for s in SCENES}

    def med(kind, scene, key):
        return median([r["clock"][key] if key in r["clock"] else r[key] for r in by[(kind, scene)]])

    def qmed(kind, scene, key="psnr_mean_db"):
        return median([r["quality"][key] for r in by[(kind, scene)] if "quality" in r])

    def lmed(kind, scene, key):
        xs = [r["quality"][key] for r in by[(kind, scene)] if key in r.get("quality", {})]
        return fmt(median(xs)) if xs else "—"

    ratio = lambda a, b: a / b if b else float("nan")  # noqa: E731

    def secs(scene):
        return fmt(median([r["seconds"] for r in runs if r["scene"] == scene]), 0)

    goals = []

    def cpu_goal(scene, limit):
        if not by[("velbrook", scene)]:
            return
        v = med("velbrook", scene, "cpu_s")
        peers = {k: med(k, scene, "cpu_s") for k in PEERS}
        best = min(peers.values())
        goals.append((f"CPU s while recording {secs(scene)} s, {scene} screen", fmt(v),
                      [fmt(peers[k]) for k in PEERS], [fmt(ratio(v, peers[k])) for k in PEERS],
                      f"≤ {limit} × the best peer", ratio(v, best) <= limit))

    cpu_goal("still", 0.15)
    cpu_goal("typing", 0.35)
    cpu_goal(REAL, 0.35)
    cpu_goal("moving", 0.8)
    rss = {k: med(k, "moving", "peak_rss_mib") for k in KINDS}
    goals.append(("peak resident memory, moving screen (MiB)", fmt(rss["velbrook"], 1),
                  [fmt(rss[k], 1) for k in PEERS], [fmt(ratio(rss["velbrook"], rss[k])) for k in PEERS],
                  "≤ 0.9 × ffmpeg's", ratio(rss["velbrook"], rss["ffmpeg"]) <= 0.9))
    idle = median([r["idle_parts_kib"].get("VmRSS", float("nan")) / 1024 for r in by[("velbrook", "moving")]
                   if r.get("idle_parts_kib")])
    added = rss["velbrook"] - idle
    goals.append((f"what recording adds to the idle window ({fmt(idle, 1)} MiB), moving screen (MiB)",
                  fmt(added, 1), [fmt(rss[k], 1) for k in PEERS], [fmt(ratio(added, rss[k])) for k in PEERS],
                  "≤ 0.9 × GStreamer's whole pipeline", ratio(added, rss["gstreamer"]) <= 0.9))
    for scene in SCENES:
        if not any("quality" in r for r in by[("velbrook", scene)]):
            continue
        v = qmed("velbrook", scene)
        peers = {k: qmed(k, scene) for k in PEERS}
        best = max(peers.values())
        goals.append((f"picture: mean RGB PSNR of every frame, {scene} screen (dB)", fmt(v),
                      [fmt(peers[k]) for k in PEERS], [f"{v - peers[k]:+.2f} dB" for k in PEERS],
                      "≥ the best peer's − 0.2 dB", v >= best - 0.2))
    word_by = {k: by[(k, WORD)] for k in KINDS}
    word_secs = seconds_table(word_by, data["file_rate"])
    luma_secs = seconds_table(word_by, data["file_rate"], "luma_psnr_db")
    words = {k: median([word_time(r) for r in rs]) for k, rs in word_by.items()}
    # Seconds that velbrook and a peer both have, with velbrook's margin over
    # the best peer's at each.
    margins = margins_of(word_secs)
    luma_margins = margins_of(luma_secs)
    if margins:
        worst = min(margins, key=lambda k: margins[k][0])
        at = {k: word_secs.get(k, {}).get(worst, (float("nan"),))[0] for k in KINDS}
        goals.append((f"picture at every second of the still-then-word recording ({secs(WORD)} s): mean RGB PSNR "
                      f"of the second's frames; the worst second, {worst} (dB)", fmt(at["velbrook"]),
                      [fmt(at[k]) for k in PEERS], [f"{at['velbrook'] - at[k]:+.2f} dB" for k in PEERS],
                      "≥ the best peer's − 0.1 dB at every second", margins[worst][0] >= -0.1))
    if luma_margins:
        # Informational: each recorder is measured against its own input, so
        # this shows how its encoder refines a still picture, not what a
        # user sees; the goal above stays on the RGB picture.
        luma_worst = min(luma_margins, key=lambda k: luma_margins[k][0])
        at = {k: luma_secs.get(k, {}).get(luma_worst, (float("nan"),))[0] for k in KINDS}
        goals.append((f"encoder's refinement at every second of the still-then-word recording: mean luma PSNR of "
                      f"the second's frames against the encoder's own input; the worst second, {luma_worst} (dB)",
                      fmt(at["velbrook"]), [fmt(at[k]) for k in PEERS],
                      [f"{at['velbrook'] - at[k]:+.2f} dB" for k in PEERS], "none (shown for information)", None))
    for scene in SCENES:
        size = {k: median([r["file_bytes"] / 2 ** 20 for r in by[(k, scene)] if "file_bytes" in r]) for k in KINDS}
        if size["velbrook"] != size["velbrook"]:
            continue
        goals.append((f"file size, {scene} screen (MiB)", fmt(size["velbrook"], 2), [fmt(size[k], 2) for k in PEERS],
                      [fmt(ratio(size["velbrook"], size[k])) for k in PEERS], "≤ 1.1 × ffmpeg's",
                      ratio(size["velbrook"], size["ffmpeg"]) <= 1.1))
    dis = {k: med(k, "moving", "distinct_per_s") for k in KINDS}
    goals.append(("distinct pictures per second of file, moving screen", fmt(dis["velbrook"]),
                  [fmt(dis[k]) for k in PEERS], ["", ""], "≥ 29.5", dis["velbrook"] >= 29.5))
    uneven = {k: med(k, "moving", "uneven_pct") for k in KINDS}
    goals.append(("steps between the screen frames of consecutive pictures that differ from the usual one, "
                  "moving screen (%)", fmt(uneven["velbrook"], 1), [fmt(uneven[k], 1) for k in PEERS], ["", ""],
                  "none (shown for information)", None))
    speeds = [r["clock"]["speed"] for r in by[("velbrook", "moving")]]
    goals.append(("speed, every velbrook run on the moving screen (1.000 = real speed)",
                  ", ".join(fmt(x, 4) for x in speeds), [fmt(med(k, "moving", "speed"), 4) + " (median)"
                                                         for k in PEERS],
                  ["", ""], "1.000 ± 0.003", bool(speeds) and all(abs(x - 1.0) <= 0.003 for x in speeds)))

    return SimpleNamespace(runs=runs, by=by, med=med, qmed=qmed, lmed=lmed, secs=secs, goals=goals,
                           word_secs=word_secs, luma_secs=luma_secs, words=words, margins=margins,
                           luma_margins=luma_margins)


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--program", required=True, help="program_bench.py's JSON")
    ap.add_argument("--copy", help="the copy benchmark's JSON")
    ap.add_argument("--copies", help="a Markdown note on the copies per frame, included as it stands")
    ap.add_argument("--missed", help="a Markdown note on where a missed goal's rest goes, included as it stands")
    ap.add_argument("--commands", required=True, help="JSON list of the commands bench/run ran")
    ap.add_argument("--load", required=True, help="JSON with the load averages and the date")
    ap.add_argument("--all-cores", help="program_bench.py's JSON of the same scenes recorded on all CPUs")
    ap.add_argument("--out", required=True, help="the Markdown file to write; the plot goes beside it")
    args = ap.parse_args()

    data = json.load(open(args.program))
    all_cores = json.load(open(args.all_cores)) if args.all_cores else None
    if all_cores is not None and not all_cores.get("runs"):
        all_cores = None  # none were recorded (BENCH_ALL_CORE_RUNS=0)
    commands = json.load(open(args.commands))
    load = json.load(open(args.load))
    m = machine()
    s = summarise(data)
    runs, by, med, qmed, lmed, secs, goals = s.runs, s.by, s.med, s.qmed, s.lmed, s.secs, s.goals
    word_secs, luma_secs, words, margins, luma_margins = (s.word_secs, s.luma_secs, s.words, s.margins,
                                                          s.luma_margins)
    ratio = lambda a, b: a / b if b else float("nan")  # noqa: E731
    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    w(f"Written by `bash bench/run` (this file, `{PLOT_NAME}` and `{QUALITY_PLOT_NAME}` beside it); every figure below was measured by "
      "that command, on the machine and at the date named here. The program is measured as a user runs it: the "
      "release `velbrook` with its window, Start and Stop clicked with the pointer, beside two peers recording "
      "the same screen with the same encoder settings (x264, Main profile, 8 Mbit/s average, veryfast, zero "
      "latency, a key frame every 60 frames): `ffmpeg -f x11grab` and GStreamer's "
      "`ximagesrc ! videoconvert ! x264enc ! mp4mux`.")
    w("")
    w("## Machine")
    w("")
    w(f"- CPU: {m['cpu']}, {m['cpus']} CPUs; memory {m['memory']}")
    w(f"- Kernel: {m['kernel']} ({m['os']})")
    w(f"- {m['ffmpeg']}; {m['gstreamer']}; libx264 package {m['x264']}; {m['compiler']}")
    w(f"- Load average (1, 5, 15 min) before: {', '.join(map(str, load['before']))}; "
      f"after: {', '.join(map(str, load['after']))}")
    w(f"- Run at {load['date']}")
    busiest = max(max(r["load_before"], r["load_after"]) for r in runs) if runs else 0
    if busiest > 1.0:
        w(f"- **The machine was busy**: the 1-minute load average reached {busiest} during the recordings, on "
          f"{m['cpus']} CPUs. Recorders short of CPU fall behind the screen first: fewer distinct pictures, "
          "longer repeats, files shorter than the time recorded. The runs alternate, so each ratio compares "
          "recordings made under the same load, but compare these figures with care.")
    w("")


    def goals_table(rows):
        w("| figure | velbrook | ffmpeg | GStreamer | × ffmpeg | × GStreamer | goal | |")
        w("|---|---|---|---|---|---|---|---|")
        for name, v, peers, ratios, goal, ok in rows:
            verdict = "—" if ok is None else "met" if ok else "**missed**"
            w(f"| {name} | {v} | {' | '.join(peers)} | {' | '.join(ratios)} | {goal} | {verdict} |")
        w("")

    nruns = max((r["run"] for r in runs), default=0)
    cores = data.get("cores")
    w("## Goals")
    w("")
    w(f"Medians of {nruns} alternating run(s) of each recorder (velbrook, ffmpeg, GStreamer, velbrook, ...); "
      "ratios are velbrook's median over each peer's. "
      + (f"Every recorder, and the screen with everything on it (Xvfb, the window manager, the screen clock, "
         f"the real typing screen's windows and xdotool), ran pinned to CPUs {cores} (`taskset -c {cores}`), as "
         f"on a machine with {len(cpu_list(cores))} cores; the benchmark's own work ran on the other CPUs. The "
         "goals are judged on these figures. " if cores else "Nothing was pinned: every recorder could use "
         f"every CPU of the machine. ")
      + "Picture quality is measured outside velbrook's window "
      "(which only velbrook's recordings show), for every recorder alike; see *Picture quality* below. The "
      "real typing screen's picture is not measured (its windows cannot be drawn again frame by frame).")
    w("")
    goals_table(goals)
    if all_cores:
        a = summarise(all_cores)
        arun = max((r["run"] for r in a.runs), default=0)
        w(f"### The same on all {m['cpus']} CPUs")
        w("")
        w(f"The same scenes recorded again right after, nothing pinned: each recorder could use every CPU (the "
          f"peers' x264 takes a thread per CPU). Medians of {arun} alternating run(s); CPU, memory, files and the "
          "clock only (the picture is the same encoder's at the same settings). Load average (1 min) during "
          f"these recordings: {fmt(min(r['load_before'] for r in a.runs), 2)} to "
          f"{fmt(max(r['load_after'] for r in a.runs), 2)}"
          + (f" on {m['cpus']} CPUs: **the machine was busy**, these figures were measured under load."
             if max(max(r['load_before'], r['load_after']) for r in a.runs) > 1.0 else ".")
          + " No goal is judged on them.")
        w("")
        goals_table([(name, v, peers, ratios, goal, None) for name, v, peers, ratios, goal, _ in a.goals])

    floor = data.get("encoder_still")
    cpu_st_f = med("ffmpeg", "still", "cpu_s")
    if floor:
        w(f"What x264 itself needs for an unchanged picture when every macroblock is analysed: the still screen "
          f"grabbed once, converted as ffmpeg converts it, and encoded over and over with the same settings, 30 "
          f"times a second, for {fmt(floor['video_s'], 0)} s of video took {fmt(floor['cpu_s'])} CPU s (user "
          f"{fmt(floor['user_s'])}, system {fmt(floor['sys_s'])}), "
          f"{fmt(ratio(floor['cpu_s'] * med('ffmpeg', 'still', 'seconds') / floor['video_s'], cpu_st_f))} × "
          "ffmpeg x11grab's CPU on the still screen.")
        w("")
    if args.missed and os.path.exists(args.missed):
        w("### Where the rest goes, and what would close it")
        w("")
        w(open(args.missed).read().strip())
        w("")
    mv, st = "moving", "still"
    w("## Picture quality")
    w("")
    w("The screen clock draws each screen frame from its number alone, so `bench_screen_clock --render` draws "
      "again the exact screen that each decoded frame shows (the number read from its blocks). Every frame of "
      "every recording is decoded to RGB as a player shows it, with the file's own colour tags (an untagged "
      "file as BT.709, what players assume at this size; swscale, bilinear chroma, accurate rounding), and "
      "compared with that screen outside velbrook's window (the same rectangle for every recorder on a "
      "screen). PSNR is over R, G and B together; a frame whose blocks cannot be read is left out. SSIM is "
      "not measured: per frame at this size it would cost the benchmark more than all the recordings.")
    w("")
    w("This RGB PSNR is what a user sees, but on a still screen it stops near the loss of the colour "
      "conversion and of 4:2:0 chroma, which no encoder can win back. So on the still screens (still, "
      "still-then-word) every decoded frame's luma plane is also compared, outside the same rectangle, with "
      "the luma plane its own encoder was given for that screen: the screen converted by that recorder's own "
      "conversion (ffmpeg: the `-vf` chain of its command on x11grab's bgr0 pixels; GStreamer: `videoconvert` "
      "to I420 from ximagesrc's BGRx; velbrook: its writer's `BgraToI420`, run by `bench_yuv_reference`). "
      "That luma PSNR shows what each encoder made of its input, and how it goes on refining a still "
      "picture.")
    w("")
    w("| recorder | screen | colour tags (matrix, range) | PSNR, mean of frames, dB | lowest frame, dB "
      "| last frame, dB | luma against the encoder's input: mean of frames, dB | last frame, dB | file, MiB |")
    w("|---|---|---|---|---|---|---|---|---|")
    for scene in SCENES:
        for k in KINDS:
            rs = [r for r in by[(k, scene)] if "quality" in r]
            if not rs:
                continue
            t = rs[0]["quality"]["tags"]
            w(f"| {k} | {scene} | {t['color_space']}, {t['color_range']} "
              f"| {fmt(qmed(k, scene))} | {fmt(qmed(k, scene, 'psnr_min_db'))} "
              f"| {fmt(qmed(k, scene, 'psnr_last_db'))} "
              f"| {lmed(k, scene, 'luma_psnr_mean_db')} | {lmed(k, scene, 'luma_psnr_last_db')} "
              f"| {fmt(median([r['file_bytes'] / 2 ** 20 for r in rs]), 1)} |")
    w("")
    if word_secs.get("velbrook"):
        ws = data.get("word_seconds") or [float("nan"), float("nan")]
        w("## Picture second by second")
        w("")
        w(f"![The picture second by second]({QUALITY_PLOT_NAME})")
        w("")
        w(f"The still-then-word recording: the screen of the still recording with the typed-into window on it, "
          f"empty, stands still for {fmt(ws[0], 0)} s from the start of each recording (the click on Start, the "
          f"peer's launch); then one word of 7 letters is typed on the window's first line, a letter every 4 "
          f"screen frames (0.4 s from the first to the last), and the screen stands still again for {fmt(ws[1], 0)} s. On a still "
          "screen x264 keeps refining the picture for as long as it stays still, and a user watches the last "
          "picture, which the mean over the whole file hides. Below, for each second of each file (counted from "
          "its first frame; a last second with fewer than half its frames left out): the mean PSNR of its "
          "frames, and the PSNR of its last frame, measured as above; medians of the runs. Two measures, in two "
          "tables and the two columns of the plot: the RGB PSNR against the screen, what a user sees, on which "
          "the goal is set; and the luma PSNR against the encoder's own input, which shows the encoder "
          "refining the still picture second after second where the RGB PSNR has long stopped at the loss of "
          "the colour conversion. The word's first letter shows at "
          + ", ".join(f"{fmt(words[k])} s in {k}'s file" for k in KINDS) + " (medians); its second is marked.")
        w("")
        marks = {int(t) for t in words.values() if t == t}

        def seconds_rows(table, margins):
            w("| second | velbrook | ffmpeg | GStreamer | velbrook − best peer | last frame: velbrook | ffmpeg "
              "| GStreamer | velbrook − best peer |")
            w("|---|---|---|---|---|---|---|---|---|")
            for k in sorted({k for t in table.values() for k in t}):
                cells = []
                for i in (0, 1):
                    cells += [fmt(table.get(kind, {}).get(k, (float("nan"),) * 2)[i]) for kind in KINDS]
                    cells.append(f"{margins[k][i]:+.2f}" if k in margins else "n/a")
                w(f"| {k}{' (word)' if k in marks else ''} | {' | '.join(cells)} |")
            w("")
            if margins:
                worst_mean = min(margins, key=lambda k: margins[k][0])
                worst_last = min(margins, key=lambda k: margins[k][1])
                w(f"velbrook − best peer at its lowest: {margins[worst_mean][0]:+.2f} dB in second {worst_mean} "
                  f"(mean of the second), {margins[worst_last][1]:+.2f} dB in second {worst_last} (last frame).")
                w("")

        w("### RGB PSNR against the screen (what a user sees)")
        w("")
        seconds_rows(word_secs, margins)
        if luma_secs:
            w("### Luma PSNR against the encoder's own input (how the encoder refines the still picture)")
            w("")
            w("Each recorder against the luma plane that its own conversion made of the screen; 99 dB stands for "
              "a frame equal to it. No goal is set on this measure: the recorders' inputs differ by their "
              "conversions' rounding, and the user sees the RGB picture above.")
            w("")
            seconds_rows(luma_secs, luma_margins)
    w("## Every run")
    w("")
    w("CPU is user + system time of the recorder's process tree while it recorded, from the `rusage` that "
      "`wait4` returns at its exit: velbrook from just before the click on Start to its exit after Stop and "
      "the window's closing (the idle window before Start is not counted), the peers over their whole life. "
      "velbrook runs with a new home folder each time, its videos folder named there; the screen has no "
      "D-Bus session bus. GTK keeps the visuals it chose in the root window's `GDK_VISUALS` property, "
      "and a later GTK program skips the probe that made the choice (which loads the GL libraries); the "
      "property is removed before each run, so that every run starts velbrook as the first GTK program on "
      "the screen. "
      "Peak memory is `ru_maxrss` of the same `rusage`. The clock figures come from the screen clock read "
      "back from every decoded frame (see below).")
    w("")
    for scene in [s for s in SCENES if any(r["scene"] == s for r in runs)]:
        w(f"### {scene.capitalize()} screen")
        w("")
        w("| recorder | run | recorded, s | file, s | frames | CPU s | CPU s per file s | peak RSS, MiB "
          "| distinct / s | screen offered / s | speed | longest repeat, frames | uneven steps, % | spread, ms "
          "| unreadable | backwards | PSNR, dB | file, MiB | Stop → exit, s | Xvfb CPU s | clock CPU s "
          "| load before → after |")
        w("|" + "---|" * 22)
        for r in [r for r in runs if r["scene"] == scene]:
            c = r["clock"]
            o = r.get("others_cpu_s", {})
            w(f"| {r['kind']} | {r['run']} | {fmt(r['seconds'], 0)} | {fmt(c['file_s'], 3)} | {c['frames']} "
              f"| {fmt(r['cpu_s'])} | {fmt(c['cpu_per_s'], 3)} | {fmt(r['peak_rss_mib'], 1)} "
              + (f"| {fmt(c['distinct_per_s'])} | {fmt(c['offered_per_s'])} | {fmt(c['speed'], 4)} "
                 f"| {c['longest_repeat']} | {fmt(c.get('uneven_pct', float('nan')), 1)} | {fmt(c['spread_ms'], 0)} "
                 if scene not in (st, WORD, REAL) else "| — | — | — | — | — | — ")
              + f"| {c['unreadable']} | {c['backwards']} "
              f"| {fmt(r['quality']['psnr_mean_db']) if 'quality' in r else 'n/a'} "
              f"| {fmt(r['file_bytes'] / 2 ** 20, 1) if 'file_bytes' in r else 'n/a'} | {fmt(r['stop_to_exit_s'])} "
              f"| {fmt(o.get('Xvfb', float('nan')))} | {fmt(o.get('clock', float('nan')))} "
              f"| {r['load_before']} → {r['load_after']} |")
        w("")
        if scene in (st, REAL):
            wrong = sum(1 for r in runs if r["scene"] == scene for _, n, _ in r["frames"] if n not in (0, None))
            w(f"On the {scene} screen the clock stands at frame 0; frames that read otherwise: {wrong}.")
            w("")
        if scene == WORD:
            wrong = sum(1 for r in runs if r["scene"] == WORD for _, n, _ in r["frames"] if n is not None and n > 7)
            w(f"On the still-then-word screen the clock reads 0 before the word and 1 to 7 as its letters are "
              f"typed; frames that read otherwise: {wrong}.")
            w("")
    for scene in (mv, "typing"):
        if scene in data["clock_frames"]:
            w(f"The screen clock drew {data['clock_frames'][scene]} frames in "
              f"{fmt(data['clock_span_s'][scene], 1)} s on the {scene} screen "
              f"({fmt(data['clock_frames'][scene] / max(data['clock_span_s'][scene], 1e-9), 1)} a second; asked "
              f"for {data['screen_rate']}).")
            w("")
    w("")

    w("### Where the memory is")
    w("")
    w("The resident set at its largest while recording (sampled from `/proc/<pid>/status` every 0.1 s), split "
      "into anonymous memory (heap: pictures, encoder), file-backed pages (mostly shared libraries) and shared "
      "memory (the MIT-SHM segment shared with the X server); medians of the runs, MiB. velbrook's idle window "
      "is the same split one second after the window appeared, before Start.")
    w("")
    w("| recorder | screen | resident | anonymous | files | shared memory |")
    w("|---|---|---|---|---|---|")
    keys = ("VmRSS", "RssAnon", "RssFile", "RssShmem")
    rows = [("velbrook, idle window", "", [r.get("idle_parts_kib", {}) for r in by[("velbrook", mv)]])]
    rows += [(k, s, [r.get("rss_parts_kib", {}) for r in by[(k, s)]]) for k in KINDS for s in SCENES]
    for name, scene, parts in rows:
        parts = [p for p in parts if p]
        if parts:
            cells = " | ".join(fmt(median([p.get(key, 0) for p in parts]) / 1024, 1) for key in keys)
            w(f"| {name} | {scene} | {cells} |")
    w("")

    idle = by[("velbrook", mv)]
    if idle:
        w(f"velbrook's window, from launch until it was idle before Start: median "
          f"{fmt(median([r['startup_cpu_s'] for r in idle if 'startup_cpu_s' in r]))} CPU s; the window was on "
          f"the screen {fmt(median([r['window_shown_s'] for r in idle]))} s after launch.")
        w("")
    parts = {k: [r.get("rss_parts_kib", {}) for r in by[(k, mv)] if r.get("rss_parts_kib")] for k in KINDS}
    if all(parts.values()):
        diff = {key: (median([p.get(key, 0) for p in parts["velbrook"]])
                      - median([p.get(key, 0) for p in parts["ffmpeg"]])) / 1024
                for key in ("VmRSS", "RssAnon", "RssFile", "RssShmem")}
        w(f"On the moving screen velbrook's resident set is {fmt(diff['VmRSS'], 1)} MiB larger than ffmpeg's "
          "(negative: smaller): "
          f"anonymous {fmt(diff['RssAnon'], 1)}, file-backed {fmt(diff['RssFile'], 1)}, shared memory "
          f"{fmt(diff['RssShmem'], 1)} MiB (medians; one 1920 × 1080 RGB32 picture is 7.9 MiB).")
        w("")

    w("## Copies per frame")
    w("")
    if args.copies and os.path.exists(args.copies):
        w(open(args.copies).read().strip())
    else:
        w("_Not yet counted._")
    w("")

    w("## The screen clock")
    w("")
    w(f"![Screen clock against file time]({PLOT_NAME})")
    w("")
    w(f"An Xvfb screen of 1920 × 1080 with a window manager (openbox) shows `bench_screen_clock` "
      f"(`bench/screen_clock.cpp`) as its desktop: a picture of gradients, pages of word-like bars and "
      f"coloured discs that scrolls 4 pixels per screen frame, "
      f"drawn {data['screen_rate']} times a second, with the number of each screen frame drawn as 20 black and "
      "white blocks of 40 × 40 pixels (each above its inverse, so that reading a bit compares two blocks and "
      "needs no threshold) near the bottom left. Each frame is drawn while the X server is grabbed, so no "
      "recorder sees half of one, and its time on CLOCK_MONOTONIC is logged once the server has drawn it. "
      "For the still screen it draws frame 0 and nothing more. For the typing screen the picture stands still "
      "at frame 0 while text is typed into a window on it (720 × 420 pixels at 1120, 200): a character every "
      "4 screen frames (15 a second), a caret that blinks every half second, and the blocks, which still count "
      "every screen frame; only the lines that changed are drawn again. For the still-then-word screen it "
      "starts again for each recording, shows the typing screen's picture with its window empty and no caret "
      "as frame 0, and, when the benchmark signals it part way through the recording, types one word of 7 "
      "letters as frames 1 to 7, a letter every 4 screen frames, then leaves the screen as it is. "
      "For the real typing screen it draws frame 0 and nothing more, behind two real windows: a GTK text "
      "window (`zenity --text-info --editable`, 720 × 300 at 1120, 200) into which `xdotool type` types prose "
      "at 7 letters a second once it has taken the focus (as a user clicking into it after Start), and an "
      "`xterm` (720 × 300 at 1120, 560) whose text scrolls by a line every 0.3 s. "
      "velbrook's window sits above it, away "
      "from the blocks and the typed-into window; while velbrook records, its status line counts the seconds, "
      "so on the still screen that window is the one thing that changes, as a user would see it.")
    w("")
    w("Each recording is decoded (`ffmpeg -fps_mode passthrough`, the strip of blocks cropped) and every frame's "
      "number read back; the file time of each frame is its presentation time (`ffprobe`). Then:")
    w("")
    w("- **distinct / s**: the number of different screen frames in the file, over the file's length (frames "
      "÷ 30). The screen changes 60 times a second, so a recorder that keeps up shows 30.")
    w("- **screen offered / s**: what the screen gave to catch over the same stretch of screen time: the "
      "1/30 s slots in which the clock drew a new frame, per second. When the clock itself falls behind (a "
      "busy machine), no recorder can show more distinct pictures than this.")
    w("- **speed**: screen seconds between the first and the last frame's screen frame, over the file seconds "
      "between them; 1.000 is real speed.")
    w("- **longest repeat**: the longest run of consecutive file frames that show one screen frame.")
    w("- **uneven steps**: of the steps from one file frame's screen frame to the next one's, the share that "
      "differs from the most common step: an evenly moving screen that judders in the file.")
    w("- **spread**: the range (largest − smallest) of (screen time − file time), both counted from the "
      "first frame: how far the file's time line wanders from the screen's.")
    w("- **unreadable**: frames whose blocks could not be read (a bit's two blocks closer than 64 grey "
      "levels); **backwards**: frames showing an older screen frame than the one before.")
    w("")

    if args.copy and os.path.exists(args.copy):
        rows = copy_table(json.load(open(args.copy)))
        w("## Inner figure: the picture copy")
        w("")
        w("The capture loop's copy (`CopyRowsBottomUp` from `capture/frame_copy.cpp`: the mapped staging texture, "
          "bottom row first, into the sample buffer) beside one `memcpy` of the same bytes, in one process; "
          "medians of repetitions run in a random interleaved order. It shows what one whole-picture copy costs "
          "next to the figures above.")
        w("")
        w("The rotated copies (`rotate90`, `rotate180`, `rotate270`) are the same copy for a turned monitor: "
          "the delivered picture turned upright on its way into the sample buffer. The halved ones (`halved`, "
          "`halved_rotate90`) read a desktop of twice the size each way (7680 × 4320, RowPitch twice the one "
          "shown) and average each 2 × 2 block into the sample: four times the bytes read for the bytes counted.")
        w("")
        w("| copy | size | RowPitch (bytes) | copy, GB/s | memcpy, GB/s | copy / memcpy speed |")
        w("|---|---|---|---|---|---|")
        for which, width, height, pitch, gbps, base, rel in rows:
            w(f"| {which} | {width} × {height} | {pitch} | {fmt(gbps)} | {fmt(base)} | {fmt(rel * 100, 0)} % |")
        w("")

    w("## Commands")
    w("")
    w("```")
    for c in commands:
        w(c)
    setup = data["setup"]
    disp = f"DISPLAY={setup['display']} "
    w(shlex.join(setup["xvfb"]) + "   # with openbox on it")
    w(disp + shlex.join(setup["clock_moving"]) + "   # then the same with --typing, with --still, and with "
      "--still-then-word (started again for each of its recordings, sent SIGUSR1 for the word)")
    if floor:
        w(shlex.join(floor["cmd"]) + "   # the encoder alone, on the still screen grabbed once")
    shown = set()
    for r in runs:
        if r["kind"] not in shown:
            shown.add(r["kind"])
            how = ("Start and Stop clicked with xdotool, closed with Alt+F4" if r["kind"] == "velbrook"
                   else "stopped with SIGINT")
            env = "HOME=<a new folder each run> " if r["kind"] == "velbrook" else ""
            w(disp + env + shlex.join(r["cmd"]) + f"   # {r['kind']}: {how}")
    w("```")
    w("")
    with open(args.out, "w") as f:
        f.write("\n".join(out))
    plot([next(iter(by[(k, mv)]), None) for k in KINDS if by[(k, mv)]],
         os.path.join(os.path.dirname(os.path.abspath(args.out)), PLOT_NAME))
    if word_secs.get("velbrook"):
        quality_plot([r for r in runs if r["scene"] == WORD], {"psnr_db": word_secs, "luma_psnr_db": luma_secs}, words,
                     os.path.join(os.path.dirname(os.path.abspath(args.out)), QUALITY_PLOT_NAME), data["file_rate"])


if __name__ == "__main__":
    main()
