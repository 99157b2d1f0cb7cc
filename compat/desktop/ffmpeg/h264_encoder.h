// Choice and set-up of the H.264 encoder for the writer's one stream.
#pragma once

extern "C" {
#include <libavutil/rational.h>
}

struct AVBufferRef;
struct AVCodecContext;

namespace compat {
namespace ffmpeg {

// Time stamps and durations arrive in 100-ns units and keep them.
constexpr AVRational kTimeBase{1, 10000000};

struct VideoSettings;

// An opened encoder and, with VAAPI, the device and the frame pool that its
// pictures are uploaded to (null for software). The caller frees all three.
struct H264Encoder {
    AVCodecContext* codec = nullptr;
    AVBufferRef* hwDevice = nullptr;
    AVBufferRef* hwFrames = nullptr;
};

// VAAPI on the first render node that opens, when the settings ask for
// hardware; otherwise, or when none opens, libx264 at a preset that two cores
// keep up with. globalHeader: the container wants the parameter sets apart.
bool OpenH264Encoder(const VideoSettings& settings, bool globalHeader, H264Encoder* encoder);

}  // namespace ffmpeg
}  // namespace compat
