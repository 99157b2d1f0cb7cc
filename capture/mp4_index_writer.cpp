// The standard index of a fragmented MP4's samples.
#include "capture/mp4_index_writer.h"

#include "capture/mp4_boxes.h"

// What the writer needs beside the track: the durations it gives the boxes.
struct MovieDurations
{
    UINT64 movie;  // mvhd and tkhd, in the movie's timescale
    UINT64 media;  // mdhd, in the media's
    std::vector<Mp4Edit> edits;
};

// A duration in another timescale, rounded to the nearest unit; false when
// it needs more than 64 bits.
static bool Rescale(UINT64 value, UINT32 from, UINT32 to, UINT64* result)
{
    UINT64 whole = value / from;
    UINT64 rest = ((value % from) * to + from / 2) / from;
    if (whole > (0xffffffffffffffffull - rest) / to)
    {
        return false;
    }
    *result = whole * to + rest;
    return true;
}

// mvhd, tkhd and mdhd begin alike: creation and modification times, a 32-bit
// field (timescale or track id), four reserved bytes in tkhd, the duration,
// then fields of fixed size. Written again with a new duration, in version 1
// only when a value needs it.
static bool WriteTimes(const Mp4Box& box, bool reservedBeforeDuration, UINT64 duration, BoxWriter& out)
{
    FieldReader in(box.body, box.bodySize);
    UINT32 versionFlags = in.U32();
    bool wide = (versionFlags >> 24) == 1;
    UINT64 created = in.Sized(wide);
    UINT64 modified = in.Sized(wide);
    UINT32 field = in.U32();
    UINT32 reserved = reservedBeforeDuration ? in.U32() : 0;
    in.Sized(wide);
    if (!in.ok)
    {
        return false;
    }
    bool needsWide = created > 0xffffffffu || modified > 0xffffffffu || duration > 0xffffffffu;
    size_t begin = out.Begin(box.type);
    out.U32((needsWide ? 1u << 24 : 0u) | (versionFlags & 0xffffff));
    out.Sized(created, needsWide);
    out.Sized(modified, needsWide);
    out.U32(field);
    if (reservedBeforeDuration)
    {
        out.U32(reserved);
    }
    out.Sized(duration, needsWide);
    out.Bytes(in.Rest(), in.RestSize());
    out.End(begin);
    return true;
}

static void WriteEditList(const std::vector<Mp4Edit>& edits, BoxWriter& out)
{
    bool wide = false;
    for (size_t i = 0; i < edits.size(); ++i)
    {
        wide = wide || edits[i].duration > 0xffffffffu || edits[i].mediaTime > 0x7fffffff;
    }
    size_t edts = out.Begin(BoxType("edts"));
    size_t elst = out.Begin(BoxType("elst"));
    out.U32(wide ? 1u << 24 : 0u);
    out.U32(static_cast<UINT32>(edits.size()));
    for (size_t i = 0; i < edits.size(); ++i)
    {
        out.Sized(edits[i].duration, wide);
        out.Sized(static_cast<UINT64>(edits[i].mediaTime), wide);
        out.U32(0x00010000);  // media_rate 1.0
    }
    out.End(elst);
    out.End(edts);
}

// Runs of equal values, as stts and ctts count them.
template <class Value>
static void WriteRuns(const std::vector<Value>& values, BoxWriter& out)
{
    size_t countAt = out.bytes.size();
    out.U32(0);
    UINT32 runs = 0;
    for (size_t i = 0; i < values.size();)
    {
        size_t j = i + 1;
        while (j < values.size() && values[j] == values[i])
        {
            ++j;
        }
        out.U32(static_cast<UINT32>(j - i));
        out.U32(static_cast<UINT32>(values[i]));
        ++runs;
        i = j;
    }
    for (int b = 0; b < 4; ++b)
    {
        out.bytes[countAt + b] = static_cast<BYTE>(runs >> (24 - 8 * b));
    }
}

static void WriteSampleTables(const Mp4Track& track, BoxWriter& out)
{
    size_t box = out.Begin(BoxType("stts"));
    out.U32(0);
    WriteRuns(track.durations, out);
    out.End(box);

    bool reordered = false;
    for (size_t i = 0; i < track.compositionOffsets.size() && !reordered; ++i)
    {
        reordered = track.compositionOffsets[i] != 0;
    }
    if (reordered)
    {
        box = out.Begin(BoxType("ctts"));
        out.U32(track.negativeOffsets ? 1u << 24 : 0u);
        WriteRuns(track.compositionOffsets, out);
        out.End(box);
    }

    if (track.keys.size() != track.sizes.size())
    {
        box = out.Begin(BoxType("stss"));
        out.U32(0);
        out.U32(static_cast<UINT32>(track.keys.size()));
        for (size_t i = 0; i < track.keys.size(); ++i)
        {
            out.U32(track.keys[i]);
        }
        out.End(box);
    }

    box = out.Begin(BoxType("stsz"));
    out.U32(0);
    // A sample_size of 0 says that a table follows, so samples all of size 0
    // get their table too.
    bool same = track.sizes[0] != 0;
    for (size_t i = 1; i < track.sizes.size() && same; ++i)
    {
        same = track.sizes[i] == track.sizes[0];
    }
    out.U32(same ? track.sizes[0] : 0);
    out.U32(static_cast<UINT32>(track.sizes.size()));
    for (size_t i = 0; i < track.sizes.size() && !same; ++i)
    {
        out.U32(track.sizes[i]);
    }
    out.End(box);

    // A new entry wherever the samples per chunk or their description change.
    box = out.Begin(BoxType("stsc"));
    out.U32(0);
    size_t countAt = out.bytes.size();
    out.U32(0);
    UINT32 entries = 0;
    for (size_t i = 0; i < track.chunks.size(); ++i)
    {
        const Mp4Chunk& chunk = track.chunks[i];
        if (i == 0 || chunk.samples != track.chunks[i - 1].samples ||
            chunk.descriptionIndex != track.chunks[i - 1].descriptionIndex)
        {
            out.U32(static_cast<UINT32>(i + 1));
            out.U32(chunk.samples);
            out.U32(chunk.descriptionIndex);
            ++entries;
        }
    }
    for (int b = 0; b < 4; ++b)
    {
        out.bytes[countAt + b] = static_cast<BYTE>(entries >> (24 - 8 * b));
    }
    out.End(box);

    bool wide = false;
    for (size_t i = 0; i < track.chunks.size() && !wide; ++i)
    {
        wide = track.chunks[i].offset > 0xffffffffu;
    }
    box = out.Begin(wide ? BoxType("co64") : BoxType("stco"));
    out.U32(0);
    out.U32(static_cast<UINT32>(track.chunks.size()));
    for (size_t i = 0; i < track.chunks.size(); ++i)
    {
        out.Sized(track.chunks[i].offset, wide);
    }
    out.End(box);
}

// Deeper than any header's boxes (moov trak mdia minf dinf dref url): a file
// nested beyond it is refused rather than walked on the stack, which is 1 MB
// for a thread on Windows.
static const int kMaxDepth = 16;

// A box the new header keeps, with a 32-bit size (some readers take no 64-bit
// size inside a moov); inside the data information, its entries too.
static bool CopyBox(const Mp4Box& box, BoxWriter& out, int depth)
{
    if (depth > kMaxDepth)
    {
        return false;
    }
    size_t begin = out.Begin(box.type);
    if (box.type == BoxType("dinf") || box.type == BoxType("dref"))
    {
        size_t fields = box.type == BoxType("dref") ? 8 : 0;  // version, flags, entry count
        std::vector<Mp4Box> children;
        if (box.bodySize < fields || !ListBoxes(box.body + fields, box.bodySize - fields, children))
        {
            return false;
        }
        out.Bytes(box.body, fields);
        for (size_t i = 0; i < children.size(); ++i)
        {
            if (!CopyBox(children[i], out, depth + 1))
            {
                return false;
            }
        }
    }
    else
    {
        out.Bytes(box.body, box.bodySize);
    }
    out.End(begin);
    return true;
}

// The header's boxes again: the durations, the edit list and the sample
// tables new; mvex left out, so that no reader looks for fragments; the
// rest as it was.
static bool CopyMovie(const BYTE* body, size_t size, const Mp4Track& track, const MovieDurations& durations,
                      BoxWriter& out, int depth)
{
    std::vector<Mp4Box> boxes;
    if (depth > kMaxDepth || !ListBoxes(body, size, boxes))
    {
        return false;
    }
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        const Mp4Box& box = boxes[i];
        UINT32 type = box.type;
        bool written = true;
        if (type == BoxType("mvhd"))
        {
            written = WriteTimes(box, false, durations.movie, out);
        }
        else if (type == BoxType("tkhd"))
        {
            written = WriteTimes(box, true, durations.movie, out);
            if (written && !durations.edits.empty())
            {
                WriteEditList(durations.edits, out);
            }
        }
        else if (type == BoxType("mdhd"))
        {
            written = WriteTimes(box, false, durations.media, out);
        }
        else if (type == BoxType("trak") || type == BoxType("mdia") || type == BoxType("minf"))
        {
            size_t begin = out.Begin(type);
            written = CopyMovie(box.body, box.bodySize, track, durations, out, depth + 1);
            out.End(begin);
        }
        else if (type == BoxType("stbl"))
        {
            std::vector<Mp4Box> tables;
            if (!ListBoxes(box.body, box.bodySize, tables) || FindBox(tables, BoxType("stsd")) == NULL)
            {
                return false;
            }
            const Mp4Box* stsd = FindBox(tables, BoxType("stsd"));
            size_t begin = out.Begin(type);
            out.Bytes(stsd->box, stsd->size);
            WriteSampleTables(track, out);
            out.End(begin);
        }
        else if (type != BoxType("mvex") && type != BoxType("edts"))
        {
            written = CopyBox(box, out, depth + 1);
        }
        if (!written)
        {
            return false;
        }
    }
    return true;
}

bool WriteStandardMovie(const BYTE* moovBody, size_t size, const Mp4Track& track, std::vector<BYTE>& moov)
{
    if (track.sizes.empty())
    {
        return false;
    }
    MovieDurations durations;
    durations.media = track.totalDuration;
    durations.edits = track.edits;
    INT64 start = 0;
    INT64 end = 0;
    PresentationSpan(track, &start, &end);
    if (durations.edits.empty() && start > 0)
    {
        // Reordered pictures whose first is shown after the decoding began
        // (B-frames): without an edit that starts the presentation there,
        // readers that end it at the track's duration leave out the last
        // pictures.
        Mp4Edit shift = {0, start};
        durations.edits.push_back(shift);
    }
    if (durations.edits.empty())
    {
        if (!Rescale(track.totalDuration, track.mediaTimescale, track.movieTimescale, &durations.movie))
        {
            return false;
        }
    }
    else
    {
        // The edit into the media lasts to the end of the last picture shown.
        Mp4Edit& media = durations.edits.back();
        if (end <= media.mediaTime)
        {
            return false;
        }
        if (!Rescale(static_cast<UINT64>(end - media.mediaTime), track.mediaTimescale, track.movieTimescale,
                     &media.duration))
        {
            return false;
        }
        durations.movie = 0;
        for (size_t i = 0; i < durations.edits.size(); ++i)
        {
            if (durations.edits[i].duration > 0xffffffffffffffffull - durations.movie)
            {
                return false;  // longer than 64 bits hold
            }
            durations.movie += durations.edits[i].duration;
        }
    }
    BoxWriter out;
    size_t begin = out.Begin(BoxType("moov"));
    if (!CopyMovie(moovBody, size, track, durations, out, 0))
    {
        return false;
    }
    out.End(begin);
    moov.swap(out.bytes);
    return true;
}
