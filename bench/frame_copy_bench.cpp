// The capture loop's row copy (a mapped staging texture, bottom row first, into
// a sample buffer) beside a plain memcpy of the same number of bytes.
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

    Frame(UINT w, UINT h, UINT pitch)
        : width(w), height(h), rowPitch(pitch), texture(size_t(pitch) * h), sample(size_t(w) * h * 4) {
        // Touch every page so that no page fault lands in the timed loop.
        for (size_t i = 0; i < texture.size(); ++i) texture[i] = BYTE(i * 131u >> 3);
        std::memset(sample.data(), 1, sample.size());
    }
    size_t bytes() const { return sample.size(); }
};

using CopyFn = void (*)(const Frame&, BYTE* dst);

// The loop's copy: width * 4 bytes per row, bottom row first, across RowPitch.
void RowsBottomUp(const Frame& f, BYTE* dst) {
    CopyRowsBottomUp(dst, f.texture.data(), f.width, f.height, f.rowPitch);
}

// The yardstick: one memcpy of width * height * 4 bytes between the same buffers.
void PlainMemcpy(const Frame& f, BYTE* dst) { std::memcpy(dst, f.texture.data(), f.bytes()); }

// Arguments: width, height, bytes of RowPitch beyond width * 4.
void BM_Copy(benchmark::State& state, CopyFn copy) {
    UINT w = UINT(state.range(0)), h = UINT(state.range(1));
    Frame f(w, h, w * 4 + UINT(state.range(2)));
    for (auto _ : state) {
        copy(f, f.sample.data());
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

}  // namespace

BENCHMARK_MAIN();
