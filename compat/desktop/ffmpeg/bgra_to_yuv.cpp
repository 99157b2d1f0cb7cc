// Simple row loops that the compiler vectorises (the build compiles this file
// with -O3 in every configuration), once for SSE2 and once for AVX2, chosen
// when the program loads: several times faster than libswscale's generic
// path for this conversion, which matters at 30 pictures a second. Pixels are
// read as 32-bit words and taken apart with shifts, which vectorises far
// better than loads of single bytes four apart.
#include "compat/ffmpeg/bgra_to_yuv.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace compat {
namespace ffmpeg {
namespace {

// The sanitizers check the two ends of every row, once per row (TouchRow),
// instead of every byte inside the loops: their per-byte checks would keep
// the loops from being vectorised and make them too slow for real time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIXEL_LOOP __attribute__((no_sanitize("address", "thread", "undefined")))
#define PIXEL_HELPER __attribute__((always_inline, no_sanitize("address", "thread", "undefined"))) inline
inline void TouchRow(const uint8_t* row, int bytes) {
    volatile uint8_t first = row[0];
    volatile uint8_t last = row[bytes - 1];
    (void)first;
    (void)last;
}
#else
#define PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#define PIXEL_HELPER __attribute__((always_inline)) inline
inline void TouchRow(const uint8_t*, int) {}
#endif

// BT.709 in limited range, coefficients scaled by 2^14. Luma spans 16..235;
// each chroma row sums to 0, so greys get exactly 128.
constexpr int kYr = 2992, kYg = 10064, kYb = 1016;
constexpr int kUr = -1649, kUg = -5547, kUb = 7196;
constexpr int kVr = 7196, kVg = -6537, kVb = -659;

PIXEL_HELPER uint32_t Pixel(const uint8_t* p) {
    uint32_t value;
    __builtin_memcpy(&value, p, 4);
    return value;
}

PIXEL_LOOP void LumaRow(const uint8_t* __restrict pixels, uint8_t* __restrict luma, int width) {
    for (int x = 0; x < width; ++x) {
        uint32_t p = Pixel(pixels + 4 * x);
        int b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
        luma[x] = static_cast<uint8_t>((kYr * r + kYg * g + kYb * b + (16 << 14) + (1 << 13)) >> 14);
    }
}

// Cb and Cr of 2 x 2 pixels from two rows: the average of the four.
PIXEL_HELPER int Sum(const uint8_t* row0, const uint8_t* row1, int x, int channel) {
    int shift = 8 * channel;
    return ((Pixel(row0 + 8 * x) >> shift) & 0xff) + ((Pixel(row0 + 8 * x + 4) >> shift) & 0xff) +
           ((Pixel(row1 + 8 * x) >> shift) & 0xff) + ((Pixel(row1 + 8 * x + 4) >> shift) & 0xff);
}
PIXEL_HELPER uint8_t Cb(int r, int g, int b) {
    return static_cast<uint8_t>((kUr * r + kUg * g + kUb * b + (128 << 16) + (1 << 15)) >> 16);
}
PIXEL_HELPER uint8_t Cr(int r, int g, int b) {
    return static_cast<uint8_t>((kVr * r + kVg * g + kVb * b + (128 << 16) + (1 << 15)) >> 16);
}

PIXEL_LOOP void ChromaRowPlanar(const uint8_t* __restrict row0, const uint8_t* __restrict row1, uint8_t* __restrict cb,
                                uint8_t* __restrict cr, int halfWidth) {
    for (int x = 0; x < halfWidth; ++x) {
        int b = Sum(row0, row1, x, 0), g = Sum(row0, row1, x, 1), r = Sum(row0, row1, x, 2);
        cb[x] = Cb(r, g, b);
        cr[x] = Cr(r, g, b);
    }
}

PIXEL_LOOP void ChromaRowInterleaved(const uint8_t* __restrict row0, const uint8_t* __restrict row1,
                                     uint8_t* __restrict chroma, int halfWidth) {
    for (int x = 0; x < halfWidth; ++x) {
        int b = Sum(row0, row1, x, 0), g = Sum(row0, row1, x, 1), r = Sum(row0, row1, x, 2);
        chroma[2 * x] = Cb(r, g, b);
        chroma[2 * x + 1] = Cr(r, g, b);
    }
}

const uint8_t* Row(const uint8_t* source, int stride, int y) { return source + static_cast<ptrdiff_t>(y) * stride; }

}  // namespace

void BgraToI420(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* cb, int cbStride, uint8_t* cr, int crStride) {
    for (int y = 0; y < height; y += 2) {
        const uint8_t* row0 = Row(source, sourceStride, y);
        const uint8_t* row1 = Row(source, sourceStride, y + 1);
        TouchRow(row0, 4 * width);
        TouchRow(row1, 4 * width);
        TouchRow(luma + static_cast<ptrdiff_t>(y) * lumaStride, width);
        TouchRow(luma + static_cast<ptrdiff_t>(y + 1) * lumaStride, width);
        TouchRow(cb + static_cast<ptrdiff_t>(y / 2) * cbStride, width / 2);
        TouchRow(cr + static_cast<ptrdiff_t>(y / 2) * crStride, width / 2);
        LumaRow(row0, luma + static_cast<ptrdiff_t>(y) * lumaStride, width);
        LumaRow(row1, luma + static_cast<ptrdiff_t>(y + 1) * lumaStride, width);
        ChromaRowPlanar(row0, row1, cb + static_cast<ptrdiff_t>(y / 2) * cbStride,
                        cr + static_cast<ptrdiff_t>(y / 2) * crStride, width / 2);
    }
}

void BgraToNv12(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride) {
    for (int y = 0; y < height; y += 2) {
        const uint8_t* row0 = Row(source, sourceStride, y);
        const uint8_t* row1 = Row(source, sourceStride, y + 1);
        TouchRow(row0, 4 * width);
        TouchRow(row1, 4 * width);
        TouchRow(luma + static_cast<ptrdiff_t>(y) * lumaStride, width);
        TouchRow(luma + static_cast<ptrdiff_t>(y + 1) * lumaStride, width);
        TouchRow(chroma + static_cast<ptrdiff_t>(y / 2) * chromaStride, width);
        ChromaRowInterleaved(row0, row1, chroma + static_cast<ptrdiff_t>(y / 2) * chromaStride, width / 2);
    }
}

namespace {

// Whether `rows` rows of `bytes` bytes are the same in two pictures; a
// whole block's rows are compared as a few words each.
template <int kBytes>
bool SameRowsOf(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int rows) {
    for (int y = 0; y < rows; ++y)
        if (__builtin_memcmp(a + static_cast<ptrdiff_t>(y) * aStride, b + static_cast<ptrdiff_t>(y) * bStride,
                             kBytes) != 0)
            return false;
    return true;
}

bool SameRows(const uint8_t* a, int aStride, const uint8_t* b, int bStride, int rows, int bytes) {
    if (bytes == 16) return SameRowsOf<16>(a, aStride, b, bStride, rows);
    if (bytes == 8) return SameRowsOf<8>(a, aStride, b, bStride, rows);
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(a + static_cast<ptrdiff_t>(y) * aStride, b + static_cast<ptrdiff_t>(y) * bStride, bytes) != 0)
            return false;
    return true;
}

void CopyRows(const uint8_t* from, int fromStride, uint8_t* to, int toStride, int rows, int bytes) {
    for (int y = 0; y < rows; ++y)
        std::memcpy(to + static_cast<ptrdiff_t>(y) * toStride, from + static_cast<ptrdiff_t>(y) * fromStride, bytes);
}

}  // namespace

int UpdateI420(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
               uint8_t* cb, int cbStride, uint8_t* cr, int crStride, uint8_t* unchanged) {
    constexpr int kBlock = 16;
    const int half = width / 2;
    // One row of blocks converted at a time, then compared block by block.
    thread_local std::vector<uint8_t> strip;
    strip.resize(static_cast<size_t>(width) * kBlock + static_cast<size_t>(half) * kBlock);
    uint8_t* stripLuma = strip.data();
    uint8_t* stripCb = stripLuma + static_cast<size_t>(width) * kBlock;
    uint8_t* stripCr = stripCb + static_cast<size_t>(half) * (kBlock / 2);
    const int blocksWide = (width + kBlock - 1) / kBlock;
    int changed = 0;
    for (int top = 0; top < height; top += kBlock) {
        const int rows = height - top < kBlock ? height - top : kBlock;
        BgraToI420(source + static_cast<ptrdiff_t>(top) * sourceStride, sourceStride, width, rows, stripLuma, width,
                   stripCb, half, stripCr, half);
        uint8_t* lumaRow = luma + static_cast<ptrdiff_t>(top) * lumaStride;
        uint8_t* cbRow = cb + static_cast<ptrdiff_t>(top / 2) * cbStride;
        uint8_t* crRow = cr + static_cast<ptrdiff_t>(top / 2) * crStride;
        for (int bx = 0; bx < blocksWide; ++bx) {
            const int left = bx * kBlock;
            const int cols = width - left < kBlock ? width - left : kBlock;
            const bool same = SameRows(stripLuma + left, width, lumaRow + left, lumaStride, rows, cols) &&
                              SameRows(stripCb + left / 2, half, cbRow + left / 2, cbStride, rows / 2, cols / 2) &&
                              SameRows(stripCr + left / 2, half, crRow + left / 2, crStride, rows / 2, cols / 2);
            unchanged[(top / kBlock) * blocksWide + bx] = same ? 1 : 0;
            if (same) continue;
            ++changed;
            CopyRows(stripLuma + left, width, lumaRow + left, lumaStride, rows, cols);
            CopyRows(stripCb + left / 2, half, cbRow + left / 2, cbStride, rows / 2, cols / 2);
            CopyRows(stripCr + left / 2, half, crRow + left / 2, crStride, rows / 2, cols / 2);
        }
    }
    return changed;
}

int CompareBlocks(const uint8_t* source, const uint8_t* previous, int sourceStride, int width, int height,
                  uint8_t* unchanged) {
    constexpr int kBlock = 16;
    const int blocksWide = (width + kBlock - 1) / kBlock;
    int changed = 0;
    for (int top = 0; top < height; top += kBlock) {
        const int rows = height - top < kBlock ? height - top : kBlock;
        uint8_t* marks = unchanged + (top / kBlock) * blocksWide;
        std::memset(marks, 1, static_cast<size_t>(blocksWide));
        // Whole rows first, which is one fast pass over a still picture; the
        // blocks only where a row differs.
        int same = blocksWide;  // blocks of this row not yet seen to differ
        for (int y = top; y < top + rows && same > 0; ++y) {
            const uint8_t* now = source + static_cast<ptrdiff_t>(y) * sourceStride;
            const uint8_t* before = previous + static_cast<ptrdiff_t>(y) * sourceStride;
            if (std::memcmp(now, before, static_cast<size_t>(width) * 4) == 0) continue;
            for (int bx = 0; bx < blocksWide; ++bx) {
                const int left = bx * kBlock;
                const int cols = width - left < kBlock ? width - left : kBlock;
                if (marks[bx] && std::memcmp(now + 4 * left, before + 4 * left, static_cast<size_t>(cols) * 4) != 0) {
                    marks[bx] = 0;
                    --same;
                }
            }
        }
        changed += blocksWide - same;
    }
    return changed;
}

void ConvertChangedBlocks(const uint8_t* source, int sourceStride, int width, int height, uint8_t* luma, int lumaStride,
                          uint8_t* cb, int cbStride, uint8_t* cr, int crStride, const uint8_t* unchanged) {
    constexpr int kBlock = 16;
    const int blocksWide = (width + kBlock - 1) / kBlock;
    for (int top = 0; top < height; top += kBlock) {
        const int rows = height - top < kBlock ? height - top : kBlock;
        const uint8_t* marks = unchanged + (top / kBlock) * blocksWide;
        // Each run of changed blocks is converted in one go: a moving screen
        // converts whole rows, as BgraToI420 does.
        for (int bx = 0; bx < blocksWide;) {
            if (marks[bx]) {
                ++bx;
                continue;
            }
            int end = bx;
            while (end < blocksWide && !marks[end]) ++end;
            const int left = bx * kBlock;
            const int cols = (end * kBlock < width ? end * kBlock : width) - left;
            BgraToI420(source + static_cast<ptrdiff_t>(top) * sourceStride + 4 * left, sourceStride, cols, rows,
                       luma + static_cast<ptrdiff_t>(top) * lumaStride + left, lumaStride,
                       cb + static_cast<ptrdiff_t>(top / 2) * cbStride + left / 2, cbStride,
                       cr + static_cast<ptrdiff_t>(top / 2) * crStride + left / 2, crStride);
            bx = end;
        }
    }
}

}  // namespace ffmpeg
}  // namespace compat
