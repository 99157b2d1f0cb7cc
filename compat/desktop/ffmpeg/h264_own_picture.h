// The little H.264 that the writer codes itself, beside x264: a picture in
// which every macroblock is either a copy of the same place in the picture
// before (P_Skip) or its new samples as they are (I_PCM, lossless), its own
// parameter set (CAVLC, so that the picture needs no arithmetic coder), and
// the frame numbers of x264's pictures moved on past the pictures put between
// them. The layout follows ITU-T H.264 7.3.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace compat {
namespace ffmpeg {

// What the writer's pictures need of x264's sequence parameter set.
struct SequenceFacts {
    int spsId = 0;
    int log2MaxFrameNum = 0;
    int picOrderCntType = 0;
    bool frameMbsOnly = false;
    int widthInMbs = 0;
    int heightInMbs = 0;
};

// Reads an SPS unit (its header byte first, no start code). False for a
// profile or a form those pictures do not serve (scaling matrices, picture
// order type 1).
bool ReadSequenceFacts(const uint8_t* nal, size_t size, SequenceFacts* facts);

// The first ue(v) of a unit's payload: the id of a PPS, the first macroblock
// of a slice. -1 when it cannot be read.
int ReadFirstNumber(const uint8_t* nal, size_t size);

// A PPS unit, start code first: id ppsId on spsId, CAVLC, one reference, no
// weighting, deblocking control present.
std::vector<uint8_t> CavlcPictureParameterSet(int ppsId, int spsId);

// An I420 picture: three planes, rows `stride` bytes apart, of width x height
// luma samples.
struct Planes {
    const uint8_t* data[3];
    int stride[3];
    int width;
    int height;
};

// A reference P picture, start code first, in one slice, deblocking off:
// each macroblock that `unchanged` marks (one byte per macroblock, rows of
// the SPS's width) is skipped, each other one is written from `picture` as
// its samples (edge samples repeated where a block passes the picture's
// edge). With no picture every block is skipped: the picture before again.
std::vector<uint8_t> OwnPicture(const SequenceFacts& sps, int ppsId, int frameNum, const uint8_t* unchanged,
                                const Planes* picture);

// Adds `add` to the frame number of each slice of a non-IDR picture in an
// Annex B stream, modulo the SPS's range. False when a slice could not be
// read; `stream` is then unchanged.
bool AdvanceFrameNumbers(std::vector<uint8_t>& stream, const SequenceFacts& sps, int add);

}  // namespace ffmpeg
}  // namespace compat
