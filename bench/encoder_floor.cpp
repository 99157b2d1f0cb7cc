// What the writer's encoding costs for a picture that does not change: one
// picture, encoded whole once and then again and again, either handed over as
// the same pixels again (as the sink writer marks a still screen's repeats)
// or as a copy that the writer compares block by block, or as a still screen
// whose clock changes a corner of it every 30 frames (ticking: the same
// pixels again between the changes). Prints the CPU seconds of the process
// per frame after the first, as JSON.
//
// Usage: bench_encoder_floor PICTURE.rgb WIDTH HEIGHT OUT.mp4 FRAMES same|copy|ticking
// PICTURE.rgb holds RGB24 rows, top first (bench_screen_clock --render).
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "writer_bench.h"

namespace {

double WallSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s PICTURE.rgb WIDTH HEIGHT OUT.mp4 FRAMES same|copy|ticking\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), frames = std::atoi(argv[5]);
    const std::string mode = argv[6];
    if (width <= 0 || height <= 0 || frames < 2 || (mode != "same" && mode != "copy" && mode != "ticking") ||
        width < 64 || height < 16) {
        std::fprintf(stderr, "bench_encoder_floor: bad arguments\n");
        return 2;
    }
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    FILE* in = std::fopen(argv[1], "rb");
    if (!in || std::fread(rgb.data(), 1, rgb.size(), in) != rgb.size()) {
        std::fprintf(stderr, "bench_encoder_floor: cannot read %s\n", argv[1]);
        return 1;
    }
    std::fclose(in);
    // Two buffers of the same pixels, B, G, R, X as the capture hands them
    // over; for ticking, the second has its top left 64 x 16 pixels inverted.
    std::vector<uint8_t> pictures[2];
    for (auto& p : pictures) {
        p.resize(size_t(width) * height * 4);
        for (size_t i = 0; i < size_t(width) * height; ++i) {
            p[4 * i] = rgb[3 * i + 2];
            p[4 * i + 1] = rgb[3 * i + 1];
            p[4 * i + 2] = rgb[3 * i];
            p[4 * i + 3] = 0;
        }
    }
    if (mode == "ticking")
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64 * 4; ++x) pictures[1][size_t(y) * width * 4 + x] ^= 0xff;

    std::unique_ptr<compat::ffmpeg::VideoFileWriter> writer;
    int stream = 0;
    if (!bench::OpenWriter(argv[4], compat::ffmpeg::Container::kFromExtension, width, height, &writer, &stream)) {
        std::fprintf(stderr, "bench_encoder_floor: cannot open the writer\n");
        return 1;
    }
    double cpu0 = 0, wall0 = 0;
    for (int n = 0; n < frames; ++n) {
        if (n == 1) {
            writer->WaitForSpace();
            cpu0 = bench::CpuSeconds();
            wall0 = WallSeconds();
        }
        compat::ffmpeg::Frame frame;
        const std::vector<uint8_t>& p = pictures[mode == "copy" ? n % 2 : mode == "ticking" ? n / 30 % 2 : 0];
        frame.firstRow = p.data();
        frame.stride = width * 4;
        frame.time = n * 333333LL;
        frame.duration = 333333;
        frame.unchanged = n > 0 && (mode == "same" || (mode == "ticking" && n % 30 != 0));
        if (writer->Write(stream, std::move(frame)) != 0) {
            std::fprintf(stderr, "bench_encoder_floor: a write failed\n");
            return 1;
        }
    }
    // Finishing waits for the last encode; it writes little more.
    if (writer->Finish() != 0) {
        std::fprintf(stderr, "bench_encoder_floor: the file did not close\n");
        return 1;
    }
    const double cpu = bench::CpuSeconds() - cpu0, wall = WallSeconds() - wall0;
    std::printf("{\"mode\": \"%s\", \"frames\": %d, \"cpu_s\": %.4f, \"wall_s\": %.4f, \"cpu_ms_per_frame\": %.3f}\n",
                mode.c_str(), frames - 1, cpu, wall, 1000 * cpu / (frames - 1));
    return 0;
}
