// A fragmented MP4 turned in place into a standard progressive one, without
// moving a byte of media data.
//
// While recording, libavformat writes (one video track, a fragment at each
// key frame and at least every second, no trailer):
//
//   ftyp | moov (mvhd, trak, mvex: no samples) | moof mdat | moof mdat | ...
//
// Finalising reads every moof (tfhd, tfdt, trun) and appends one complete
// index, then turns the old moov's header into an mdat header that spans
// everything up to that index, and gives ftyp a progressive file's brands:
//
//   ftyp (isom; isom avc1 mp41) | mdat (the old moov, every moof and mdat, as
//   opaque bytes) | moov
//
//   moov
//     mvhd   duration = the sum of the sample durations, in the movie timescale
//     trak
//       tkhd duration as mvhd's
//       mdia
//         mdhd   duration = the sum of the sample durations
//         hdlr   (kept)
//         minf   vmhd, dinf (kept)
//           stbl
//             stsd   (kept)
//             stts   the sample durations, run-length coded
//             ctts   composition offsets, when any is not zero
//             stss   the key frames, unless every sample is one
//             stsz   the sample sizes
//             stsc   samples per chunk; one chunk per run of a fragment
//             stco   (co64 past 4 GiB) each chunk's absolute file offset,
//                    inside the payload of an old mdat
//     udta   (kept)        no mvex, so no reader looks for fragments
//
// The boxes that the moov keeps are copied byte for byte; versions grow to 1
// where a duration needs 64 bits.
//
// The order keeps the file playable at every step: the new moov goes at the
// end of the file and is synced first; until the old moov's header changes,
// readers take the first moov and play the fragments (a second moov, whole or
// cut short, is skipped). The change itself is one write of ftyp and the
// mdat header (at most 80 bytes) in the file's first sector, synced too. A failure before it truncates the
// file back to the fragmented one.
#pragma once

#include <cstdint>

namespace compat {
namespace ffmpeg {

// Finalises the fragmented MP4 open for reading and writing at `fd`. Returns
// kOk, or the Windows code of the failure with the file left fragmented (and
// as long as before): kDiskFull when the index finds no room, kFail for a
// file that is not laid out as above.
int32_t FinalizeFragmentedMp4(int fd);

}  // namespace ffmpeg
}  // namespace compat
