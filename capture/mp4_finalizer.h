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
//   the end a last moof or mdat cut short (a crash, or a write that failed
//           part way): the samples that lie whole in the bytes written are
//           kept, the rest left out, and the torn bytes after them cut away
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
// flushed too. A failure before it cuts the file back to the fragmented one,
// less a torn tail: it then ends with its last whole fragment. A failure of
// it or of its flush writes the old bytes back first, then cuts back so.
#pragma once

#include <windows.h>

// Finalises the fragmented MP4 at the path. S_OK when it is a standard MP4
// now; S_FALSE when it was left as it was, a layout that is not read (above);
// MF_E_SINK_NO_SAMPLES_PROCESSED when nothing of it plays: a fragmented movie
// without one whole sample (as a write that failed before the first fragment
// was whole leaves it), left as it was, or one whose whole samples all lie in
// a torn first fragment when the index finds no room, cut back to its header;
// else the code of the open that failed (the file gone, access denied), with
// the file left as it was, or of the write that failed, with the file left as
// the fragments that are whole. An open that another handle's sharing refuses
// is tried again for a few seconds; the file is then left as it was, with the
// code of that refusal (ERROR_SHARING_VIOLATION or ERROR_LOCK_VIOLATION).
// Where it finished the file or cut it back, *heldTime (when not NULL) is what
// its samples last, in 100-ns units; else it is left as it was.
HRESULT FinalizeFragmentedMp4File(LPCWSTR path, LONGLONG* heldTime = NULL);

// How long an open that another handle's sharing refuses is tried again.
const DWORD kSharingRetryMs = 5000;

// The same on the file that `written` was opened on (with any access, even
// none), wherever it was renamed or moved since: the file a writer wrote.
// Where that handle cannot be reopened for another reason than its sharing,
// the file at the path.
HRESULT FinalizeWrittenMp4(HANDLE written, LPCWSTR path, LONGLONG* heldTime = NULL);

// The same on a file open for reading and writing.
HRESULT FinalizeFragmentedMp4(HANDLE file, LONGLONG* heldTime = NULL);
