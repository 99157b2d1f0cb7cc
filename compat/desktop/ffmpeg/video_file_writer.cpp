#include "video_file_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "bgra_to_yuv.h"

namespace compat {
namespace ffmpeg {
namespace {

// Time stamps and durations arrive in 100-ns units and keep them.
constexpr AVRational kTimeBase{1, 10000000};
// One picture, waiting or being converted, while the thread encodes the one
// before: each is a full-size RGB32 buffer (8 MB at 1920 x 1080) that the
// caller cannot reuse, and the capture loop already keeps its file's time
// line when a slow encode holds it back, by writing the slots it missed.
constexpr size_t kQueueCapacity = 1;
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

}  // namespace

int32_t StatusFromErrno(int error) {
    switch (error) {
    case 0: return kOk;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return kAccessDenied;
    case ENOENT:
    case ENOTDIR: return kPathNotFound;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case EFBIG: return kFileTooLarge;
    case ENAMETOOLONG: return kNameTooLong;
    case ENOMEM: return kOutOfMemory;
    case EIO: return kWriteFault;
    default: return kFail;
    }
}

int32_t StatusFromAvError(int error) {
    if (error >= 0) return kOk;
    if (error == AVERROR(ENOMEM)) return kOutOfMemory;
    if (error == AVERROR(EINVAL)) return kInvalidArg;
    if (error > -4096) return StatusFromErrno(-error);  // AVERROR(errno) is -errno
    return kFail;
}

struct VideoFileWriter::State {
    AVFormatContext* format = nullptr;
    std::string path;
    int heldFile = -1;  // the file as it was opened, to tell at the end whether the path still names it
    AVStream* stream = nullptr;
    AVCodecContext* codec = nullptr;
    const char* encoderName = "";
    AVBufferRef* hwDevice = nullptr;
    AVBufferRef* hwFrames = nullptr;
    AVFrame* picture = nullptr;    // converted picture in system memory
    AVFrame* hwPicture = nullptr;  // its upload, with VAAPI
    AVPacket* packet = nullptr;
    bool inputSet = false;
    bool begun = false;
    bool finished = false;

    std::thread thread;
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable space;
    std::deque<Frame> queue;
    bool converting = false;  // a picture taken from the queue is still being read
    bool stopping = false;
    std::atomic<int32_t> failure{kOk};
    // Durations of the frames inside the encoder, by time stamp.
    std::deque<std::pair<int64_t, int64_t>> durations;
    // picture holds the conversion of the last frame read.
    bool pictureValid = false;
    // Unchanged frames in a row so far, and where the encoder stands: frames
    // sent, packets out, frames since its last key frame.
    int unchangedRun = 0;
    int64_t framesSent = 0;
    int64_t packetsOut = 0;
    int64_t sinceKey = 0;

    void Fail(int32_t status) {
        int32_t expected = kOk;
        failure.compare_exchange_strong(expected, status);
    }

    ~State() {
        StopThread();
        av_frame_free(&picture);
        av_frame_free(&hwPicture);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        av_buffer_unref(&hwFrames);
        av_buffer_unref(&hwDevice);
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
        }
        if (heldFile >= 0) close(heldFile);
    }

    // A file deleted while it was written, or whose path now names another
    // file, is lost to the user however well it was finished: Windows keeps
    // an open file's folder from being removed; here the loss is reported.
    bool StillReachable() const {
        struct stat held {};
        struct stat named {};
        if (heldFile < 0 || fstat(heldFile, &held) != 0) return true;  // nothing to compare with
        if (held.st_nlink == 0) return false;
        return stat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
    }

    void StopThread() {
        if (!thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        ready.notify_all();
        thread.join();
    }

    void Run() {
        for (;;) {
            Frame frame;
            {
                std::unique_lock<std::mutex> lock(mutex);
                ready.wait(lock, [&] { return !queue.empty() || stopping; });
                if (queue.empty()) return;
                frame = std::move(queue.front());
                queue.pop_front();
                converting = true;
            }
            bool converted = false;
            if (failure.load() == kOk) {
                // The same pixels again need no second conversion.
                converted = (frame.unchanged && pictureValid) || Convert(frame);
                pictureValid = converted;
            }
            // The encoder works on the converted copy: the picture's buffer
            // goes back to its owner before the encode.
            if (frame.done) frame.done();
            {
                std::lock_guard<std::mutex> lock(mutex);
                converting = false;
            }
            space.notify_one();
            if (converted) Encode(frame);
        }
    }

    bool Convert(const Frame& frame) {
        int ret = av_frame_make_writable(picture);
        if (ret < 0) {
            Fail(StatusFromAvError(ret));
            return false;
        }
        if (picture->format == AV_PIX_FMT_NV12) {
            BgraToNv12(frame.firstRow, frame.stride, codec->width, codec->height, picture->data[0],
                       picture->linesize[0], picture->data[1], picture->linesize[1]);
        } else {
            BgraToI420(frame.firstRow, frame.stride, codec->width, codec->height, picture->data[0],
                       picture->linesize[0], picture->data[1], picture->linesize[1], picture->data[2],
                       picture->linesize[2]);
        }
        return true;
    }

    // An unchanged picture costs the encoder nearly nothing when every
    // macroblock is coded as a copy of the reference: the largest quantiser
    // offset turns the residual to nothing, and x264 then skips each
    // macroblock before any motion search. The first repeat still goes out
    // normally, so that a picture gets one pass of refinement after a change;
    // key frames are never touched, so the picture each of them restarts
    // from is coded at the rate control's own quality.
    bool CodeAsCopy(const Frame& frame) {
        unchangedRun = frame.unchanged ? unchangedRun + 1 : 0;
        if (hwFrames || unchangedRun < 2) return false;
        // Only while every frame sent has come out (no look-ahead, no frame
        // threads), so that the next key frame is known: x264 places one
        // every gop_size frames, and a scene cut never falls on a repeat.
        return framesSent == packetsOut && sinceKey + 2 < codec->gop_size;
    }

    void Encode(const Frame& frame) {
        int ret = 0;
        av_frame_remove_side_data(picture, AV_FRAME_DATA_REGIONS_OF_INTEREST);
        if (CodeAsCopy(frame)) {
            AVFrameSideData* data =
                av_frame_new_side_data(picture, AV_FRAME_DATA_REGIONS_OF_INTEREST, sizeof(AVRegionOfInterest));
            if (data) {
                auto* region = reinterpret_cast<AVRegionOfInterest*>(data->data);
                region->self_size = sizeof(AVRegionOfInterest);
                region->top = 0;
                region->bottom = codec->height;
                region->left = 0;
                region->right = codec->width;
                region->qoffset = AVRational{1, 1};
            }
        }
        picture->pts = frame.time;
        AVFrame* input = picture;
        if (hwFrames) {
            av_frame_unref(hwPicture);
            ret = av_hwframe_get_buffer(hwFrames, hwPicture, 0);
            if (ret >= 0) ret = av_hwframe_transfer_data(hwPicture, picture, 0);
            if (ret < 0) return Fail(StatusFromAvError(ret));
            hwPicture->pts = frame.time;
            input = hwPicture;
        }
        durations.emplace_back(frame.time, frame.duration);
        if (durations.size() > 64) durations.pop_front();
        ret = avcodec_send_frame(codec, input);
        if (ret < 0) return Fail(kFail);
        ++framesSent;
        Drain();
    }

    void Drain() {
        int ret;
        while ((ret = avcodec_receive_packet(codec, packet)) == 0) {
            for (auto it = durations.begin(); it != durations.end(); ++it) {
                if (it->first == packet->pts) {
                    packet->duration = it->second;
                    durations.erase(it);
                    break;
                }
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            ++packetsOut;
            sinceKey = key ? 0 : sinceKey + 1;
            ret = av_write_frame(format, packet);
            av_packet_unref(packet);
            if (ret < 0) return Fail(StatusFromAvError(ret));
            // A key frame closed the fragment before it: put that on disk now.
            if (key) avio_flush(format->pb);
            if (format->pb->error < 0) return Fail(StatusFromAvError(format->pb->error));
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) Fail(kFail);
    }

    // Fills the encoder settings common to both encoders.
    void Configure(AVCodecContext* c, const VideoSettings& s) {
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
        if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    bool OpenVaapi(const VideoSettings& s) {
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
                    Configure(c, s);
                    c->pix_fmt = AV_PIX_FMT_VAAPI;
                    c->hw_frames_ctx = av_buffer_ref(frames);
                    opened = avcodec_open2(c, encoder, nullptr) >= 0;
                }
            }
            if (opened) {
                codec = c;
                hwDevice = device;
                hwFrames = frames;
                encoderName = "h264_vaapi";
                return true;
            }
            avcodec_free_context(&c);
            av_buffer_unref(&frames);
            av_buffer_unref(&device);
        }
        return false;
    }

    bool OpenSoftware(const VideoSettings& s) {
        const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder) return false;
        AVCodecContext* c = avcodec_alloc_context3(encoder);
        if (!c) return false;
        Configure(c, s);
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
        codec = c;
        encoderName = "libx264";
        return true;
    }
};

VideoFileWriter::VideoFileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

VideoFileWriter::~VideoFileWriter() {
    // A writer released while writing still closes a playable file.
    if (state_->begun && !state_->finished) Finish();
}

int32_t VideoFileWriter::Create(const std::string& path, std::unique_ptr<VideoFileWriter>* writer) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!container) return kUnsupportedFile;
    auto state = std::make_unique<State>();
    if (avformat_alloc_output_context2(&state->format, container, nullptr, path.c_str()) < 0) return kOutOfMemory;
    // "file:" keeps a name with a colon from choosing another protocol.
    int ret = avio_open2(&state->format->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
    if (ret < 0) return StatusFromAvError(ret);
    state->path = path;
    state->heldFile = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writer->reset(new VideoFileWriter(std::move(state)));
    return kOk;
}

int32_t VideoFileWriter::AddVideoStream(const VideoSettings& settings, int* streamIndex) {
    State& s = *state_;
    if (s.begun) return kInvalidRequest;
    if (s.stream) return kInvalidStream;  // one stream per file
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
        settings.bitRate <= 0 || settings.frameRateNum <= 0 || settings.frameRateDen <= 0)
        return kInvalidMediaType;
    bool opened = (settings.hardware && s.OpenVaapi(settings)) || s.OpenSoftware(settings);
    if (!opened) return kCodecNotFound;
    s.stream = avformat_new_stream(s.format, nullptr);
    s.packet = av_packet_alloc();
    s.picture = av_frame_alloc();
    if (!s.stream || !s.packet || !s.picture) return kOutOfMemory;
    avcodec_parameters_from_context(s.stream->codecpar, s.codec);
    s.stream->time_base = kTimeBase;
    s.stream->avg_frame_rate = s.codec->framerate;
    s.stream->sample_aspect_ratio = s.codec->sample_aspect_ratio;
    s.picture->format = s.hwFrames ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    s.picture->width = settings.width;
    s.picture->height = settings.height;
    s.picture->color_primaries = AVCOL_PRI_BT709;
    s.picture->color_trc = AVCOL_TRC_BT709;
    s.picture->colorspace = AVCOL_SPC_BT709;
    s.picture->color_range = AVCOL_RANGE_MPEG;
    if (av_frame_get_buffer(s.picture, 0) < 0) return kOutOfMemory;
    if (s.hwFrames && !(s.hwPicture = av_frame_alloc())) return kOutOfMemory;
    *streamIndex = s.stream->index;
    return kOk;
}

int32_t VideoFileWriter::SetInput(int streamIndex, int width, int height) {
    State& s = *state_;
    if (!s.stream || streamIndex != s.stream->index) return kInvalidStream;
    if (s.begun) return kInvalidRequest;
    if (width != s.codec->width || height != s.codec->height) return kInvalidMediaType;
    s.inputSet = true;
    return kOk;
}

int32_t VideoFileWriter::Begin() {
    State& s = *state_;
    if (s.begun || !s.inputSet) return kInvalidRequest;
    AVDictionary* options = nullptr;
    if (s.format->oformat->name && std::string(s.format->oformat->name).find("mp4") != std::string::npos) {
        // A fragment per key frame: a killed process leaves a playable file.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        av_dict_set(&options, "video_track_timescale", "10000000", 0);
    }
    int ret = avformat_write_header(s.format, &options);
    av_dict_free(&options);
    if (ret < 0) return StatusFromAvError(ret);
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) return StatusFromAvError(s.format->pb->error);
    s.begun = true;
    s.thread = std::thread([&s] { s.Run(); });
    return kOk;
}

void VideoFileWriter::WaitForSpace() {
    State& s = *state_;
    if (!s.begun || s.finished) return;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.space.wait(lock, [&] { return s.queue.size() + (s.converting ? 1 : 0) < kQueueCapacity; });
}

int32_t VideoFileWriter::Write(int streamIndex, Frame frame) {
    State& s = *state_;
    int32_t status = kOk;
    if (!s.stream || streamIndex != s.stream->index) {
        status = kInvalidStream;
    } else if (!s.begun || s.finished) {
        status = kInvalidRequest;
    } else if ((status = s.failure.load()) == kOk) {
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            s.space.wait(lock, [&] { return s.queue.size() + (s.converting ? 1 : 0) < kQueueCapacity; });
            s.queue.push_back(std::move(frame));
        }
        s.ready.notify_one();
        return kOk;
    }
    if (frame.done) frame.done();
    return status;
}

int32_t VideoFileWriter::Finish() {
    State& s = *state_;
    if (!s.begun || s.finished) return kInvalidRequest;
    s.finished = true;
    s.StopThread();
    if (s.failure.load() == kOk) {
        int ret = avcodec_send_frame(s.codec, nullptr);
        if (ret < 0) s.Fail(kFail);
        else s.Drain();
    }
    int ret = av_write_trailer(s.format);
    if (ret < 0) s.Fail(StatusFromAvError(ret));
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) s.Fail(StatusFromAvError(s.format->pb->error));
    ret = avio_closep(&s.format->pb);
    if (ret < 0) s.Fail(StatusFromAvError(ret));
    if (!s.StillReachable()) s.Fail(kFileNotFound);
    return s.failure.load();
}

const char* VideoFileWriter::EncoderName() const { return state_->encoderName; }

}  // namespace ffmpeg
}  // namespace compat
