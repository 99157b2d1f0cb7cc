"""The demonstration that scripts/run gives where there is no desktop.

A virtual screen (Xvfb, a window manager and a moving picture) as the
end-to-end tests use it; velbrook starts on it, and its Start and Stop are
found through the accessibility tree and pressed with the pointer, as a
person presses them. Prints where the recording was saved.

Usage: python3 scripts/demo.py VELBROOK SECONDS VIDEOS_FOLDER
(on a session bus of its own, with the system Python that has GObject
introspection: dbus-run-session -- /usr/bin/python3 ...)
"""

import glob
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "program"))
from desktop import Desktop, Failure, Program, Window, wait_until  # noqa: E402


def main():
    velbrook, seconds, videos = os.path.abspath(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
    os.makedirs(videos, exist_ok=True)
    before = set(glob.glob(os.path.join(videos, "Rec_*.mp4")))
    with Desktop() as desktop:
        desktop.set_videos_folder(videos)
        program = Program(desktop, velbrook)
        window = Window(program.frame("Velbrook"))
        print(f"velbrook is up on {desktop.display}; pressing Start", file=sys.stderr)
        desktop.click(window.start)
        time.sleep(seconds)
        print(f"pressing Stop after {seconds:g} s", file=sys.stderr)
        desktop.click(window.stop)
        saved = wait_until("the saved recording",
                           lambda: sorted(set(glob.glob(os.path.join(videos, "Rec_*.mp4"))) - before), 30)
        desktop.close_window("Velbrook")
        code = program.wait_exit(20)
        print(saved[-1])
        print(f"velbrook exited with {code}", file=sys.stderr)


if __name__ == "__main__":
    try:
        main()
    except Failure as error:
        print(f"run: {error}", file=sys.stderr)
        sys.exit(1)
