// A fragmented MP4 turned in place into a standard progressive one, without
// moving a byte of media data: the recording after Stop, and by hand a file
// that a killed program left.
//
// While recording, the sink writer writes a fragmented file (ISO/IEC
// 14496-12, 8.8): a movie header that announces fragments, then movie
// fragments, each a moof that says where its samples lie and an mdat that
// holds them, up to the end of what was written:
//
//   ftyp | [anything] | moov (mvhd, one trak, mvex) | moof mdat | moof mdat | ... | [moof [mdat]] cut short
//
// Read, as the standard allows them:
//   moov    one trak, mvex (trex: the fragment defaults); sample tables that
//           are empty or already hold the first samples (whose data may lie in
//           an mdat before the moov); an edit list of empty edits then one
//           edit into the media at the normal rate
//   moof    traf for that track: tfhd with an explicit base data offset, with
//           default-base-is-moof, or with neither (the first traf's data at the
//           moof, a later one's after the data of the traf before it); sample
//           description index, duration, size and flags from tfhd or trex;
//           tfdt (a gap before a fragment lengthens the sample before it);
//           any number of trun, each with or without a data offset (then
//           after the run before, or at the base), per-sample durations, sizes,
//           flags and composition offsets present or defaulted, version 1
//           (signed) offsets
//   styp, sidx, mfra, free, skip, udta, meta, uuid and any other box at the top
//           level: opaque bytes; 64-bit box sizes anywhere
//   the end a last moof or mdat cut short: the samples that lie whole in the
//           bytes written are kept, the rest left out
// Not read, and left as it is: more than one track, a header without mvex (a
// file that is standard already), encrypted samples, other edit lists, a
// sample outside every mdat, anything that does not parse. Such a file stays
// fragmented and plays as it is.
//
// Finalising appends one complete index, then turns the old moov's header into
// the header of one mdat that spans everything up to that index, and gives
// the ftyp a progressive file's brands:
//
//   ftyp (isom; isom iso2 avc1 mp41) | [anything] | mdat (the old moov, every
//   moof and mdat, as opaque bytes) | moov
//
//   moov
//     mvhd   duration = tkhd's
//     trak
//       tkhd duration = the edit list's, or the samples' in the movie timescale
//       edts   the fragmented header's empty edits, then the edit into the
//              media lasting to the end of the last picture; without an edit
//              list, one edit from the first picture shown when pictures are
//              reordered (B-frames), so that no reader cuts the last ones
//       mdia
//         mdhd   duration = the sum of the sample durations
//         hdlr   (kept)
//         minf   vmhd, dinf (kept)
//           stbl
//             stsd   (kept)
//             stts   the sample durations, run-length coded
//             ctts   composition offsets, when any is not zero (version 1 when
//                    one is negative)
//             stss   the sync samples, unless every sample is one
//             stsz   the sample sizes
//             stsc   samples per chunk and their description; one chunk per run
//             stco   (co64 past 4 GiB) each chunk's absolute file offset,
//                    inside the payload of an mdat
//     udta   (kept)        no mvex, so no reader looks for fragments
//
// The boxes that the moov keeps are copied with their bodies as they were
// (with 32-bit sizes, inside the data information too); versions grow to 1
// where a duration needs 64 bits.
//
// The order keeps the file playable at every step: the new moov goes at the
// end of the file and is flushed to the disk first; until the old moov's
// header changes, readers take the first moov and play the fragments (a second
// moov, whole or cut short, is skipped). The change itself is one write of the
// mdat header (and the ftyp, when it lies right before) of at most 80 bytes,
// flushed too. A failure before it cuts the file back to the fragmented one;
// a failure of it or of its flush writes the old bytes back first.
#pragma once

#include <windows.h>

// Finalises the fragmented MP4 at the path. S_OK when it is a standard MP4
// now; S_FALSE when it was left as it was: a file that cannot be opened for
// reading and writing, or a layout that is not read (above); else the code of
// the write that failed, with the file left as it was.
HRESULT FinalizeFragmentedMp4File(LPCWSTR path);

// The same on a file open for reading and writing.
HRESULT FinalizeFragmentedMp4(HANDLE file);
