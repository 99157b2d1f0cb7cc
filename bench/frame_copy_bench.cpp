// The capture loop's row copy (a mapped staging texture, bottom row first, into
// a sample buffer), the copy that turns a rotated monitor's picture upright,
// and the one that halves a desktop too large for H.264 players, beside a
// plain memcpy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/frame_copy.h"

namespace {

struct Frame {
    UINT width;
    UINT height;
    UINT rowPitch;
    std::vector<BYTE> texture;
    std::vector<BYTE> sample;

    // The texture has textureRows rows of pitch bytes: h for an upright
    // picture, w for one turned on its side.
    Frame(UINT w, UINT h, UINT pitch, UINT textureRows)
        : width(w), height(h), rowPitch(pitch), texture(size_t(pitch) * textureRows), sample(size_t(w) * h * 4) {
        // Touch every page so that no page fault lands in the timed loop.
        for (size_t i = 0; i < texture.size(); ++i) texture[i] = BYTE(i * 131u >> 3);
        std::memset(sample.data(), 1, sample.size());
    }
    size_t bytes() const { return sample.size(); }
};

using CopyFn = void (*)(const Frame&, BYTE* dst);

// The loop's copy: width * 4 bytes per row, bottom row first, across RowPitch.
void RowsBottomUp(const Frame& f, BYTE* dst) { CopyRowsBottomUp(dst, f.texture.data(), f.width, f.height, f.rowPitch); }

// The yardstick: one memcpy of width * height * 4 bytes between the same buffers.
void PlainMemcpy(const Frame& f, BYTE* dst) { std::memcpy(dst, f.texture.data(), f.bytes()); }

// Arguments: width, height, bytes of RowPitch beyond width * 4.
void BM_Copy(benchmark::State& state, CopyFn copy) {
    UINT w = UINT(state.range(0)), h = UINT(state.range(1));
    Frame f(w, h, w * 4 + UINT(state.range(2)), h);
    for (auto _ : state) {
        copy(f, f.sample.data());
        benchmark::DoNotOptimize(f.sample.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes()));
}

// The loop's copy for a turned monitor: the texture holds the picture as the
// duplication delivers it, in the mode's orientation, and the copy turns it
// upright into a width x height sample. Halved, the texture holds a desktop
// of twice that size each way (one above what H.264 players take), and the
// same pass averages each 2 x 2 block of it.
void BM_Turned(benchmark::State& state, DXGI_MODE_ROTATION rotation, bool halved) {
    UINT w = UINT(state.range(0)), h = UINT(state.range(1));
    UINT scale = halved ? 2 : 1;
    bool sideways = TurnsSideways(rotation);
    UINT textureWidth = scale * (sideways ? h : w);
    Frame f(w, h, textureWidth * 4 + UINT(state.range(2)), scale * (sideways ? w : h));
    for (auto _ : state) {
        CopyPictureBottomUp(f.sample.data(), f.texture.data(), w, h, f.rowPitch, rotation, halved);
        benchmark::DoNotOptimize(f.sample.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.bytes()));
}

// RowPitch: width * 4 rounded up to 256 (what the X11 stand-in maps; equal to
// width * 4 at these two widths) and a pitch 256 bytes wider than a row.
void Sizes(benchmark::internal::Benchmark* b) {
    for (auto size : {std::pair<int, int>{1920, 1080}, {3840, 2160}})
        for (int extra : {0, 256}) b->Args({size.first, size.second, extra});
    b->ArgNames({"w", "h", "pad"})->Unit(benchmark::kMicrosecond);
}

BENCHMARK_CAPTURE(BM_Copy, rows_bottom_up, RowsBottomUp)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Copy, memcpy, PlainMemcpy)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Turned, rotate90, DXGI_MODE_ROTATION_ROTATE90, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Turned, rotate180, DXGI_MODE_ROTATION_ROTATE180, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_Turned, rotate270, DXGI_MODE_ROTATION_ROTATE270, false)->Apply(Sizes);
// A 7680 x 4320 desktop into its 3840 x 2160 half, upright and turned.
BENCHMARK_CAPTURE(BM_Turned, halved, DXGI_MODE_ROTATION_IDENTITY, true)
    ->Args({3840, 2160, 0})
    ->ArgNames({"w", "h", "pad"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Turned, halved_rotate90, DXGI_MODE_ROTATION_ROTATE90, true)
    ->Args({3840, 2160, 0})
    ->ArgNames({"w", "h", "pad"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
