"""velbrook recording while something fails under it: a disk that fills up, a
file size limit, and faults of the stand-in drawn from a seed
(VELBROOK_FAULTS, compat/faults.h). Each run is a desktop of its own under
Xvfb, on a session bus of its own, several side by side. After each, every
file left must decode without one error, a standard file must be a standard
MP4 whose header says its duration, the file must hold the time recorded up
to the failure less at most the fragment it tore (about 2 s), and the window and the exit code must
tell the truth: "Failed" after a box with the code of the failure, "Saved"
without one.

Usage: faults.py --velbrook PATH --session-bus dbus-run-session
                 (--case cut_back | --case seeded [--seed N] [--runs K] [--faults SPEC])
                 [--parallel P] [--row R] [--keep FOLDER]

The seed of the seeded runs is printed first; --seed (or VELBROOK_FAULT_SEED)
runs the same rows again, --row one of them alone.
"""

import argparse
import glob
import json
import os
import random
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import Desktop, Program, Window  # noqa: E402
from harness import (Atspi, Failure, children, name_of, run_in_private_session, status, text_of,  # noqa: E402
                     wait_status, wait_until)
from test_program import STANDARD_MP4, TEXTS, _buttons, _labels  # noqa: E402

T = TEXTS["en"]
ERROR_DISK_FULL = 0x80070070
ERROR_FILE_TOO_LARGE = 0x800700DF

# What each operation of the stand-in may fail with, and the calls of a run of
# a few seconds that it reaches (30 pictures a second; the finaliser's few
# file calls after Stop; the claim of the name at Start is CreateFileW's
# first call).
OPERATIONS = {
    "WriteSample": ((1, 110), [ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE, 0x80004005, 0x8007000E]),
    "Finalize": ((1, 1), [ERROR_DISK_FULL, 0x80004005]),
    "MuxerWrite": ((1, 40), [ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE, 0x80070005]),
    "AcquireNextFrame": ((1, 110), [0x887A0026, 0x887A0005, 0x80004005]),
    "Map": ((1, 110), [0x887A0005, 0x8007000E, 0x80004005]),
    "CreateFileW": ((1, 2), [0x80070005, 0x80070020]),
    "ReadFile": ((1, 20), [0x8007001E, 0x80070005]),
    "WriteFile": ((1, 2), [ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE]),
    "FlushFileBuffers": ((1, 2), [ERROR_DISK_FULL, 0x8007001D]),
    "SetEndOfFile": ((1, 1), [ERROR_DISK_FULL]),
}

# The disk that fills up: a tmpfs of this many MiB with this many KiB left
# free at Start; the size limit: `ulimit -f` in blocks of 512 bytes.
# What a failed write may cost: the fragment it tore (one key frame to the
# next, two seconds) and the few pictures the writer still held.
MOST_LOST = 2.5

CUT_BACK = ([{"disk_kib": kib, "seconds": 6} for kib in (40, 300, 1200, 2000)] +
            [{"limit_blocks": blocks, "seconds": 6} for blocks in (4, 600, 2400, 4000)])
DISK_MIB = 16

FAULT_LINE = re.compile(r"injected fault at (\d+\.\d+): (\w+) call (\d+) fails with 0x([0-9A-F]{8})")
CODE = re.compile(r"0x([0-9A-F]{8})")


def seeded_rows(seed, runs):
    """Each run's faults and length, drawn from the seed alone."""
    draw = random.Random(seed)
    rows = []
    for _ in range(runs):
        rules = []
        for _ in range(draw.choice((1, 1, 2))):
            name = draw.choice(sorted(OPERATIONS))
            (low, high), codes = OPERATIONS[name]
            onwards = "+" if draw.random() < 0.3 else ""
            rules.append(f"{name}:{draw.randint(low, high)}{onwards}:0x{draw.choice(codes):08X}")
        rows.append({"faults": ",".join(rules), "seconds": round(draw.uniform(2.0, 4.0), 1)})
    return rows


def decode_errors(path):
    result = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True, timeout=120)
    return result.stderr.strip() or (f"ffmpeg exited with {result.returncode}" if result.returncode else "")


def duration_of(path):
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "json", path],
                            capture_output=True, text=True, timeout=60)
    try:
        return float(json.loads(result.stdout)["format"]["duration"])
    except (ValueError, KeyError):
        return None


def the_box(program):
    """The error box while it is up, else None."""
    app = program.application()
    boxes = children(app, Atspi.Role.ALERT, Atspi.Role.DIALOG) if app else []
    return boxes[0] if boxes else None


def answer_box(box):
    """The code the box names; the box then answered with its OK."""
    labels = [text_of(a) for a in _labels(box) if text_of(a)]
    codes = [int(m.group(1), 16) for text in labels for m in [CODE.search(text)] if m]
    buttons = _buttons(box)
    if buttons:
        buttons[0].get_action_iface().do_action(0)
    return (codes[0] if codes else None), labels


def run_row(velbrook, row, keep=None):
    """One recording with the row's failure; the violations it shows."""
    wrapper, env = [], {}
    if "disk_kib" in row:
        # A tmpfs in a mount namespace of the program's own, filled up to
        # what the row leaves free.
        fill = DISK_MIB * 1024 - row["disk_kib"]
        wrapper = ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                   f'mount -t tmpfs -o size={DISK_MIB}m tmpfs "$0" && '
                   f'head -c {fill}k /dev/zero > "$0/filler" && exec "$1"']
    elif "limit_blocks" in row:
        wrapper = ["sh", "-c", f'ulimit -f {row["limit_blocks"]} && exec "$0"']
    else:
        env["VELBROOK_FAULTS"] = row["faults"]
    violations = []
    with Desktop(800, 600) as desktop:
        videos = os.path.join(desktop.home, "Videos")
        os.makedirs(videos)
        desktop.set_videos_folder(videos)
        if "disk_kib" in row:
            wrapper.append(videos)
        program = Program(desktop, velbrook, wrapper=wrapper, LC_ALL=T["locale"], **env)
        window = Window(program.frame(T["title"]))
        desktop.click(window.start)
        clicked = time.monotonic()
        box, box_at = None, None
        stopped = None
        deadline = clicked + row["seconds"]
        while box is None and time.monotonic() < deadline:
            box = the_box(program)
            time.sleep(0.1)
        if box is None:
            desktop.click(window.stop)
            stopped = time.monotonic()
            box = wait_until("Saved or the box", lambda: the_box(program) or
                             (status(window)[1] == T["saved"] and "saved"), 60)
            box = None if box == "saved" else box
        box_at = time.monotonic() if box is not None else None
        stopped = stopped or box_at
        code = None
        if box is not None:
            code, labels = answer_box(box)
            wait_until("the box to go", lambda: the_box(program) is None, 10)
            if code is None:
                violations.append(f"a box without a code: {labels!r}")
        word = wait_status(window, T["failed"] if box is not None else T["saved"], 15)[1]

        output = program.output()
        fired = [(float(m.group(1)), m.group(2), int(m.group(4), 16)) for m in FAULT_LINE.finditer(output)]
        # CreateFileW's first call claims the name at Start, the second is the
        # writer's own open (refused, the set-up falls back to the default
        # container), the third the worker's handle of the file it writes;
        # any later one is the finaliser's open, and ReadFile is the
        # finaliser's alone. A file that cannot be opened or read cannot be
        # cut back either: what is torn in it stays, and the window must say so.
        unopenable = any((m.group(2) == "CreateFileW" and int(m.group(3)) >= 3) or m.group(2) == "ReadFile"
                         for m in FAULT_LINE.finditer(output))
        default_container = any(m.group(2) == "CreateFileW" and int(m.group(3)) == 2
                                for m in FAULT_LINE.finditer(output))
        if "disk_kib" in row or "limit_blocks" in row:
            expected_codes = {ERROR_DISK_FULL, ERROR_FILE_TOO_LARGE}
            failed_at = box_at if box is not None else None
        else:
            expected_codes = {fault[2] for fault in fired}
            failed_at = fired[0][0] if fired and box is not None else None
        if box is not None and code is not None and code not in expected_codes:
            violations.append(f"the box names 0x{code:08X}, the failure was "
                              f"{', '.join(f'0x{c:08X}' for c in sorted(expected_codes)) or 'none'}")
        if box is not None and "faults" in row and not fired:
            violations.append("a box, yet no fault was injected")

        # The files, read from inside the program's namespace where it has one.
        if "disk_kib" in row:
            inside = ["nsenter", "-t", str(program.process.pid), "-U", "-m", "--preserve-credentials"]
            listing = subprocess.run(inside + ["ls", videos], capture_output=True, text=True, timeout=10).stdout
            files = []
            for name in listing.split():
                if name.startswith("Rec_"):
                    kept = os.path.join(desktop.root, name)
                    with open(kept, "wb") as out:
                        subprocess.run(inside + ["cat", os.path.join(videos, name)], stdout=out, timeout=30)
                    files.append(kept)
        else:
            files = sorted(glob.glob(os.path.join(videos, "Rec_*.mp4")))
        recorded = (min(failed_at, stopped) if failed_at else stopped) - clicked
        summary = []
        if len(files) > 1:
            violations.append(f"{len(files)} files for one recording")
        if not files and (box is None or recorded > 2.5):
            violations.append(f"no file left of {recorded:.1f} s recorded")
        for path in files:
            if keep:
                shutil.copy(path, keep)
            if default_container and box is not None and b"moov" not in open(path, "rb").read(1 << 16):
                # The default container writes its index only at Finalize, as
                # Windows' MPEG-4 sink does: a write that failed leaves none.
                summary.append("the default container without its index, as a failed write leaves it")
                continue
            errors = decode_errors(path)
            if errors and unopenable and box is not None:
                summary.append("torn, the finaliser could not open or read it")
            elif errors:
                violations.append(f"{os.path.basename(path)} does not decode cleanly: {errors[:300]}")
            duration = duration_of(path)
            standard = subprocess.run([sys.executable, STANDARD_MP4, path], capture_output=True, text=True,
                                      timeout=120)
            kind = "standard" if standard.returncode == 0 else "fragmented"
            if kind == "standard" and duration is not None:
                facts = json.loads(standard.stdout)
                if abs(facts["duration"] - duration) > 0.001:
                    violations.append(f"the header says {facts['duration']} s, ffprobe {duration} s")
            elif not fired and box is None:
                violations.append(f"a clean run left a file that is not standard: {standard.stdout.strip()}")
            if duration is None:
                violations.append(f"ffprobe reads no duration of {os.path.basename(path)}")
            elif duration < recorded - MOST_LOST or duration > stopped - clicked + 1.0:
                violations.append(f"the file holds {duration:.2f} s of {recorded:.2f} s recorded up to the "
                                  f"{'failure' if failed_at else 'Stop'}")
            summary.append(f"{kind} {duration if duration is None else round(duration, 2)} s")

        # Closed as a person closes it; on a busy machine the window manager
        # may not have the focus where the keys go yet: then again.
        exit_code = None
        for attempt in range(3):
            try:
                desktop.close_window(T["title"])
                exit_code = program.wait_exit(10)
                break
            except Failure as error:
                if attempt == 2:
                    violations.append(f"{error} after three closes")
        if exit_code not in (0, None):
            violations.append(f"exit code {exit_code}")
        told = f"{word}" + (f", box 0x{code:08X}" if code is not None else "")
        return violations, f"{told}; {', '.join(summary) or 'no file'}"


def describe_row(row):
    if "disk_kib" in row:
        return f"a full disk, {row['disk_kib']} KiB free"
    if "limit_blocks" in row:
        return f"ulimit -f {row['limit_blocks']}"
    return f"VELBROOK_FAULTS={row['faults']}"


def rows_of(args):
    if args.case == "cut_back":
        return CUT_BACK
    if args.faults:
        return [{"faults": args.faults, "seconds": 3.0}]
    return seeded_rows(args.seed, args.runs)


def child(args):
    """One row, in this process (on the private bus the parent gave it)."""
    row = rows_of(args)[args.row]
    try:
        violations, told = run_row(args.velbrook, row, args.keep)
    except Exception as error:  # a program that died takes its window with it
        violations, told = [f"the run did not finish: {type(error).__name__}: {error}"], ""
    print(json.dumps({"violations": violations, "told": told}))
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--velbrook", required=True)
    parser.add_argument("--session-bus", default="dbus-run-session")
    parser.add_argument("--case", choices=("cut_back", "seeded"), required=True)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--parallel", type=int, default=6)
    parser.add_argument("--row", type=int, default=None)
    parser.add_argument("--faults", help="one run of 3 s with these faults (VELBROOK_FAULTS's syntax)")
    parser.add_argument("--keep", help="a folder to copy the files left into")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.seed is None:
        variable = os.environ.get("VELBROOK_FAULT_SEED")
        args.seed = int(variable) if variable else random.SystemRandom().randrange(1 << 31)
    if args.child:
        return child(args)

    rows = rows_of(args)
    if args.case == "seeded":
        print(f"seed {args.seed} ({len(rows)} runs; replay with --seed {args.seed} [--row R])", flush=True)
    picked = [args.row] if args.row is not None else list(range(len(rows)))
    here = os.path.abspath(__file__)
    started = time.monotonic()

    def one(index):
        log = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"velbrook-faults-{os.getpid()}-{index}.log")
        argv = [sys.executable, here, "--velbrook", args.velbrook, "--case", args.case, "--seed", str(args.seed),
                "--runs", str(args.runs), "--row", str(index), "--child"]
        argv += ["--faults", args.faults] if args.faults else []
        argv += ["--keep", os.path.abspath(args.keep)] if args.keep else []
        with open(log, "w") as out:
            code = run_in_private_session(args.session_bus, argv, output=out)
        with open(log) as f:
            text = f.read()
        os.unlink(log)
        lines = [line for line in text.splitlines() if line.startswith("{\"violations\"")]
        if not lines:
            return index, [f"the run gave no result (exit {code}):\n{text[-2000:]}"], ""
        result = json.loads(lines[-1])
        if result["violations"]:
            result["violations"].append("its output:\n" + text[-3000:])
        return index, result["violations"], result["told"]

    failures = 0
    with ThreadPoolExecutor(max_workers=max(1, args.parallel)) as pool:
        for index, violations, told in pool.map(one, picked):
            row = rows[index]
            mark = "ok  " if not violations else "FAIL"
            print(f"{mark} row {index}: {describe_row(row)}, {row['seconds']} s: {told}", flush=True)
            for violation in violations:
                print(f"     {violation}")
            failures += bool(violations)
    seed = f" (seed {args.seed})" if args.case == "seeded" else ""
    print(f"{len(picked)} runs{seed}, {failures} with violations, in {time.monotonic() - started:.0f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
