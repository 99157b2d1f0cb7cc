// Where the painter draws what the recording tests look for.
#pragma once

namespace picture {

// The clock band across the middle of the screen.
constexpr int kBandHeight = 80;
inline int BandTop(int screenHeight) { return screenHeight / 2 - kBandHeight / 2; }
// 16 blocks of the monotonic clock in tenths of a second, bit 15 leftmost.
constexpr int kClockBits = 16;
constexpr int kBlockLeft = 16;
constexpr int kBlockStep = 56;
constexpr int kBlockSide = 48;
constexpr int kBlockTop = 16;  // within the band

// The quadrants: red top left, green top right, blue bottom left, yellow
// bottom right.
struct Rgb {
    int r, g, b;
};
constexpr Rgb kTopLeft{255, 0, 0};
constexpr Rgb kTopRight{0, 255, 0};
constexpr Rgb kBottomLeft{0, 0, 255};
constexpr Rgb kBottomRight{255, 255, 0};
constexpr Rgb kBand{128, 128, 128};

}  // namespace picture
