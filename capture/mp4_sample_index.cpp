// The samples of a fragmented MP4, from its header's sample tables and from
// its movie fragments.
#include "capture/mp4_sample_index.h"

#include "capture/mp4_boxes.h"

// More samples than any recording holds (six days at 30 a second): a count
// beyond it comes from a broken file, not from a recording.
static const size_t kMaxSamples = 1 << 24;

static const UINT32 kNonSyncSample = 0x00010000;  // sample_is_non_sync_sample
static const UINT32 kNormalRate = 0x00010000;     // media_rate 1.0

// tfhd flags.
static const UINT32 kBaseDataOffset = 0x000001;
static const UINT32 kDescriptionIndex = 0x000002;
static const UINT32 kDefaultDuration = 0x000008;
static const UINT32 kDefaultSize = 0x000010;
static const UINT32 kDefaultFlags = 0x000020;
static const UINT32 kDefaultBaseIsMoof = 0x020000;

// trun flags.
static const UINT32 kDataOffset = 0x000001;
static const UINT32 kFirstSampleFlags = 0x000004;
static const UINT32 kSampleDuration = 0x000100;
static const UINT32 kSampleSize = 0x000200;
static const UINT32 kSampleFlags = 0x000400;
static const UINT32 kCompositionOffset = 0x000800;

// Whether the bytes lie whole inside one payload.
static bool LiesInPayload(const std::vector<Mp4Payload>& payloads, UINT64 offset, UINT64 size)
{
    size_t low = 0;
    size_t high = payloads.size();
    while (low < high)  // the first payload that begins after the offset
    {
        size_t middle = (low + high) / 2;
        if (payloads[middle].begin <= offset)
        {
            low = middle + 1;
        }
        else
        {
            high = middle;
        }
    }
    if (low == 0)
    {
        return false;
    }
    const Mp4Payload& payload = payloads[low - 1];
    return offset <= payload.end && size <= payload.end - offset;
}

// A new chunk at `offset`, which the next samples fill. A description index
// of 0, which names no description, is taken for the first; false for one
// past the stsd's entries.
static bool BeginChunk(Mp4Track& track, UINT64 offset, UINT32 descriptionIndex)
{
    if (descriptionIndex > track.descriptionCount)
    {
        return false;
    }
    Mp4Chunk chunk = {offset, 0, descriptionIndex != 0 ? descriptionIndex : 1};
    track.chunks.push_back(chunk);
    return true;
}

// Drops a chunk that received no sample.
static void EndChunk(Mp4Track& track)
{
    if (!track.chunks.empty() && track.chunks.back().samples == 0)
    {
        track.chunks.pop_back();
    }
}

static bool AddSample(Mp4Track& track, UINT32 duration, UINT32 size, INT32 compositionOffset, bool sync)
{
    if (track.sizes.size() >= track.sampleLimit || track.chunks.empty())
    {
        return false;
    }
    track.durations.push_back(duration);
    track.sizes.push_back(size);
    track.compositionOffsets.push_back(compositionOffset);
    if (sync)
    {
        track.keys.push_back(static_cast<UINT32>(track.sizes.size()));
    }
    if (compositionOffset < 0)
    {
        track.negativeOffsets = true;
    }
    track.totalDuration += duration;
    track.decodeEnd += duration;
    ++track.chunks.back().samples;
    return true;
}

// The fields that mvhd, tkhd and mdhd begin with, up to the 32-bit field
// after the two times: the timescale, or tkhd's track id.
static bool ReadTimesField(const Mp4Box& box, UINT32& field)
{
    FieldReader reader(box.body, box.bodySize);
    bool wide = (reader.U32() >> 24) == 1;
    reader.Sized(wide);
    reader.Sized(wide);
    field = reader.U32();
    return reader.ok;
}

// Whether no box of the types (four characters each, run together) comes
// twice: the new index, read from the first, would disagree with the second,
// which the copy of the header keeps.
static bool AtMostOnce(const std::vector<Mp4Box>& boxes, const char* types)
{
    for (; *types != '\0'; types += 4)
    {
        if (CountBoxes(boxes, BoxType(types)) > 1)
        {
            return false;
        }
    }
    return true;
}

static bool ReadEditList(const Mp4Box& edts, Mp4Track& track)
{
    std::vector<Mp4Box> parts;
    if (!ListBoxes(edts.body, edts.bodySize, parts) || !AtMostOnce(parts, "elst"))
    {
        return false;
    }
    const Mp4Box* elst = FindBox(parts, BoxType("elst"));
    if (elst == NULL)
    {
        return true;
    }
    FieldReader reader(elst->body, elst->bodySize);
    bool wide = (reader.U32() >> 24) == 1;
    UINT32 count = reader.U32();
    if (!reader.Holds(count, wide ? 20 : 12))
    {
        return false;
    }
    for (UINT32 n = 0; n < count; ++n)
    {
        Mp4Edit edit;
        edit.duration = reader.Sized(wide);
        edit.mediaTime = wide ? static_cast<INT64>(reader.U64()) : static_cast<INT32>(reader.U32());
        UINT32 rate = reader.U32();
        bool empty = edit.mediaTime == -1;
        // Empty edits first, then one edit into the media at the normal rate:
        // a shift of the start, which the new index keeps. Anything else
        // (dwells, several pieces, other rates) is not read.
        if (!empty && (rate != kNormalRate || n + 1 != count))
        {
            return false;
        }
        if (empty && n + 1 == count)
        {
            return false;
        }
        if (edit.mediaTime < -1)
        {
            return false;
        }
        track.edits.push_back(edit);
    }
    return reader.ok;
}

// The sample tables of the header: what they hold is the first samples.
static bool ReadSampleTables(const Mp4Box& stbl, const std::vector<Mp4Payload>& payloads, Mp4Track& track)
{
    std::vector<Mp4Box> tables;
    if (!ListBoxes(stbl.body, stbl.bodySize, tables) || !AtMostOnce(tables, "stsdstszsttsstscstcoco64cttsstss"))
    {
        return false;
    }
    const Mp4Box* stsd = FindBox(tables, BoxType("stsd"));
    if (stsd == NULL || FindBox(tables, BoxType("stz2")) != NULL)
    {
        return false;
    }
    // Encrypted samples need boxes that the new index would not carry.
    std::vector<Mp4Box> entries;
    FieldReader descriptions(stsd->body, stsd->bodySize);
    descriptions.U32();
    UINT32 declared = descriptions.U32();
    // The stsd is kept as it is: its count must be its entries, which the
    // sample description indexes name.
    if (!descriptions.ok || !ListBoxes(descriptions.Rest(), descriptions.RestSize(), entries) || entries.empty() ||
        declared != entries.size())
    {
        return false;
    }
    track.descriptionCount = declared;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].type == BoxType("encv") || entries[i].type == BoxType("enca"))
        {
            return false;
        }
    }

    const Mp4Box* stsz = FindBox(tables, BoxType("stsz"));
    UINT32 count = 0;
    UINT32 fixedSize = 0;
    FieldReader sizes(stsz != NULL ? stsz->body : NULL, stsz != NULL ? stsz->bodySize : 0);
    if (stsz != NULL)
    {
        sizes.U32();
        fixedSize = sizes.U32();
        count = sizes.U32();
        if (!sizes.ok || count > kMaxSamples || (fixedSize == 0 && !sizes.Holds(count, 4)))
        {
            return false;
        }
    }
    if (count == 0)
    {
        return true;  // the usual fragmented header: no samples yet
    }

    const Mp4Box* stts = FindBox(tables, BoxType("stts"));
    const Mp4Box* stsc = FindBox(tables, BoxType("stsc"));
    const Mp4Box* stco = FindBox(tables, BoxType("stco"));
    const Mp4Box* co64 = FindBox(tables, BoxType("co64"));
    if (stts == NULL || stsc == NULL || (stco == NULL) == (co64 == NULL))
    {
        return false;
    }
    FieldReader times(stts->body, stts->bodySize);
    times.U32();
    UINT32 timeEntries = times.U32();
    FieldReader runs(stsc->body, stsc->bodySize);
    runs.U32();
    UINT32 runEntries = runs.U32();
    bool wideOffsets = co64 != NULL;
    const Mp4Box* offsetsBox = wideOffsets ? co64 : stco;
    FieldReader offsets(offsetsBox->body, offsetsBox->bodySize);
    offsets.U32();
    UINT32 chunkCount = offsets.U32();
    const Mp4Box* ctts = FindBox(tables, BoxType("ctts"));
    FieldReader compositions(ctts != NULL ? ctts->body : NULL, ctts != NULL ? ctts->bodySize : 0);
    UINT32 compositionEntries = 0;
    bool signedCompositions = false;
    if (ctts != NULL)
    {
        signedCompositions = (compositions.U32() >> 24) == 1;
        compositionEntries = compositions.U32();
    }
    const Mp4Box* stss = FindBox(tables, BoxType("stss"));
    FieldReader syncs(stss != NULL ? stss->body : NULL, stss != NULL ? stss->bodySize : 0);
    UINT32 syncEntries = 0;
    if (stss != NULL)
    {
        syncs.U32();
        syncEntries = syncs.U32();
    }
    if (!times.Holds(timeEntries, 8) || !runs.Holds(runEntries, 12) || runEntries == 0 ||
        !offsets.Holds(chunkCount, wideOffsets ? 8 : 4) ||
        (ctts != NULL && !compositions.Holds(compositionEntries, 8)) || (stss != NULL && !syncs.Holds(syncEntries, 4)))
    {
        return false;
    }

    // Walked side by side: the runs of chunks, the runs of durations and of
    // composition offsets, and the sync samples in rising order.
    UINT32 firstChunk = runs.U32();
    UINT32 perChunk = runs.U32();
    UINT32 descriptionIndex = runs.U32();
    UINT32 runsLeft = runEntries - 1;
    UINT32 nextRunChunk = runsLeft > 0 ? runs.U32() : 0;
    if (firstChunk != 1)
    {
        return false;
    }
    UINT32 timeLeft = 0;
    UINT32 duration = 0;
    UINT32 compositionLeft = 0;
    INT32 compositionOffset = 0;
    UINT32 nextSync = stss != NULL && syncEntries > 0 ? syncs.U32() : 0;
    UINT32 syncsLeft = stss != NULL && syncEntries > 0 ? syncEntries - 1 : 0;
    UINT32 sample = 0;
    for (UINT32 chunk = 1; chunk <= chunkCount && sample < count; ++chunk)
    {
        if (nextRunChunk != 0 && chunk == nextRunChunk)
        {
            perChunk = runs.U32();
            descriptionIndex = runs.U32();
            --runsLeft;
            nextRunChunk = runsLeft > 0 ? runs.U32() : 0;
        }
        UINT64 at = offsets.Sized(wideOffsets);
        if (!BeginChunk(track, at, descriptionIndex))
        {
            return false;
        }
        for (UINT32 n = 0; n < perChunk && sample < count; ++n, ++sample)
        {
            while (timeLeft == 0 && timeEntries > 0)
            {
                timeLeft = times.U32();
                duration = times.U32();
                --timeEntries;
            }
            while (ctts != NULL && compositionLeft == 0 && compositionEntries > 0)
            {
                compositionLeft = compositions.U32();
                UINT32 value = compositions.U32();
                if (!signedCompositions && value > 0x7fffffffu)
                {
                    return false;
                }
                compositionOffset = static_cast<INT32>(value);
                --compositionEntries;
            }
            if (timeLeft == 0 || (ctts != NULL && compositionLeft == 0))
            {
                return false;  // the tables count fewer samples than stsz
            }
            --timeLeft;
            if (ctts != NULL)
            {
                --compositionLeft;
            }
            UINT32 size = fixedSize != 0 ? fixedSize : sizes.U32();
            bool sync = stss == NULL || sample + 1 == nextSync;
            if (stss != NULL && sample + 1 == nextSync)
            {
                nextSync = syncsLeft > 0 ? syncs.U32() : 0;
                if (syncsLeft > 0)
                {
                    --syncsLeft;
                }
            }
            if (!LiesInPayload(payloads, at, size) || !AddSample(track, duration, size, compositionOffset, sync))
            {
                return false;
            }
            at += size;
        }
        EndChunk(track);
    }
    return sample == count && timeLeft == 0 && timeEntries == 0 && times.ok && runs.ok && offsets.ok &&
           compositions.ok && syncs.ok && sizes.ok;
}

bool ReadMovie(const BYTE* moovBody, size_t size, const std::vector<Mp4Payload>& payloads, Mp4Track& track)
{
    track = Mp4Track();
    // A sample lies in a payload, or takes at least its own entry of a table
    // there: more samples than bytes up to the last payload's end come from
    // a count the file claims, not from samples it holds.
    UINT64 bytes = 0;
    for (size_t i = 0; i < payloads.size(); ++i)
    {
        bytes = payloads[i].end > bytes ? payloads[i].end : bytes;
    }
    track.sampleLimit = static_cast<size_t>(bytes < kMaxSamples ? bytes : kMaxSamples);
    std::vector<Mp4Box> movie;
    if (!ListBoxes(moovBody, size, movie) || !AtMostOnce(movie, "mvhdmvex"))
    {
        return false;
    }
    const Mp4Box* mvhd = FindBox(movie, BoxType("mvhd"));
    const Mp4Box* mvex = FindBox(movie, BoxType("mvex"));
    const Mp4Box* trak = FindBox(movie, BoxType("trak"));
    if (mvhd == NULL || mvex == NULL || CountBoxes(movie, BoxType("trak")) != 1 ||
        !ReadTimesField(*mvhd, track.movieTimescale) || track.movieTimescale == 0)
    {
        return false;
    }
    std::vector<Mp4Box> parts;
    std::vector<Mp4Box> media;
    std::vector<Mp4Box> information;
    if (!ListBoxes(trak->body, trak->bodySize, parts) || !AtMostOnce(parts, "tkhdedtsmdia"))
    {
        return false;
    }
    const Mp4Box* tkhd = FindBox(parts, BoxType("tkhd"));
    const Mp4Box* edts = FindBox(parts, BoxType("edts"));
    const Mp4Box* mdia = FindBox(parts, BoxType("mdia"));
    if (tkhd == NULL || mdia == NULL || !ReadTimesField(*tkhd, track.trackId) ||
        (edts != NULL && !ReadEditList(*edts, track)) || !ListBoxes(mdia->body, mdia->bodySize, media) ||
        !AtMostOnce(media, "mdhdminf"))
    {
        return false;
    }
    const Mp4Box* mdhd = FindBox(media, BoxType("mdhd"));
    const Mp4Box* minf = FindBox(media, BoxType("minf"));
    if (mdhd == NULL || minf == NULL || !ReadTimesField(*mdhd, track.mediaTimescale) || track.mediaTimescale == 0 ||
        !ListBoxes(minf->body, minf->bodySize, information) || !AtMostOnce(information, "stbl"))
    {
        return false;
    }
    const Mp4Box* stbl = FindBox(information, BoxType("stbl"));
    if (stbl == NULL)
    {
        return false;
    }

    std::vector<Mp4Box> extends;
    if (!ListBoxes(mvex->body, mvex->bodySize, extends))
    {
        return false;
    }
    track.defaultDescriptionIndex = 1;
    for (size_t i = 0; i < extends.size(); ++i)
    {
        FieldReader reader(extends[i].body, extends[i].bodySize);
        reader.U32();
        if (extends[i].type != BoxType("trex") || reader.U32() != track.trackId)
        {
            continue;
        }
        track.defaultDescriptionIndex = reader.U32();
        track.defaultDuration = reader.U32();
        track.defaultSize = reader.U32();
        track.defaultFlags = reader.U32();
        if (!reader.ok)
        {
            return false;
        }
    }
    return ReadSampleTables(*stbl, payloads, track);
}

bool ReadFragment(const BYTE* moofBody, size_t size, UINT64 moofOffset, bool last,
                  const std::vector<Mp4Payload>& payloads, Mp4Track& track)
{
    if (track.cut)
    {
        return false;  // nothing follows a fragment cut short
    }
    std::vector<Mp4Box> fragment;
    if (!ListBoxes(moofBody, size, fragment))
    {
        return false;
    }
    // Without a base of its own, a track fragment's data follows that of the
    // one before it in the same movie fragment, and the first one's begins
    // at the movie fragment.
    UINT64 dataEnd = moofOffset;
    for (size_t t = 0; t < fragment.size(); ++t)
    {
        if (fragment[t].type != BoxType("traf"))
        {
            continue;
        }
        std::vector<Mp4Box> parts;
        if (!ListBoxes(fragment[t].body, fragment[t].bodySize, parts) || !AtMostOnce(parts, "tfdt"))
        {
            return false;
        }
        const Mp4Box* tfhd = FindBox(parts, BoxType("tfhd"));
        if (tfhd == NULL || CountBoxes(parts, BoxType("tfhd")) != 1 || FindBox(parts, BoxType("senc")) != NULL ||
            FindBox(parts, BoxType("saiz")) != NULL || FindBox(parts, BoxType("saio")) != NULL)
        {
            return false;
        }
        FieldReader header(tfhd->body, tfhd->bodySize);
        UINT32 flags = header.U32() & 0xffffff;
        if (header.U32() != track.trackId)
        {
            return false;  // a second track
        }
        UINT64 base = dataEnd;
        if (flags & kBaseDataOffset)
        {
            base = header.U64();
        }
        else if (flags & kDefaultBaseIsMoof)
        {
            base = moofOffset;
        }
        UINT32 descriptionIndex = flags & kDescriptionIndex ? header.U32() : track.defaultDescriptionIndex;
        UINT32 defaultDuration = flags & kDefaultDuration ? header.U32() : track.defaultDuration;
        UINT32 defaultSize = flags & kDefaultSize ? header.U32() : track.defaultSize;
        UINT32 defaultFlags = flags & kDefaultFlags ? header.U32() : track.defaultFlags;
        if (!header.ok)
        {
            return false;
        }

        // A gap in decoding time before this fragment lengthens the sample
        // before it, so that the time line keeps its place. The first
        // fragment's time only sets the clock: the standard file's decoding
        // begins at zero.
        const Mp4Box* tfdt = FindBox(parts, BoxType("tfdt"));
        if (tfdt != NULL)
        {
            FieldReader time(tfdt->body, tfdt->bodySize);
            UINT64 start = time.Sized((time.U32() >> 24) == 1);
            if (!time.ok)
            {
                return false;
            }
            if (!track.durations.empty() && start > track.decodeEnd && start - track.decodeEnd < 0x80000000u)
            {
                UINT32 gap = static_cast<UINT32>(start - track.decodeEnd);
                if (gap > 0xffffffffu - track.durations.back())
                {
                    return false;  // a sample longer than its 32-bit duration holds
                }
                track.durations.back() += gap;
                track.totalDuration += gap;
            }
            track.decodeEnd = start;
        }

        UINT64 dataAt = base;
        for (size_t r = 0; r < parts.size(); ++r)
        {
            if (parts[r].type != BoxType("trun"))
            {
                continue;
            }
            FieldReader run(parts[r].body, parts[r].bodySize);
            UINT32 versionFlags = run.U32();
            bool signedOffsets = (versionFlags >> 24) >= 1;
            UINT32 runFlags = versionFlags & 0xffffff;
            UINT32 count = run.U32();
            if (runFlags & kDataOffset)
            {
                dataAt = base + static_cast<INT64>(static_cast<INT32>(run.U32()));
            }
            UINT32 firstFlags = runFlags & kFirstSampleFlags ? run.U32() : defaultFlags;
            size_t fieldBytes = 4 * (((runFlags & kSampleDuration) != 0) + ((runFlags & kSampleSize) != 0) +
                                     ((runFlags & kSampleFlags) != 0) + ((runFlags & kCompositionOffset) != 0));
            if (!run.ok || (fieldBytes > 0 && !run.Holds(count, fieldBytes)) || count > kMaxSamples)
            {
                return false;
            }
            if (!BeginChunk(track, dataAt, descriptionIndex))
            {
                return false;
            }
            for (UINT32 n = 0; n < count; ++n)
            {
                UINT32 duration = runFlags & kSampleDuration ? run.U32() : defaultDuration;
                UINT32 sampleSize = runFlags & kSampleSize ? run.U32() : defaultSize;
                UINT32 sampleFlags = runFlags & kSampleFlags ? run.U32() : (n == 0 ? firstFlags : defaultFlags);
                UINT32 offset = runFlags & kCompositionOffset ? run.U32() : 0;
                if (!LiesInPayload(payloads, dataAt, sampleSize))
                {
                    EndChunk(track);
                    if (!last)
                    {
                        return false;
                    }
                    track.cut = true;
                    return true;
                }
                if (!signedOffsets && offset > 0x7fffffffu)
                {
                    return false;
                }
                if (!AddSample(track, duration, sampleSize, static_cast<INT32>(offset),
                               (sampleFlags & kNonSyncSample) == 0))
                {
                    return false;
                }
                dataAt += sampleSize;
            }
            EndChunk(track);
        }
        dataEnd = dataAt;
    }
    return true;
}

void PresentationSpan(const Mp4Track& track, INT64* start, INT64* end)
{
    INT64 decodeTime = 0;
    for (size_t i = 0; i < track.durations.size(); ++i)
    {
        INT64 shown = decodeTime + track.compositionOffsets[i];
        if (i == 0 || shown < *start)
        {
            *start = shown;
        }
        if (i == 0 || shown + track.durations[i] > *end)
        {
            *end = shown + track.durations[i];
        }
        decodeTime += track.durations[i];
    }
}
