"""velbrook driven as a person drives it: pointer clicks on the real window
under Xvfb, the window read through the accessibility tree, the recording
checked with ffprobe.

Usage: test_program.py --velbrook PATH --case NAME
"""

import datetime
import gettext
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from desktop import Desktop, Program, Window  # noqa: E402
from harness import (Atspi, Failure, check, children, descendants, enabled, extents, main, name_of, status, text_of,  # noqa: E402
                     wait_status, wait_until)

TEXTS = {
    "en": {
        "locale": "en_US.UTF-8",
        "gtk_language": "en_US",
        "title": "Velbrook",
        "save_to": "Save to:",
        "browse": "Browse...",
        "browse_title": "Select Output Folder",
        "start": "\u25b6 Start",
        "pause": "\u23f8 Pause",
        "resume": "\u25b6 Resume",
        "stop": "\u23f9 Stop",
        "ready": "Ready",
        "recording": "Recording",
        "paused": "Paused",
        "saved": "Saved",
        "failed": "Failed",
        "error_caption": "Initialization Failed",
        "recording_error": "Recording Error",
        "error_code": "Error Code",
        "create_output": "Failed to create MP4 output file. Check folder permissions.",
        "write_failed": "Failed to write the video file. Check free disk space.",
    },
    "zh": {
        "locale": "zh_CN.UTF-8",
        "gtk_language": "zh_CN",
        "title": "Velbrook",
        "save_to": "\u4fdd\u5b58\u81f3:",
        "browse": "\u6d4f\u89c8...",
        "browse_title": "\u9009\u62e9\u89c6\u9891\u4fdd\u5b58\u76ee\u5f55",
        "start": "\u25b6 \u5f00\u59cb",
        "pause": "\u23f8 \u6682\u505c",
        "resume": "\u25b6 \u7ee7\u7eed",
        "stop": "\u23f9 \u7ed3\u675f",
        "ready": "\u51c6\u5907\u5c31\u7eea",
        "recording": "\u5f55\u5236\u4e2d",
        "paused": "\u5df2\u6682\u505c",
        "saved": "\u5df2\u4fdd\u5b58",
        "failed": "\u5f55\u5236\u5931\u8d25",
        "error_caption": "\u5f55\u5c4f\u521d\u59cb\u5316\u5931\u8d25",
        "recording_error": "\u5f55\u5236\u51fa\u9519",
        "error_code": "\u9519\u8bef\u7801",
        "create_output": "\u521b\u5efa MP4 \u8f93\u51fa\u6587\u4ef6\u5931\u8d25\uff0c\u8bf7\u68c0\u67e5\u4fdd\u5b58\u8def\u5f84\u6743\u9650\u3002",
        "write_failed": "\u5199\u5165\u89c6\u9891\u6587\u4ef6\u5931\u8d25\uff0c\u8bf7\u68c0\u67e5\u78c1\u76d8\u5269\u4f59\u7a7a\u95f4\u3002",
    },
}

# The layout, in the client area of a 400 x 180 window with a caption.
GEOMETRY = [(15, 18, 60, 24), (78, 15, 212, 26), (296, 15, 72, 26), (15, 55, 353, 28),
            (15, 95, 110, 34), (136, 95, 110, 34), (258, 95, 110, 34)]
CLIENT = (394, 151)


STANDARD_MP4 = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "standard_mp4.py")


def gtk_label(language, english):
    """A button label as GTK's own translations give it in this language,
    as the accessibility tree reads it (without the mnemonic's underscore)."""
    catalog = gettext.translation("gtk30", "/usr/share/locale", languages=[TEXTS[language]["gtk_language"]],
                                  fallback=True)
    return catalog.gettext(english).replace("_", "")


def check_idle(window, t):
    check(enabled(window.start) and enabled(window.browse), "Start and Browse are enabled when idle")
    check(not enabled(window.pause) and not enabled(window.stop), "Pause and Stop are disabled when idle")
    check(name_of(window.pause) == t["pause"], f"Pause/Resume reads {name_of(window.pause)!r} when idle")


def check_recording_controls(window):
    check(not enabled(window.start) and not enabled(window.browse), "Start and Browse are disabled while recording")
    check(enabled(window.pause) and enabled(window.stop), "Pause and Stop are enabled while recording")


def check_window_manner(desktop, t):
    """Kept above the others, fixed in size, not maximisable."""
    view = desktop.window_manager_view(t["title"])
    check("_NET_WM_STATE_ABOVE" in view, f"the window is not kept above others:\n{view}")
    check("_NET_WM_ACTION_MAXIMIZE" not in view and "_NET_WM_ACTION_RESIZE" not in view,
          f"the window can be maximised or resized:\n{view}")
    check("_NET_WM_ACTION_MINIMIZE" in view and "_NET_WM_ACTION_CLOSE" in view,
          f"the window cannot be minimised or closed:\n{view}")
    size = f"{CLIENT[0]} by {CLIENT[1]}"
    check(f"minimum size: {size}" in view and f"maximum size: {size}" in view,
          f"the window's size is not fixed at {size}:\n{view}")


def check_start_window(window, t, videos):
    check(window.client_size() == CLIENT, f"client area is {window.client_size()}, expected {CLIENT}")
    check(window.geometry() == GEOMETRY, f"controls at {window.geometry()}, expected {GEOMETRY}")
    texts = [text_of(window.label), name_of(window.browse), name_of(window.start), name_of(window.pause),
             name_of(window.stop)]
    expected = [t["save_to"], t["browse"], t["start"], t["pause"], t["stop"]]
    check(texts == expected, f"control texts {texts}, expected {expected}")
    check(text_of(window.field) == videos,
          f"folder field reads {text_of(window.field)!r}, expected the Videos folder {videos!r}")
    check(text_of(window.status) == "00:00:00  |  " + t["ready"], f"status line {text_of(window.status)!r}")
    check_idle(window, t)


def local_stamp(when):
    return when.strftime("%Y%m%d_%H%M%S")


def probe(path):
    result = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "stream=codec_type,codec_name,profile,width,height,avg_frame_rate,nb_read_frames:format=duration",
         "-of", "json", path], capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"ffprobe cannot read {path}: {result.stderr}")
    return json.loads(result.stdout)


def check_playable(path, seconds, tolerance=2.0):
    """One H.264 stream that decodes whole and lasts about `seconds`. The
    tolerance covers the worker's set-up before its first frame; the pauses
    of the recording case last 3 s, so a file that kept them fails."""
    info = probe(path)
    streams = info["streams"]
    check([s["codec_type"] for s in streams] == ["video"], f"streams {streams}, expected one video stream")
    video = streams[0]
    check(video["codec_name"] == "h264", f"codec {video['codec_name']}")
    duration = float(info["format"]["duration"])
    frames = int(video["nb_read_frames"])
    check(abs(duration - seconds) <= tolerance,
          f"the file holds {duration:.2f} s, expected about {seconds:.2f} s of unpaused recording")
    # Pictures on the 1/30 s grid: one a slot while the loop keeps up, and a
    # longer one where the machine made it wait.
    check(0.8 * 30 * duration <= frames <= 30 * duration + 3,
          f"{frames} frames decoded for {duration:.2f} s on a grid of 30 a second")
    standard = subprocess.run([sys.executable, STANDARD_MP4, path], capture_output=True, text=True, timeout=300)
    check(standard.returncode == 0, f"{os.path.basename(path)}: {standard.stdout}{standard.stderr}")
    facts = json.loads(standard.stdout)
    check(abs(facts["duration"] - duration) < 0.001 and facts["samples"] == frames,
          f"the header says {facts}, ffprobe decodes {frames} frames in {duration} s")
    print(f"  {os.path.basename(path)}: {duration:.2f} s, {frames} frames, {video['width']}x{video['height']}, "
          f"boxes {facts['boxes']}")
    return duration


def open_window(desktop, velbrook, t, videos):
    """velbrook started with `videos` as the XDG videos folder; its window."""
    desktop.set_videos_folder(videos)
    program = Program(desktop, velbrook, LC_ALL=t["locale"])
    return program, Window(program.frame(t["title"]))


def recording(velbrook, language):
    """Start, Pause, Resume, Stop; the file, its name, its length; the status."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Clips")
        program, window = open_window(desktop, velbrook, t, videos)
        check(os.path.isdir(videos), "the Videos folder exists once the program has started")
        check_start_window(window, t, videos)
        check_window_manner(desktop, t)

        before = datetime.datetime.now().replace(microsecond=0)
        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        after = datetime.datetime.now()
        check_recording_controls(window)
        check(name_of(window.pause) == t["pause"], "Pause reads Pause while recording")

        time.sleep(3)
        desktop.click(window.pause)
        paused_at = time.monotonic()
        seconds_at_pause, _ = wait_status(window, t["paused"], 5)
        wait_until("the Resume caption", lambda: name_of(window.pause) == t["resume"], 5)
        time.sleep(3)
        check(status(window) == (seconds_at_pause, t["paused"]), "the count stands still while paused")

        desktop.click(window.pause)
        resumed_at = time.monotonic()
        wait_status(window, t["recording"], 5)
        wait_until("the Pause caption", lambda: name_of(window.pause) == t["pause"], 5)
        time.sleep(3)
        desktop.click(window.stop)
        stopped_at = time.monotonic()
        seconds, _ = wait_status(window, t["saved"], 30)
        check_idle(window, t)

        unpaused = (paused_at - clicked) + (stopped_at - resumed_at)
        check(abs(seconds - unpaused) <= 1.5, f"status shows {seconds} s for {unpaused:.1f} s of recording")
        files = sorted(glob.glob(os.path.join(videos, "*")))
        check(len(files) == 1, f"one recording in the Videos folder, found {files}")
        name = os.path.basename(files[0])
        stamps = {local_stamp(before + datetime.timedelta(seconds=i))
                  for i in range(int((after - before).total_seconds()) + 1)}
        check(name in {f"Rec_{s}.mp4" for s in stamps},
              f"file {name!r} is not named after the local time of Start ({sorted(stamps)})")
        duration = check_playable(files[0], unpaused)
        check(abs(duration - seconds) <= 2.0, f"status shows {seconds} s, the file holds {duration:.2f} s")

        desktop.close_window(t["title"])
        code = program.wait_exit(20)
        check(code == 0, f"exit code {code} after closing the idle window:\n{program.output()}")


def failure(velbrook, language, dismiss, unnameable=False):
    """A Videos folder that cannot be written: the error box, dismissed with
    its OK button or with Escape, then Failed. An unnameable Videos folder
    leaves the field empty: Start then writes nothing anywhere, not even at
    the root, and the box says the path was not found."""
    t = TEXTS[language]
    at_root = set(glob.glob("/Rec_*.mp4"))
    with Desktop() as desktop:
        if unnameable:
            # A backslash in a Linux folder name cannot be told from a separator.
            videos = os.path.join(desktop.home, "back\\slash")
        elif os.geteuid() == 0:
            # Permissions do not stop root: put the folder below a plain file.
            blocker = os.path.join(desktop.home, "not-a-folder")
            open(blocker, "w").close()
            videos = os.path.join(blocker, "Videos")
        else:
            videos = os.path.join(desktop.home, "Videos")
            os.makedirs(videos)
            os.chmod(videos, 0o555)
        program, window = open_window(desktop, velbrook, t, videos)
        shown = "" if unnameable else videos
        check(text_of(window.field) == shown, f"folder field reads {text_of(window.field)!r}, expected {shown!r}")

        desktop.click(window.start)
        box = program.alert(20)
        try:
            wait_until("the box's title", lambda: desktop.visible_window_titled(t["error_caption"]), 5)
        except Failure:
            raise Failure(f"no window is titled {t['error_caption']!r}: {desktop.visible_titles()}")
        labels = [text_of(a) for a in _labels(box) if text_of(a)]
        expected = re.compile("^" + re.escape(t["create_output"] + "\n" + t["error_code"]) + r": 0x[0-9A-F]{8}$")
        check(any(expected.match(text) for text in labels),
              f"error box texts {labels!r}, expected the create-output text and an eight-digit code")
        code = int(next(text for text in labels if expected.match(text))[-8:], 16)
        check(code & 0x80000000, f"the code 0x{code:08X} is a failure code")
        if unnameable:
            check(code == 0x80070003, f"the code 0x{code:08X} is not ERROR_PATH_NOT_FOUND (0x80070003)")
        check(status(window)[1] == t["recording"], "the status line says Recording until the box is dismissed")
        buttons = [a for a in _buttons(box)]
        check(len(buttons) == 1, f"the box has one button, found {[name_of(b) for b in buttons]}")
        check(name_of(buttons[0]) == gtk_label(language, "_OK"),
              f"the box's button reads {name_of(buttons[0])!r}, GTK's own reads {gtk_label(language, '_OK')!r}")
        gone = lambda: not desktop.visible_window_titled(t["error_caption"])
        if dismiss == "escape":
            # Escape answers the box as its OK does. On a busy machine the
            # window manager may not have given the box the focus yet when
            # the key comes: as a person would, press it again then.
            for attempt in range(3):
                desktop.activate(t["error_caption"])
                desktop.keys("Escape")
                try:
                    wait_until("the box to go", gone, 5)
                    break
                except Failure:
                    if attempt == 2:
                        raise
        else:
            desktop.click(buttons[0])
        wait_until("the box to go", gone, 10)
        wait_status(window, t["failed"], 10)
        check_idle(window, t)
        check(not glob.glob(os.path.join(desktop.home, "**", "*.mp4"), recursive=True), "no file was written")
        check(set(glob.glob("/Rec_*.mp4")) == at_root, "a file was written at the root of the file system")

        desktop.close_window(t["title"])
        exit_code = program.wait_exit(20)
        check(exit_code == 0, f"exit code {exit_code}:\n{program.output()}")


def close_while_recording(velbrook, language="en"):
    """Closing the window mid-recording saves a playable file, exit code 0."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Videos")
        program, window = open_window(desktop, velbrook, t, videos)
        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        time.sleep(4)
        desktop.close_window(t["title"])
        closed = time.monotonic()
        code = program.wait_exit(30)
        check(code == 0, f"exit code {code} after closing while recording:\n{program.output()}")
        files = glob.glob(os.path.join(videos, "Rec_*.mp4"))
        check(len(files) == 1, f"one recording saved, found {files}")
        check_playable(files[0], closed - clicked)


def long_folder(velbrook, language="en"):
    """A Videos folder of 356 characters, longer than a Windows path may be
    outside its long form: the field shows it whole, and a recording into it
    is saved as a standard MP4."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = desktop.home
        while len(videos) < 356:
            videos = os.path.join(videos, "v" * min(120, 356 - len(videos) - 1))
        check(len(videos) == 356, f"the folder has {len(videos)} characters")
        os.makedirs(videos)
        program, window = open_window(desktop, velbrook, t, videos)
        check_start_window(window, t, videos)
        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        time.sleep(3)
        desktop.click(window.stop)
        stopped = time.monotonic()
        wait_status(window, t["saved"], 30)
        check_idle(window, t)
        files = glob.glob(os.path.join(videos, "Rec_*.mp4"))
        check(len(files) == 1, f"one recording in the long folder, found {files}")
        check_playable(files[0], stopped - clicked)
        desktop.close_window(t["title"])
        code = program.wait_exit(20)
        check(code == 0, f"exit code {code} after closing the idle window:\n{program.output()}")


def signals(velbrook, language="en"):
    """A signal that ends the program ends its session: a recording, paused
    or not, is finalised, and the program exits with 0."""
    t = TEXTS[language]
    cases = [(signal.SIGTERM, "recording"), (signal.SIGINT, "paused"), (signal.SIGHUP, "idle")]
    with Desktop() as desktop:
        for number, state in cases:
            videos = os.path.join(desktop.home, f"Videos-{number.name}")
            program, window = open_window(desktop, velbrook, t, videos)
            unpaused = 0.0
            if state != "idle":
                desktop.click(window.start)
                clicked = time.monotonic()
                wait_status(window, t["recording"], 5)
                time.sleep(3)
                if state == "paused":
                    desktop.click(window.pause)
                    wait_status(window, t["paused"], 5)
                    unpaused = time.monotonic() - clicked
                    time.sleep(2)
            sent = time.monotonic()
            program.process.send_signal(number)
            if state == "recording":
                unpaused = sent - clicked
            code = program.wait_exit(30)
            check(code == 0, f"exit code {code} after {number.name} while {state}:\n{program.output()}")
            files = glob.glob(os.path.join(videos, "*"))
            if state == "idle":
                check(not files, f"nothing is written when idle, found {files}")
                continue
            check(len(files) == 1, f"{number.name} while {state}: one recording saved, found {files}")
            check_playable(files[0], unpaused)


def packet_times(path):
    """The presentation times of the file's pictures, in seconds, in order."""
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=pts_time", "-of", "csv=p=0", path],
                            capture_output=True, text=True, timeout=120)
    check(result.returncode == 0, f"ffprobe cannot read {path}: {result.stderr}")
    return sorted(float(line) for line in result.stdout.split())


def frozen(velbrook, language="en"):
    """The whole program frozen for 5 s while recording (SIGSTOP, then
    SIGCONT) and stopped 1 s after the thaw: the file lasts the unpaused time,
    the picture from before the freeze covers it, and the pictures after it
    come at the screen's pace again, with no slow motion to pay for it."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Videos")
        program, window = open_window(desktop, velbrook, t, videos)
        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        time.sleep(3)
        program.process.send_signal(signal.SIGSTOP)
        time.sleep(5)
        program.process.send_signal(signal.SIGCONT)
        time.sleep(1)
        desktop.click(window.stop)
        stopped = time.monotonic()
        wait_status(window, t["saved"], 30)
        files = glob.glob(os.path.join(videos, "Rec_*.mp4"))
        check(len(files) == 1, f"one recording saved, found {files}")

        unpaused = stopped - clicked
        duration = float(probe(files[0])["format"]["duration"])
        # The status line counts the time recorded, the freeze included, as
        # the file does: not the timer's ticks, which the freeze held back.
        seconds, _ = status(window)
        check(abs(seconds - duration) <= 1.0, f"the status line says {seconds} s for a file of {duration:.2f} s")
        # 2 % of the time, and what the worker's set-up takes before its first frame.
        check(abs(duration - unpaused) <= 0.02 * unpaused + 0.3,
              f"the file holds {duration:.2f} s for {unpaused:.2f} s of recording")
        # One picture a slot throughout: the picture from before the freeze
        # is repeated until the thaw.
        times = packet_times(files[0])
        steps = {round(b - a, 4) for a, b in zip(times, times[1:])}
        check(steps == {round(1 / 30, 4)}, f"the pictures are 1/30 s apart, found steps of {sorted(steps)} s")
        still = still_pictures(files[0])
        # A run of n still pictures shows the picture before them n + 1 times.
        longest = (max(len(run) for run in "".join("s" if s else " " for s in still).split(" ")) + 1) / 30
        check(4.5 <= longest <= 5.5, f"the picture before the freeze stands {longest:.2f} s, expected about 5 s")
        # After the thaw the pictures come at the screen's pace again.
        after = still[-24:].count(False)
        check(after >= 20, f"{after} new pictures in the last 0.8 s after the thaw, expected about 24")
        print(f"  {duration:.2f} s for {unpaused:.2f} s, {len(times)} pictures, the one before the freeze standing "
              f"{longest:.2f} s, {after} new pictures in the last 0.8 s; the status line says {seconds} s")


def still_pictures(path):
    """Of each decoded picture after the first, whether the moving picture of
    the desktop stands still in it: each picture's moving part is shrunk to
    64 x 36 grey samples and compared with the one before."""
    side = 64 * 36
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf",
                             "crop=640:360:560:300,scale=64:36,format=gray", "-f", "rawvideo", "-"],
                            capture_output=True, timeout=120)
    check(result.returncode == 0, f"ffmpeg cannot decode {path}: {result.stderr.decode(errors='replace')}")
    pictures = [result.stdout[i:i + side] for i in range(0, len(result.stdout) - side + 1, side)]
    # Still: under one level a sample on average.
    return [sum(abs(a - b) for a, b in zip(before, now)) < side for before, now in zip(pictures, pictures[1:])]


def large_screen(velbrook, language="en"):
    """A 7680 x 4320 screen, more than H.264 players take (Windows' decoder
    plays 32 768 macroblocks a picture at 30 a second): the file holds it at
    3840 x 2160, every picture decodes, and it lasts the time recorded. The
    machine may not keep 30 pictures a second at this size; the pictures
    then last longer, so the count of pictures is not checked."""
    t = TEXTS[language]
    with Desktop(7680, 4320) as desktop:
        videos = os.path.join(desktop.home, "Videos")
        program, window = open_window(desktop, velbrook, t, videos)
        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 10)
        time.sleep(3)
        desktop.click(window.stop)
        stopped = time.monotonic()
        counted, _ = wait_status(window, t["saved"], 60)
        files = glob.glob(os.path.join(videos, "Rec_*.mp4"))
        check(len(files) == 1, f"one recording saved, found {files}")

        info = probe(files[0])
        video = info["streams"][0]
        check((video["width"], video["height"]) == (3840, 2160),
              f"the file is {video['width']} x {video['height']}, expected 3840 x 2160")
        duration = float(info["format"]["duration"])
        recorded = stopped - clicked
        # Less what the worker's set-up takes before its first picture; more
        # when the clicks reach the program late, from an X server that copies
        # 133 MB for each grab of the screen: then the status line, which
        # counts what the program saw, has counted more.
        check(recorded - 2.0 <= duration <= max(recorded, counted) + 1.0,
              f"the file holds {duration:.2f} s for {recorded:.2f} s of recording ({counted} s counted)")
        decode = subprocess.run(["ffmpeg", "-v", "error", "-xerror", "-i", files[0], "-f", "null", "-"],
                                capture_output=True, text=True, timeout=300)
        check(decode.returncode == 0 and not decode.stderr.strip(), f"the file does not decode: {decode.stderr}")
        standard = subprocess.run([sys.executable, STANDARD_MP4, files[0]], capture_output=True, text=True,
                                  timeout=300)
        check(standard.returncode == 0, f"{os.path.basename(files[0])}: {standard.stdout}{standard.stderr}")
        print(f"  {duration:.2f} s for {recorded:.2f} s (the status line counted {counted} s), "
              f"{video['nb_read_frames']} pictures, {video['width']}x{video['height']}")


def full_disk(velbrook, language="en", session_end=False, stop=True):
    """The disk fills up as the recording stops: the write-failure box with
    the disk-full code, Failed, and a file that plays as far as it was
    written. The disk is a small tmpfs in a mount namespace of the
    program's own, filled from inside it just before Stop. With session_end,
    SIGTERM comes while the box is up: the program exits with 0 at once, and
    the file is the same. Without stop, nobody presses Stop: the recording
    stops by itself, and the box stays up for three seconds, which the count
    leaves out."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Videos")
        os.makedirs(videos)
        desktop.set_videos_folder(videos)
        program = Program(desktop, velbrook, wrapper=[
            "unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
            'mount -t tmpfs -o size=64m tmpfs "$0" && exec "$1"', videos], LC_ALL=t["locale"])
        window = Window(program.frame(t["title"]))
        inside = ["nsenter", "-t", str(program.process.pid), "-U", "-m", "--preserve-credentials"]

        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        time.sleep(3)
        subprocess.run(inside + ["dd", "if=/dev/zero", f"of={videos}/filler", "bs=1M"], timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        filled = time.monotonic()
        if stop:
            desktop.click(window.stop)
        box = program.alert(20)
        wait_until("the box's title", lambda: desktop.visible_window_titled(t["recording_error"]), 5)
        labels = [text_of(a) for a in _labels(box) if text_of(a)]
        wanted = t["write_failed"] + "\n" + t["error_code"] + ": 0x80070070"
        check(wanted in labels, f"error box texts {labels!r}, expected {wanted!r}")
        buttons = _buttons(box)
        check(len(buttons) == 1, f"the box has one button, found {[name_of(b) for b in buttons]}")
        if session_end:
            # The disk lives as long as its namespace: a process of our own keeps it.
            holder = subprocess.Popen(inside + ["sleep", "120"], stdin=subprocess.DEVNULL, start_new_session=True)
            desktop.processes.append(holder)
            program.process.send_signal(signal.SIGTERM)
            code = program.wait_exit(10)
            check(code == 0, f"exit code {code} after SIGTERM with the box up:\n{program.output()}")
            inside = ["nsenter", "-t", str(holder.pid), "-U", "-m", "--preserve-credentials"]
        else:
            if not stop:
                time.sleep(3)
            desktop.click(buttons[0])
            counted, _ = wait_status(window, t["failed"], 10)
            check_idle(window, t)

        listing = subprocess.run(inside + ["sh", "-c", f'ls "{videos}"'], capture_output=True, text=True,
                                 timeout=10).stdout.split()
        names = [n for n in listing if n.startswith("Rec_")]
        check(len(names) == 1, f"one recording on the full disk, found {listing}")
        kept = os.path.join(desktop.root, names[0])
        with open(kept, "wb") as out:
            subprocess.run(inside + ["cat", os.path.join(videos, names[0])], stdout=out, timeout=30, check=True)
        info = probe(kept)
        frames = int(info["streams"][0]["nb_read_frames"])
        # A fragment closes at each key frame, at least every two seconds:
        # what was written up to two seconds before the disk filled up plays.
        check(frames >= 30 * (filled - clicked - 2.0), f"{frames} frames play of {filled - clicked:.1f} s recorded")
        print(f"  {names[0]}: {frames} frames play of {filled - clicked:.1f} s recorded before the disk filled up")
        if session_end:
            return
        # The count shows what the writer took, not what ran on behind the box.
        held = float(info["format"]["duration"])
        print(f"  the status line counts {counted} s; the file holds {held:.2f} s")
        check(held - 1.5 <= counted <= held + 1.5, f"the count reads {counted} s for a file of {held:.2f} s")
        desktop.close_window(t["title"])
        code = program.wait_exit(20)
        check(code == 0, f"exit code {code}:\n{program.output()}")


def browse(velbrook, language="en", record=True):
    """The folder dialog: its buttons read as GTK's own in the language;
    Cancel changes nothing; a chosen folder is where the next recording goes."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Videos")
        chosen = os.path.join(desktop.home, "Chosen folder")  # a space in the name
        os.makedirs(chosen)
        program, window = open_window(desktop, velbrook, t, videos)

        desktop.click(window.browse)
        desktop.activate(t["browse_title"])
        dialog = program.dialog(t["browse_title"])
        names = {name_of(b) for b in _buttons(dialog) if b.get_state_set().contains(Atspi.StateType.SHOWING)}
        wanted = {gtk_label(language, "_Cancel"), gtk_label(language, "_Select")}
        check(wanted <= names, f"the dialog's buttons {sorted(names)} lack GTK's own {sorted(wanted - names)}")
        desktop.keys("Escape")
        wait_until("the dialog to go", lambda: not desktop.visible_window_titled(t["browse_title"]), 10)
        check(text_of(window.field) == videos, "Cancel leaves the folder field as it was")
        if not record:
            desktop.close_window(t["title"])
            check(program.wait_exit(20) == 0, f"exit code after closing:\n{program.output()}")
            return

        desktop.click(window.browse)
        desktop.activate(t["browse_title"])
        desktop.keys("ctrl+l")
        desktop.type(chosen)
        desktop.keys("Return")
        wait_until("the dialog to go", lambda: not desktop.visible_window_titled(t["browse_title"]), 10)
        wait_until("the chosen folder in the field", lambda: text_of(window.field) == chosen, 5)

        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        time.sleep(3)
        desktop.click(window.stop)
        stopped = time.monotonic()
        wait_status(window, t["saved"], 30)
        files = glob.glob(os.path.join(chosen, "Rec_*.mp4"))
        check(len(files) == 1, f"the recording is in the chosen folder, found {files}")
        check(not os.path.exists(videos) or not os.listdir(videos), "nothing went to the Videos folder")
        check_playable(files[0], stopped - clicked)

        desktop.close_window(t["title"])
        code = program.wait_exit(20)
        check(code == 0, f"exit code {code}:\n{program.output()}")


def quick_pauses(velbrook, language="en"):
    """Pause and Resume clicked quickly, forty times a tenth of a second apart:
    the status line says the time the file holds, not a second for every
    timer tick that happened to come while not paused."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Videos")
        program, window = open_window(desktop, velbrook, t, videos)
        desktop.click(window.start)
        wait_status(window, t["recording"], 5)
        time.sleep(2)
        x, y, w, h = extents(window.pause)
        subprocess.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "sleep", "0.2",
                        "click", "--repeat", "40", "--delay", "100", "1"],
                       env=desktop.env(), check=True, timeout=30)
        wait_status(window, t["recording"], 5)
        time.sleep(1)
        desktop.click(window.stop)
        seconds, _ = wait_status(window, t["saved"], 30)
        files = glob.glob(os.path.join(videos, "Rec_*.mp4"))
        check(len(files) == 1, f"one recording saved, found {files}")
        duration = float(probe(files[0])["format"]["duration"])
        check(abs(seconds - duration) <= 1.0, f"the status line says {seconds} s for a file of {duration:.2f} s")
        print(f"  the status line says {seconds} s, the file holds {duration:.2f} s")
        desktop.close_window(t["title"])
        check(program.wait_exit(20) == 0, f"exit code after closing:\n{program.output()}")


def session_end_with_a_dialog(velbrook, language="en"):
    """A signal that ends the session while the error box or the folder
    dialog is open: the box is answered as OK (the dialog cancelled), and the
    program exits with 0 within seconds, having written nothing."""
    t = TEXTS[language]
    cases = [(signal.SIGTERM, "error box"), (signal.SIGHUP, "error box"), (signal.SIGTERM, "folder dialog")]
    with Desktop() as desktop:
        # Permissions do not stop root: a folder below a plain file cannot be made.
        blocker = os.path.join(desktop.home, "not-a-folder")
        open(blocker, "w").close()
        for number, dialog in cases:
            videos = os.path.join(blocker, "Videos") if dialog == "error box" else os.path.join(desktop.home, "V")
            program, window = open_window(desktop, velbrook, t, videos)
            if dialog == "error box":
                desktop.click(window.start)
                program.alert(20)
                wait_until("the box on the screen", lambda: desktop.visible_window_titled(t["error_caption"]), 10)
            else:
                desktop.click(window.browse)
                program.dialog(t["browse_title"])
                wait_until("the dialog on the screen", lambda: desktop.visible_window_titled(t["browse_title"]), 10)
            program.process.send_signal(number)
            code = program.wait_exit(10)
            check(code == 0, f"exit code {code} after {number.name} with the {dialog} open:\n{program.output()}")
            check(not glob.glob(os.path.join(desktop.home, "**", "*.mp4"), recursive=True), "a file was written")
            print(f"  {number.name} with the {dialog} open: exit code 0")


def display_gone(velbrook, language="en"):
    """The X server ends 6 s into a recording: the program finishes the file
    before it exits (with 1: its display is gone). The file is a standard MP4
    of about the time recorded."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Videos")
        program, window = open_window(desktop, velbrook, t, videos)
        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        time.sleep(6)
        xvfb = desktop.processes[0]
        xvfb.send_signal(signal.SIGTERM)
        ended = time.monotonic()
        try:
            code = program.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure(f"velbrook still runs 30 s after its display went away:\n{program.output()}")
        files = glob.glob(os.path.join(videos, "Rec_*.mp4"))
        check(len(files) == 1, f"one recording saved, found {files}")
        duration = check_playable(files[0], ended - clicked)
        print(f"  exit code {code}; the file holds {duration:.2f} s of {ended - clicked:.2f} s recorded")


def is_standard(path):
    result = subprocess.run([sys.executable, STANDARD_MP4, path], capture_output=True, text=True, timeout=300)
    return result.returncode == 0


def check_no_box(program):
    app = program.application()
    boxes = children(app, Atspi.Role.ALERT, Atspi.Role.DIALOG) if app else []
    check(not boxes, f"a box is up: {[text_of(a) for b in boxes for a in _labels(b)]}")


def renamed_while_recording(velbrook, language="en"):
    """Another program renames the file while it is recorded (as `mv` does;
    Windows would refuse it): after Stop the file under its new name is a
    standard MP4 of the whole recording, "Saved", and no box."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Videos")
        program, window = open_window(desktop, velbrook, t, videos)
        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        time.sleep(3)
        files = glob.glob(os.path.join(videos, "Rec_*.mp4"))
        check(len(files) == 1, f"one recording in the folder, found {files}")
        renamed = os.path.join(videos, "renamed.mp4")
        os.rename(files[0], renamed)
        time.sleep(3)
        desktop.click(window.stop)
        stopped = time.monotonic()
        wait_status(window, t["saved"], 30)
        wait_until("the renamed file to be made standard", lambda: is_standard(renamed), 30)
        time.sleep(1)
        check_no_box(program)
        check(status(window)[1] == t["saved"], f"the status line reads {text_of(window.status)!r}")
        check(sorted(os.listdir(videos)) == ["renamed.mp4"], f"the folder holds {os.listdir(videos)}")
        check_playable(renamed, stopped - clicked)
        desktop.close_window(t["title"])
        check(program.wait_exit(20) == 0, f"exit code after closing:\n{program.output()}")


def recovery_at_start(velbrook, language="en"):
    """A recording killed with SIGKILL stays fragmented; the next velbrook
    that starts on its folder makes it standard in place, while another
    velbrook records into that folder: the file being recorded is left to
    its recorder, which finishes it at Stop, and files of other names are left
    alone byte for byte."""
    t = TEXTS[language]
    with Desktop() as desktop:
        videos = os.path.join(desktop.home, "Videos")
        killed, window = open_window(desktop, velbrook, t, videos)
        desktop.click(window.start)
        clicked = time.monotonic()
        wait_status(window, t["recording"], 5)
        time.sleep(5)
        killed.process.send_signal(signal.SIGKILL)
        ended = time.monotonic()
        killed.process.wait(10)
        left = glob.glob(os.path.join(videos, "Rec_*.mp4"))
        check(len(left) == 1 and not is_standard(left[0]), f"one fragmented recording left, found {left}")
        with open(left[0], "rb") as f:
            fragmented = f.read()
        others = {}
        for name in ["holiday.mp4", "Rec_copy.mp4", "Rec_20240131_235959.mp4.part", "Rec_2024013_235959.mp4"]:
            others[name] = fragmented
            with open(os.path.join(videos, name), "wb") as f:
                f.write(fragmented)

        # A second velbrook records into the folder; its start finishes the
        # killed one's file already, before the recording begins.
        recorder, recorder_window = open_window(desktop, velbrook, t, videos)
        wait_until("the killed recording to be made standard", lambda: is_standard(left[0]), 30)
        desktop.click(recorder_window.start)
        recorder_clicked = time.monotonic()
        wait_status(recorder_window, t["recording"], 5)
        time.sleep(2)
        known = set(left) | {os.path.join(videos, name) for name in others}
        recording = sorted(set(glob.glob(os.path.join(videos, "Rec_*.mp4"))) - known)
        check(len(recording) == 1, f"one new recording, found {recording}")
        # A killed recording again, then a third velbrook starting on the folder.
        shutil.copyfile(os.path.join(videos, "holiday.mp4"), os.path.join(videos, "Rec_20240131_235958.mp4"))
        third, third_window = open_window(desktop, velbrook, t, videos)
        wait_until("the second killed recording to be made standard",
                   lambda: is_standard(os.path.join(videos, "Rec_20240131_235958.mp4")), 30)
        time.sleep(2)
        check(not is_standard(recording[0]), "the file being recorded was made standard under its recorder")
        # The third window lies over the recorder's: it goes first.
        third.process.send_signal(signal.SIGTERM)
        code = third.wait_exit(20)
        check(code == 0, f"exit code {code} after SIGTERM:\n{third.output()}")
        desktop.click(recorder_window.stop)
        recorder_stopped = time.monotonic()
        wait_status(recorder_window, t["saved"], 30)
        wait_until("the recorder to finish its file", lambda: is_standard(recording[0]), 30)
        check_no_box(recorder)
        check_playable(recording[0], recorder_stopped - recorder_clicked)
        check_playable(left[0], ended - clicked, tolerance=3.0)
        for name, content in others.items():
            with open(os.path.join(videos, name), "rb") as f:
                check(f.read() == content, f"{name} changed")
        recorder.process.send_signal(signal.SIGTERM)
        code = recorder.wait_exit(20)
        check(code == 0, f"exit code {code} after SIGTERM:\n{recorder.output()}")


def _labels(accessible):
    return [a for a in descendants(accessible) if a.get_role() == Atspi.Role.LABEL]


def _buttons(accessible):
    return [a for a in descendants(accessible) if a.get_role() == Atspi.Role.PUSH_BUTTON]


CASES = {
    "english_recording": lambda v: recording(v, "en"),
    "chinese_recording": lambda v: recording(v, "zh"),
    "english_failure": lambda v: failure(v, "en", "escape"),
    "chinese_failure": lambda v: failure(v, "zh", "click"),
    "no_folder": lambda v: failure(v, "en", "click", unnameable=True),
    "close_while_recording": close_while_recording,
    "long_folder": long_folder,
    "browse": browse,
    "chinese_browse": lambda v: browse(v, "zh", record=False),
    "full_disk": full_disk,
    "full_disk_session_end": lambda v: full_disk(v, session_end=True),
    "full_disk_while_recording": lambda v: full_disk(v, language="zh", stop=False),
    "signals": signals,
    "frozen": frozen,
    "large_screen": large_screen,
    "quick_pauses": quick_pauses,
    "session_end_with_a_dialog": session_end_with_a_dialog,
    "display_gone": display_gone,
    "renamed_while_recording": renamed_while_recording,
    "recovery_at_start": recovery_at_start,
}


if __name__ == "__main__":
    sys.exit(main(CASES, lambda args: CASES[args.case](args.velbrook)))
