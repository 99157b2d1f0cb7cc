// The index of a standard MP4 for the samples of a fragmented one: the
// fragmented header again, with the durations, the edit list and the sample
// tables of every sample, and without the announcement of fragments (the
// layout is in capture/mp4_finalizer.h).
#pragma once

#include <windows.h>

#include <vector>

#include "capture/mp4_sample_index.h"

// Writes the whole moov box for the track read from the fragmented header
// whose body is given. False when the samples cannot be indexed (an edit
// that would start after the last sample, a duration past 64 bits).
bool WriteStandardMovie(const BYTE* moovBody, size_t size, const Mp4Track& track, std::vector<BYTE>& moov);
