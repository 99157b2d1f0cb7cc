#!/usr/bin/env python3
"""Checks that an MP4 is a standard progressive file, as a reader that knows
nothing of fragments sees it, and that two readers agree on it.

Usage: standard_mp4.py FILE

- The top-level boxes tile the file: ftyp first, exactly one moov, media in
  mdat, nothing else but free/skip; no moof, mfra, sidx or styp, no mvex.
- One track; its sample tables (stts, stsz, stsc, stco/co64, stss) agree on
  the number of samples, and every sample lies inside an mdat's payload.
- mdhd's duration is the sum of the sample durations; tkhd's is the sum of
  the edit list's durations when the track has one, else that sum in the
  movie timescale; mvhd's is tkhd's.
- ffprobe and GStreamer's qtdemux (gst-discoverer-1.0) read the same duration
  and ffprobe the same number of frames.

Prints one line of JSON (duration in seconds, as presented, samples, key
frames, the top-level boxes) and exits 0, or prints why not and exits 1.
"""

import json
import mmap
import re
import struct
import subprocess
import sys


class NotStandard(Exception):
    pass


def check(condition, message):
    if not condition:
        raise NotStandard(message)


def boxes(data, start, end):
    """(type, offset, header size, box size) of the boxes in data[start:end]."""
    out = []
    at = start
    while at < end:
        check(end - at >= 8, f"a box header is cut short at {at}")
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        check(header <= size <= end - at, f"box {kind!r} at {at} overruns its parent ({size} bytes)")
        out.append((kind.decode("latin-1"), at, header, size))
        at += size
    return out


def child(data, parent, kind):
    _, at, header, size = parent
    found = [b for b in boxes(data, at + header, at + size) if b[0] == kind]
    check(len(found) == 1, f"{len(found)} '{kind}' boxes in '{parent[0]}', expected one")
    return found[0]


def optional(data, parent, kind):
    _, at, header, size = parent
    found = [b for b in boxes(data, at + header, at + size) if b[0] == kind]
    return found[0] if found else None


def body(data, box):
    return data[box[1] + box[2]:box[1] + box[3]]


def times(data, box, reserved=False):
    """(32-bit field, duration) of mvhd, tkhd or mdhd."""
    b = body(data, box)
    if b[0] == 1:
        field = struct.unpack(">I", b[20:24])[0]
        duration = struct.unpack(">Q", b[24 + (4 if reserved else 0):32 + (4 if reserved else 0)])[0]
    else:
        field = struct.unpack(">I", b[12:16])[0]
        duration = struct.unpack(">I", b[16 + (4 if reserved else 0):20 + (4 if reserved else 0)])[0]
    return field, duration


def table(data, box, width):
    """Entries of a full box with a 32-bit count, each `width` 32-bit words."""
    b = body(data, box)
    count = struct.unpack(">I", b[4:8])[0]
    words = struct.unpack(f">{count * width}I", b[8:8 + 4 * width * count])
    return [words[i:i + width] for i in range(0, len(words), width)]


def inspect(path):
    with open(path, "rb") as f:
        # Mapped rather than read: a long recording is larger than memory
        # should hold for a check.
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    top = boxes(data, 0, len(data))
    kinds = [b[0] for b in top]
    check(kinds and kinds[0] == "ftyp", f"the file begins with {kinds[:1]}, not ftyp")
    check(kinds.count("moov") == 1, f"{kinds.count('moov')} moov boxes")
    stray = sorted(set(kinds) - {"ftyp", "moov", "mdat", "free", "skip"})
    check(not stray, f"top-level boxes that a progressive file has no use for: {stray}")
    moov = top[kinds.index("moov")]
    check(optional(data, moov, "mvex") is None, "the moov announces fragments (mvex)")
    traks = [b for b in boxes(data, moov[1] + moov[2], moov[1] + moov[3]) if b[0] == "trak"]
    check(len(traks) == 1, f"{len(traks)} tracks")
    trak = traks[0]
    movie_scale, movie_duration = times(data, child(data, moov, "mvhd"))
    _, track_duration = times(data, child(data, trak, "tkhd"), reserved=True)
    mdia = child(data, trak, "mdia")
    media_scale, media_duration = times(data, child(data, mdia, "mdhd"))
    stbl = child(data, child(data, mdia, "minf"), "stbl")

    durations = [delta for count, delta in table(data, child(data, stbl, "stts"), 2) for _ in range(count)]
    n = len(durations)
    check(n > 0, "no samples")
    stsz = body(data, child(data, stbl, "stsz"))
    fixed, count = struct.unpack(">II", stsz[4:12])
    check(count == n, f"stsz counts {count} samples, stts {n}")
    sizes = [fixed] * n if fixed else list(struct.unpack(f">{n}I", stsz[12:12 + 4 * n]))
    co = optional(data, stbl, "stco")
    if co is not None:
        offsets = [o for (o,) in table(data, co, 1)]
    else:
        b = body(data, child(data, stbl, "co64"))
        count = struct.unpack(">I", b[4:8])[0]
        offsets = list(struct.unpack(f">{count}Q", b[8:8 + 8 * count]))
    runs = table(data, child(data, stbl, "stsc"), 3)
    check(runs and runs[0][0] == 1, "stsc does not begin at the first chunk")
    per_chunk = []
    for i, (first, samples, _) in enumerate(runs):
        last = runs[i + 1][0] - 1 if i + 1 < len(runs) else len(offsets)
        per_chunk += [samples] * (last - first + 1)
    check(len(per_chunk) == len(offsets), "stsc names chunks that stco does not have")
    check(sum(per_chunk) == n, f"the chunks hold {sum(per_chunk)} samples, stts {n}")
    payloads = [(b[1] + b[2], b[1] + b[3]) for b in top if b[0] == "mdat"]
    s = 0
    for offset, samples in zip(offsets, per_chunk):
        span = sum(sizes[s:s + samples])
        check(any(begin <= offset and offset + span <= end for begin, end in payloads),
              f"the chunk at {offset} ({span} bytes) is not inside an mdat")
        s += samples
    stss = optional(data, stbl, "stss")
    keys = [k for (k,) in table(data, stss, 1)] if stss is not None else list(range(1, n + 1))
    check(keys and keys[0] == 1 and all(1 <= k <= n for k in keys), f"key frames {keys[:5]}... out of range")

    total = sum(durations)
    check(media_duration == total, f"mdhd duration {media_duration}, the samples last {total}")
    duration = total / media_scale
    in_movie = (total * movie_scale + media_scale // 2) // media_scale
    edts = optional(data, trak, "edts")
    if edts is not None:
        elst = body(data, child(data, edts, "elst"))
        wide = elst[0] == 1
        count = struct.unpack(">I", elst[4:8])[0]
        size = 20 if wide else 12
        edits = [struct.unpack(">QqI" if wide else ">IiI", elst[8 + i * size:8 + (i + 1) * size]) for i in range(count)]
        in_movie = sum(e[0] for e in edits)
        duration = in_movie / movie_scale
    check(movie_duration == in_movie, f"mvhd duration {movie_duration}, the track lasts {in_movie} in its timescale")
    check(track_duration == in_movie, f"tkhd duration {track_duration}, the track lasts {in_movie}")
    return {"duration": duration, "samples": n, "keys": len(keys), "boxes": " ".join(kinds)}


def readers(path, facts):
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration:stream=nb_frames",
                            "-of", "json", path], capture_output=True, text=True, timeout=120)
    check(probe.returncode == 0, f"ffprobe cannot read it: {probe.stderr}")
    info = json.loads(probe.stdout)
    ffprobe = float(info["format"]["duration"])
    check(abs(ffprobe - facts["duration"]) < 0.001, f"ffprobe reads {ffprobe} s, the index says {facts['duration']}")
    frames = int(info["streams"][0]["nb_frames"])
    check(frames == facts["samples"], f"ffprobe counts {frames} frames, the index {facts['samples']}")
    discover = subprocess.run(["gst-discoverer-1.0", path], capture_output=True, text=True, timeout=120)
    match = re.search(r"Duration: (\d+):(\d+):(\d+\.\d+)", discover.stdout)
    check(discover.returncode == 0 and match, f"gst-discoverer-1.0 cannot read it:\n{discover.stdout}{discover.stderr}")
    h, m, sec = match.groups()
    qtdemux = int(h) * 3600 + int(m) * 60 + float(sec)
    check(abs(qtdemux - facts["duration"]) < 0.001, f"qtdemux reads {qtdemux} s, the index says {facts['duration']}")


def main():
    path = sys.argv[1]
    try:
        facts = inspect(path)
        readers(path, facts)
    except (NotStandard, struct.error, IndexError) as error:
        print(f"not a standard MP4: {error}")
        return 1
    print(json.dumps(facts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
