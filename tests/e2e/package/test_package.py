"""velbrook as its .deb installs it.

CPack makes the package and lintian checks it. dpkg installs it into a
throw-away root whose database holds the packages it depends on as this
machine has them, so that dpkg checks the dependencies as it would on the
machine itself. The installed files go through the desktop's validators, the
installed program through the demonstration of scripts/run (the saved file
must play), and the purged package must leave the root as it found it.

Usage: test_package.py --cpack CPACK --config CPackConfig.cmake --source TREE
"""

import argparse
import configparser
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

PACKAGE = "velbrook"
DATABASE = os.path.join("var", "lib", "dpkg")
DEMO_SECONDS = "3"


class Failure(AssertionError):
    pass


def run(argv, **kwargs):
    """Runs a command, shows what it printed, fails on a non-zero exit."""
    print("$ " + shlex.join(argv), flush=True)
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, **kwargs)
    if result.stdout or result.stderr:
        print(result.stdout + result.stderr, end="", flush=True)
    if result.returncode != 0:
        raise Failure(f"{argv[0]} exited with {result.returncode}")
    return result.stdout


def build_package(cpack, config, folder):
    run([cpack, "--config", config, "-B", folder])
    debs = glob.glob(os.path.join(folder, "*.deb"))
    if len(debs) != 1:
        raise Failure(f"cpack made {debs}, not one .deb")
    return debs[0]


def dependencies(deb):
    """The packages that the .deb depends on, each group of alternatives as
    the first of them that this machine has."""
    names = []
    for group in filter(str.strip, run(["dpkg-deb", "--field", deb, "Depends"]).split(",")):
        choices = [re.sub(r"\(.*\)", "", choice).strip() for choice in group.split("|")]
        here = [name for name in choices if installed(name)]
        if not here:
            raise Failure(f"the dependency '{group.strip()}' is not installed on this machine")
        names.append(here[0])
    return names


def installed(name):
    result = subprocess.run(["dpkg-query", "--show", "--showformat", "${db:Status-Status}", name],
                            capture_output=True, text=True)
    return result.returncode == 0 and result.stdout == "installed"


def seed_database(root, names):
    """A dpkg database in root that holds these packages as this machine
    has them: their status and their lists of files."""
    admin = os.path.join(root, DATABASE)
    os.makedirs(os.path.join(admin, "info"))
    os.makedirs(os.path.join(admin, "updates"))
    with open(os.path.join(admin, "status"), "w") as status:
        for name in names:
            status.write(run_quiet(["dpkg-query", "--status", name]).rstrip("\n") + "\n\n")
            listed = run_quiet(["dpkg-query", "--showformat", "${binary:Package}", "--show", name])
            with open(os.path.join(admin, "info", listed + ".list"), "w") as files:
                files.write(run_quiet(["dpkg-query", "--listfiles", name]))


def run_quiet(argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def dpkg(root, log, *args):
    argv = ["dpkg", f"--root={root}", f"--log={log}", *args]
    if os.geteuid() != 0:
        # The files are written as root would own them, in a root of our own.
        argv = ["fakeroot", argv[0], "--force-not-root", *argv[1:]]
    return run(argv)


def tree(root):
    """Every path in root outside the dpkg database."""
    paths = set()
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        subfolders[:] = [s for s in subfolders if os.path.join(relative, s) != DATABASE]
        paths.update(os.path.normpath(os.path.join(relative, name)) for name in subfolders + files)
    return paths


def check_links_to_libraries(program, depends):
    """Every library that the program links belongs to a package it depends on."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run_quiet(["readelf", "--dynamic", program]))
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", run_quiet(["ldd", program]), re.MULTILINE))
    for soname in needed:
        owner = owning_package(resolved.get(soname, ""))
        if owner not in depends:
            raise Failure(f"{program} links {soname} of {owner}, which the package does not depend on")
    print(f"the {len(needed)} libraries that velbrook links belong to packages it depends on")


def owning_package(path):
    # The database may name the library by its path on either side of /usr.
    real = os.path.realpath(path)
    for candidate in dict.fromkeys([path, real, re.sub(r"^/usr/", "/", real), "/usr" + real]):
        result = subprocess.run(["dpkg-query", "--search", candidate], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0]
    raise Failure(f"no package owns {path}")


def check_installed_files(root):
    """The validators accept the desktop entry and the AppStream data, and
    the entry's program and icon are the ones installed."""
    applications = glob.glob(os.path.join(root, "usr", "share", "applications", "*.desktop"))
    if len(applications) != 1:
        raise Failure(f"installed desktop entries: {applications}")
    run(["desktop-file-validate", applications[0]])
    run(["appstreamcli", "validate-tree", "--no-net", "--strict", root])

    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(applications[0], encoding="utf-8")
    entry = entry["Desktop Entry"]
    if "AudioVideo" not in entry["Categories"].split(";"):
        raise Failure(f"the menu entry is not in AudioVideo: {entry['Categories']}")
    program = os.path.join(root, "usr", "bin", shlex.split(entry["Exec"])[0])
    if not os.access(program, os.X_OK):
        raise Failure(f"Exec names no installed program: {entry['Exec']}")
    icon = os.path.join(root, "usr", "share", "icons", "hicolor", "scalable", "apps", entry["Icon"] + ".svg")
    if ElementTree.parse(icon).getroot().tag != "{http://www.w3.org/2000/svg}svg":
        raise Failure(f"{icon} is not an SVG picture")
    return program


def check_demonstration(program, source, work):
    """The demonstration of scripts/run with the installed program; the file
    it saves must play from its first picture to its last."""
    videos = os.path.join(work, "Videos")
    output = run(["dbus-run-session", "--", "/usr/bin/python3", os.path.join(source, "scripts", "demo.py"),
                  program, DEMO_SECONDS, videos])
    saved = output.strip().splitlines()[-1]
    if os.path.dirname(saved) != videos or not os.path.isfile(saved):
        raise Failure(f"the demonstration saved no recording: {saved!r}")
    probe = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                 "stream=codec_name,nb_read_frames", "-of", "default=noprint_wrappers=1", saved])
    frames = int(re.search(r"nb_read_frames=(\d+)", probe).group(1))
    if "codec_name=h264" not in probe or frames == 0:
        raise Failure(f"{saved} is no H.264 recording: {probe}")
    decode = ["ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", saved, "-f", "null", "-"]
    print("$ " + shlex.join(decode), flush=True)
    decoded = subprocess.run(decode, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if decoded.returncode != 0 or decoded.stderr:
        raise Failure(f"{saved} does not play cleanly: {decoded.stderr}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--config", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="velbrook-package-") as work:
        deb = build_package(args.cpack, args.config, os.path.join(work, "package"))
        run(["lintian", "--fail-on", "error,warning", "--display-info", "--pedantic", deb])

        root = os.path.join(work, "root")
        log = os.path.join(work, "dpkg.log")
        depends = dependencies(deb)
        seed_database(root, depends)
        with open(os.path.join(root, DATABASE, "status")) as status:
            seeded = status.read()
        before = tree(root)

        dpkg(root, log, "--install", deb)
        program = check_installed_files(root)
        check_links_to_libraries(program, depends)
        check_demonstration(program, args.source, work)

        dpkg(root, log, "--purge", PACKAGE)
        left = sorted(tree(root) - before)
        if left:
            raise Failure(f"the purged package left {left}")
        with open(os.path.join(root, DATABASE, "status")) as status:
            if status.read() != seeded:
                raise Failure("the purged package is still in the database")
        info = glob.glob(os.path.join(root, DATABASE, "info", PACKAGE + ".*"))
        if info:
            raise Failure(f"the purged package left {info}")
    print("installed, run and removed")


if __name__ == "__main__":
    try:
        main()
    except Failure as error:
        print(f"FAIL: {error}", file=sys.stderr)
        sys.exit(1)
