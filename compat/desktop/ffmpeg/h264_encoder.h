// The H.264 encoder of the writer's one stream: libx264 itself in software,
// which takes a map of the macroblocks that did not change, or VAAPI through
// libavcodec where a render node works.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <memory>

struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace compat {
namespace ffmpeg {

// Time stamps and durations arrive in 100-ns units and keep them.
constexpr AVRational kTimeBase{1, 10000000};

struct VideoSettings;

// Side of the square blocks that the encoders code a picture in.
constexpr int kMacroblock = 16;

class H264Encoder {
public:
    virtual ~H264Encoder() = default;

    // The picture the caller converts each frame into, kept from one frame
    // to the next: I420 for x264, NV12 for VAAPI.
    AVFrame* Picture() const { return picture_; }
    int Width() const;
    int Height() const;
    // Macroblocks per row and per column: the size of the map Send takes.
    int BlocksWide() const { return (Width() + kMacroblock - 1) / kMacroblock; }
    int BlocksHigh() const { return (Height() + kMacroblock - 1) / kMacroblock; }
    // Whether Send makes use of the map of unchanged macroblocks.
    virtual bool TakesUnchangedBlocks() const = 0;
    // Whether Repeat can code the picture before again for next to nothing.
    virtual bool CodesRepeats() const { return false; }
    // The picture before again at `time`, every macroblock skipped.
    virtual int Repeat(int64_t /*time*/) { return -1; }

    // Encodes Picture() at `time` (100-ns units). `unchanged`: one byte per
    // macroblock, rows of BlocksWide(), nonzero where the picture is the same
    // as in the frame sent before; null when every block may have changed.
    virtual int Send(int64_t time, const uint8_t* unchanged) = 0;
    // No more pictures: what the encoder still holds comes out.
    virtual int Flush() = 0;
    // The next coded picture, time stamps in kTimeBase: 0, AVERROR(EAGAIN)
    // while none is ready, AVERROR_EOF after Flush once all came out.
    virtual int Receive(AVPacket* packet) = 0;
    // The stream's codec, size, colours and parameter sets.
    virtual int FillParameters(AVCodecParameters* parameters) const = 0;

protected:
    AVFrame* picture_ = nullptr;
};

// VAAPI on the first render node that opens, when the settings ask for
// hardware; otherwise, or when none opens, libx264 at a preset that two cores
// keep up with. globalHeader: the container wants the parameter sets apart.
// Null when neither opens.
std::unique_ptr<H264Encoder> OpenH264Encoder(const VideoSettings& settings, bool globalHeader);

}  // namespace ffmpeg
}  // namespace compat
