// BGRA pictures to the 4:2:0 pictures that the H.264 encoders take, with the
// BT.709 matrix in limited range (the colours that the file is tagged with).
#pragma once

#include <cstdint>

namespace compat {
namespace ffmpeg {

// width and height are even. Rows of `source` are `sourceStride` bytes apart
// (negative for rows stored bottom first); B, G, R, X per pixel.
// Planar: luma, then Cb and Cr planes of half size each.
void BgraToI420(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* cb, int cbStride, uint8_t* cr, int crStride);
// Planar, as BgraToI420, into a picture that holds the conversion of the
// picture before: only the 16 x 16 blocks whose conversion differs from it
// are written. `unchanged` gets one byte per block, rows of (width + 15) / 16
// blocks, 1 where the block stayed as it was and 0 where it was written.
// Returns the number of blocks written.
int UpdateI420(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
               uint8_t* cb, int cbStride, uint8_t* cr, int crStride, uint8_t* unchanged);
// Compares two pictures of BGRA pixels, laid out alike, block by block before
// any conversion: `unchanged` gets 1 for each 16 x 16 block (rows of
// (width + 15) / 16) whose pixels are the same, 0 for the others. Returns the
// number of blocks that differ.
int CompareBlocks(const uint8_t* source, const uint8_t* previous, int sourceStride, int width, int height,
                  uint8_t* unchanged);
// Converts, as BgraToI420, only the blocks that `unchanged` marks 0, into a
// picture that holds the conversion of the pixels that the marks were taken
// against: a still or typed-into screen costs next to nothing.
void ConvertChangedBlocks(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                          uint8_t* cb, int cbStride, uint8_t* cr, int crStride, const uint8_t* unchanged);
// Semi-planar: luma, then one plane of interleaved Cb, Cr.
void BgraToNv12(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride);

}  // namespace ffmpeg
}  // namespace compat
