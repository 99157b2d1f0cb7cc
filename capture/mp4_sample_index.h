// What a fragmented MP4 says about its one track: the header's timescales,
// fragment defaults and edit list, then every sample in decoding order with
// where it lies, from the header's own sample tables and from each movie
// fragment. The readers take any layout that ISO/IEC 14496-12 allows for one
// track and say false for what they do not read (the layout is in
// capture/mp4_finalizer.h).
#pragma once

#include <windows.h>

#include <vector>

// The payload of an mdat box: the bytes where samples may lie.
struct Mp4Payload
{
    UINT64 begin;
    UINT64 end;
};

// Samples that lie one after the other in the file.
struct Mp4Chunk
{
    UINT64 offset;
    UINT32 samples;
    UINT32 descriptionIndex;  // the stsd entry that describes them, from 1
};

// One entry of an edit list: a duration in the movie's timescale, a start in
// the media's, or -1 for an empty edit.
struct Mp4Edit
{
    UINT64 duration;
    INT64 mediaTime;
};

struct Mp4Track
{
    UINT32 movieTimescale;
    UINT32 mediaTimescale;
    UINT32 trackId;
    // The track's fragment defaults (trex).
    UINT32 defaultDescriptionIndex;
    UINT32 defaultDuration;
    UINT32 defaultSize;
    UINT32 defaultFlags;
    UINT32 descriptionCount;  // the stsd's entries
    // No more samples than the file has bytes where they may lie: a count
    // claimed in the file is not trusted beyond its size.
    size_t sampleLimit;
    // Empty edits, then at most one edit into the media at the normal rate;
    // none when the header has no edit list.
    std::vector<Mp4Edit> edits;

    // The samples in decoding order.
    std::vector<UINT32> durations;
    std::vector<UINT32> sizes;
    std::vector<INT32> compositionOffsets;  // composition minus decoding time
    std::vector<UINT32> keys;               // sync samples, numbered from 1
    std::vector<Mp4Chunk> chunks;
    UINT64 totalDuration;  // the sum of the durations
    UINT64 decodeEnd;      // where the next sample's decoding begins, on the fragments' clock (tfdt)
    bool negativeOffsets;  // some composition offset is below zero
    bool cut;              // the last fragment was cut short: the samples end before it does
};

// Reads the header of a fragmented movie (the body of its moov) into a new
// track, with the samples its sample tables hold already; every sample must
// lie inside one of the payloads, sorted by position. False for a file that
// is not a fragmented movie of one track, or a layout it does not read.
bool ReadMovie(const BYTE* moovBody, size_t size, const std::vector<Mp4Payload>& payloads, Mp4Track& track);

// Adds the samples of one movie fragment, the body of the moof at moofOffset.
// In the last fragment of the file, samples that do not lie whole inside a
// payload are a fragment cut short by the end of what was written: they and
// any after them are left out, and the track is marked cut. False for a
// layout it does not read.
bool ReadFragment(const BYTE* moofBody, size_t size, UINT64 moofOffset, bool last,
                  const std::vector<Mp4Payload>& payloads, Mp4Track& track);

// When the first sample shown begins and the last one ends, in the media's
// timescale.
void PresentationSpan(const Mp4Track& track, INT64* start, INT64* end);
