// What the writer's conversion and encoding cost for a given run of screen
// pictures, without the rest of the program: RGB24 pictures (rows top first,
// as bench_screen_clock --render draws them) handed to the writer one a slot,
// as the capture loop hands them over (a picture the same as the one before
// marked as the same pixels again, as a still screen's duplication says),
// into OUT.mp4. Prints the CPU seconds of the process after the first
// picture and the file's size, as JSON. Reads every picture before the
// first is written, so the reading is not counted.
//
// Usage: bench_writer_frames PICTURES.rgb WIDTH HEIGHT OUT.mp4
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "writer_bench.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PICTURES.rgb WIDTH HEIGHT OUT.mp4\n", argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width < 64 || height < 16 || width % 2 || height % 2 || width > 8192 || height > 8192) {
        std::fprintf(stderr, "bench_writer_frames: bad size\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "bench_writer_frames: cannot read %s\n", argv[1]);
        return 1;
    }
    // B, G, R, X as the capture hands them over.
    const size_t pixels = size_t(width) * height;
    std::vector<uint8_t> rgb(pixels * 3);
    std::vector<std::vector<uint8_t>> pictures;
    while (std::fread(rgb.data(), 1, rgb.size(), in) == rgb.size()) {
        std::vector<uint8_t> p(pixels * 4);
        for (size_t i = 0; i < pixels; ++i) {
            p[4 * i] = rgb[3 * i + 2];
            p[4 * i + 1] = rgb[3 * i + 1];
            p[4 * i + 2] = rgb[3 * i];
            p[4 * i + 3] = 0;
        }
        pictures.push_back(std::move(p));
    }
    std::fclose(in);
    if (pictures.size() < 2) {
        std::fprintf(stderr, "bench_writer_frames: fewer than two pictures in %s\n", argv[1]);
        return 1;
    }

    std::unique_ptr<compat::ffmpeg::VideoFileWriter> writer;
    int stream = 0;
    if (!bench::OpenWriter(argv[4], compat::ffmpeg::Container::kFragmentedMpeg4, width, height, &writer, &stream)) {
        std::fprintf(stderr, "bench_writer_frames: cannot open the writer\n");
        return 1;
    }
    double cpu0 = 0;
    for (size_t n = 0; n < pictures.size(); ++n) {
        if (n == 1) {
            writer->WaitForSpace();
            cpu0 = bench::CpuSeconds();
        }
        compat::ffmpeg::Frame frame;
        frame.firstRow = pictures[n].data();
        frame.stride = width * 4;
        frame.time = int64_t(n) * 333333;
        frame.duration = 333333;
        frame.unchanged = n > 0 && pictures[n] == pictures[n - 1];
        if (writer->Write(stream, std::move(frame)) != 0) {
            std::fprintf(stderr, "bench_writer_frames: a write failed\n");
            return 1;
        }
    }
    if (writer->Finish() != 0) {
        std::fprintf(stderr, "bench_writer_frames: the file did not close\n");
        return 1;
    }
    const double cpu = bench::CpuSeconds() - cpu0;
    struct stat st {};
    stat(argv[4], &st);
    std::printf("{\"pictures\": %zu, \"cpu_s\": %.4f, \"cpu_ms_per_picture\": %.3f, \"file_bytes\": %lld}\n",
                pictures.size(), cpu, 1000 * cpu / double(pictures.size() - 1), static_cast<long long>(st.st_size));
    return 0;
}
