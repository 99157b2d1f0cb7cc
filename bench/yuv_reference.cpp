// The picture that velbrook's writer hands its encoder for a screen: RGB24
// pictures (rows top first, as bench_screen_clock --render draws them) read
// from standard input, each converted by the writer's own conversion
// (BgraToI420: BT.709, limited range) and written to standard output as I420
// (the luma plane, then Cb and Cr). One picture out for each picture in,
// until the input ends.
//
// Usage: bench_yuv_reference WIDTH HEIGHT < PICTURES.rgb > PICTURES.yuv
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "compat/ffmpeg/bgra_to_yuv.h"

namespace {

// Bytes read, `size` unless the input ends first.
size_t ReadAll(uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        size_t n = std::fread(data + done, 1, size - done, stdin);
        if (n == 0) break;
        done += n;
    }
    return done;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_yuv_reference WIDTH HEIGHT < PICTURES.rgb > PICTURES.yuv\n");
        return 2;
    }
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "bench_yuv_reference: width and height must be even, from 2 to 16384\n");
        return 2;
    }
    const size_t pixels = static_cast<size_t>(width) * height;
    std::vector<uint8_t> rgb(pixels * 3), bgra(pixels * 4), yuv(pixels + pixels / 2);
    uint8_t* luma = yuv.data();
    uint8_t* cb = luma + pixels;
    uint8_t* cr = cb + pixels / 4;
    for (;;) {
        const size_t got = ReadAll(rgb.data(), rgb.size());
        if (got == 0 && !std::ferror(stdin)) return 0;
        if (got != rgb.size()) break;
        // X's 32-bit pixels as the writer receives them: B, G, R, X.
        for (size_t i = 0; i < pixels; ++i) {
            bgra[4 * i] = rgb[3 * i + 2];
            bgra[4 * i + 1] = rgb[3 * i + 1];
            bgra[4 * i + 2] = rgb[3 * i];
            bgra[4 * i + 3] = 0xff;
        }
        compat::ffmpeg::BgraToI420(bgra.data(), width * 4, width, height, luma, width, cb, width / 2, cr, width / 2);
        if (std::fwrite(yuv.data(), 1, yuv.size(), stdout) != yuv.size() || std::fflush(stdout) != 0) {
            std::perror("bench_yuv_reference: writing");
            return 1;
        }
    }
    std::fprintf(stderr, "bench_yuv_reference: the input %s inside a picture\n",
                 std::ferror(stdin) ? "failed" : "ended");
    return 1;
}
