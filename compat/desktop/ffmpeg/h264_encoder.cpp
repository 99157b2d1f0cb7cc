#include "h264_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "video_file_writer.h"

namespace compat {
namespace ffmpeg {
namespace {

// x264's speed for a frame size, so that two cores encode 30 pictures a
// second beside the capture: veryfast up to 1920 x 1080, faster presets for
// larger pictures, whose cost grows with their pixel count. ultrafast turns
// adaptive quantisation off; it stays on, since coding an unchanged picture
// as a copy rests on it, and it costs little.
struct SoftwarePreset {
    int64_t maxPixels;
    const char* preset;
    const char* params;
};
constexpr SoftwarePreset kSoftwarePresets[] = {
    {1920 * 1080, "veryfast", nullptr},
    {2 * 1920 * 1080, "superfast", nullptr},
    {INT64_MAX, "ultrafast", "aq-mode=1"},
};

const SoftwarePreset& PresetFor(int width, int height) {
    int64_t pixels = int64_t(width) * height;
    for (const SoftwarePreset& p : kSoftwarePresets)
        if (pixels <= p.maxPixels) return p;
    return kSoftwarePresets[std::size(kSoftwarePresets) - 1];
}

// Fills the encoder settings common to both encoders.
void Configure(AVCodecContext* c, const VideoSettings& s, bool globalHeader) {
    c->width = s.width;
    c->height = s.height;
    c->time_base = kTimeBase;
    c->framerate = AVRational{s.frameRateNum, s.frameRateDen};
    c->bit_rate = s.bitRate;
    c->profile = FF_PROFILE_H264_MAIN;
    // A key frame at least every 2 s.
    c->gop_size = std::max(1, 2 * s.frameRateNum / std::max(1, s.frameRateDen));
    if (s.lowLatency) c->max_b_frames = 0;
    c->sample_aspect_ratio = AVRational{1, 1};
    c->field_order = AV_FIELD_PROGRESSIVE;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
}

bool OpenVaapi(const VideoSettings& s, bool globalHeader, H264Encoder* out) {
    const AVCodec* encoder = avcodec_find_encoder_by_name("h264_vaapi");
    if (!encoder) return false;
    for (int node = 128; node < 136; ++node) {
        std::string path = "/dev/dri/renderD" + std::to_string(node);
        if (access(path.c_str(), R_OK | W_OK) != 0) continue;
        AVBufferRef* device = nullptr;
        if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, path.c_str(), nullptr, 0) < 0) continue;
        AVBufferRef* frames = av_hwframe_ctx_alloc(device);
        AVCodecContext* c = avcodec_alloc_context3(encoder);
        bool opened = false;
        if (frames && c) {
            auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
            fc->format = AV_PIX_FMT_VAAPI;
            fc->sw_format = AV_PIX_FMT_NV12;
            fc->width = s.width;
            fc->height = s.height;
            fc->initial_pool_size = 8;
            if (av_hwframe_ctx_init(frames) >= 0) {
                Configure(c, s, globalHeader);
                c->pix_fmt = AV_PIX_FMT_VAAPI;
                c->hw_frames_ctx = av_buffer_ref(frames);
                opened = avcodec_open2(c, encoder, nullptr) >= 0;
            }
        }
        if (opened) {
            *out = H264Encoder{c, device, frames};
            return true;
        }
        avcodec_free_context(&c);
        av_buffer_unref(&frames);
        av_buffer_unref(&device);
    }
    return false;
}

bool OpenSoftware(const VideoSettings& s, bool globalHeader, H264Encoder* out) {
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) return false;
    AVCodecContext* c = avcodec_alloc_context3(encoder);
    if (!c) return false;
    Configure(c, s, globalHeader);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    AVDictionary* options = nullptr;
    const SoftwarePreset& preset = PresetFor(s.width, s.height);
    av_dict_set(&options, "preset", preset.preset, 0);
    if (preset.params) av_dict_set(&options, "x264-params", preset.params, 0);
    av_dict_set(&options, "profile", "main", 0);
    if (s.lowLatency) av_dict_set(&options, "tune", "zerolatency", 0);
    int ret = avcodec_open2(c, encoder, &options);
    av_dict_free(&options);
    if (ret < 0) {
        avcodec_free_context(&c);
        return false;
    }
    *out = H264Encoder{c, nullptr, nullptr};
    return true;
}

}  // namespace

bool OpenH264Encoder(const VideoSettings& settings, bool globalHeader, H264Encoder* encoder) {
    return (settings.hardware && OpenVaapi(settings, globalHeader, encoder)) ||
           OpenSoftware(settings, globalHeader, encoder);
}

}  // namespace ffmpeg
}  // namespace compat
