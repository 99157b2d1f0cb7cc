#include "video_file_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mathematics.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <windows.h>

#include "compat/ffmpeg/bgra_to_yuv.h"
#include "compat/file_handles.h"
#include "compat/text.h"
#include "file_output.h"
#include "h264_encoder.h"

namespace compat {
namespace ffmpeg {
namespace {

// One picture, waiting or being converted, while the thread encodes the one
// before: each is a full-size RGB32 buffer (8 MB at 1920 x 1080) that the
// caller cannot reuse, and the capture loop already keeps its file's time
// line when a slow encode holds it back, by writing the slots it missed.
constexpr size_t kQueueCapacity = 1;

}  // namespace

struct VideoFileWriter::State {
    AVFormatContext* format = nullptr;
    // The file, open through the core's file calls as Media Foundation's
    // sink holds it: others may read it, but neither write, rename nor
    // delete it while it is written (libavformat writes it through a
    // description of its own).
    HANDLE heldFile = INVALID_HANDLE_VALUE;
    Container container = Container::kFromExtension;
    VideoSettings settings;
    AVStream* stream = nullptr;
    std::unique_ptr<H264Encoder> encoder;
    AVPacket* packet = nullptr;
    // Where the caller stands in AddVideoStream, SetInput, Begin, Write...,
    // Finish: the one record of the call order, for this layer and the sink
    // writer on it.
    enum class Stage { kSetup, kInputSet, kWriting, kFinished } stage = Stage::kSetup;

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
    // The encoder's picture holds the conversion of the last frame read.
    bool pictureValid = false;
    // Of each macroblock of the picture, whether it is as in the frame sent
    // before; valid when unchangedKnown.
    std::vector<uint8_t> unchanged;
    bool unchangedKnown = false;
    // The file's time line: the track counts `unitsPerSlot` units a slot, in
    // a timescale of whole slots (30000 at 30 frames a second), so that the
    // file says its frame rate exactly. A slot arrives as Media Foundation's
    // average time per frame, cut to whole 100-ns units (333333 at 30 frames
    // a second); times are scaled by the two, so that slot n is exactly
    // n * unitsPerSlot in the file however long the recording runs.
    int64_t slotLength = 0;
    int64_t unitsPerSlot = 0;
    int timescale = 0;

    int64_t ToUnits(int64_t time) const { return av_rescale_rnd(time, unitsPerSlot, slotLength, AV_ROUND_NEAR_INF); }

    void Fail(int32_t status) {
        int32_t expected = kOk;
        failure.compare_exchange_strong(expected, status);
    }

    ~State() {
        StopThread();
        av_packet_free(&packet);
        encoder.reset();
        if (format) {
            CloseFileOutput(&format->pb);
            avformat_free_context(format);
        }
        ReleaseFile();
    }

    void ReleaseFile() {
        if (heldFile != INVALID_HANDLE_VALUE) CloseHandle(heldFile);
        heldFile = INVALID_HANDLE_VALUE;
    }

    // A file deleted while it was written is lost to the user however well it
    // was finished (Windows refuses the delete; another program on Linux may
    // not ask): the loss is reported. A file renamed or moved meanwhile is
    // whole under its new name.
    bool StillReachable() const {
        struct stat held {};
        if (fstat(FileDescriptor(heldFile), &held) != 0) return true;  // nothing to tell
        return held.st_nlink > 0;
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
                // The same pixels again need no second conversion, and every
                // macroblock is as before.
                if (frame.unchanged && pictureValid) {
                    std::fill(unchanged.begin(), unchanged.end(), 1);
                    unchangedKnown = true;
                    converted = true;
                } else {
                    converted = Convert(frame);
                }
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

    // Into the encoder's picture. With x264 the picture keeps the last
    // frame's conversion, and only the blocks that differ from it are
    // written and coded anew; the first picture is written whole.
    bool Convert(Frame& frame) {
        AVFrame* picture = encoder->Picture();
        int ret = av_frame_make_writable(picture);
        if (ret < 0) {
            Fail(StatusFromAvError(ret));
            return false;
        }
        const int width = encoder->Width(), height = encoder->Height();
        unchangedKnown = false;
        if (picture->format == AV_PIX_FMT_NV12) {
            BgraToNv12(frame.firstRow, frame.stride, width, height, picture->data[0], picture->linesize[0],
                       picture->data[1], picture->linesize[1]);
        } else if (pictureValid && encoder->TakesUnchangedBlocks() &&
                   frame.unchangedBlocks.size() == unchanged.size()) {
            ConvertChangedBlocks(frame.firstRow, frame.stride, width, height, picture->data[0], picture->linesize[0],
                                 picture->data[1], picture->linesize[1], picture->data[2], picture->linesize[2],
                                 frame.unchangedBlocks.data());
            unchanged.swap(frame.unchangedBlocks);
            unchangedKnown = true;
        } else if (pictureValid && encoder->TakesUnchangedBlocks()) {
            UpdateI420(frame.firstRow, frame.stride, width, height, picture->data[0], picture->linesize[0],
                       picture->data[1], picture->linesize[1], picture->data[2], picture->linesize[2],
                       unchanged.data());
            unchangedKnown = true;
        } else {
            BgraToI420(frame.firstRow, frame.stride, width, height, picture->data[0], picture->linesize[0],
                       picture->data[1], picture->linesize[1], picture->data[2], picture->linesize[2]);
        }
        return true;
    }

    // A picture that stood for several slots is coded once and followed by
    // repeats of itself, one a slot, where the encoder codes a repeat for
    // next to nothing: the file keeps one picture a slot, a constant frame
    // rate, and the picture's time. Otherwise it is one sample as long as the
    // slots it stood.
    void Encode(const Frame& frame) {
        int64_t slots = frame.duration > 0 ? (frame.duration + slotLength / 2) / slotLength : 1;
        if (slots < 2 || !encoder->CodesRepeats()) slots = 1;
        for (int64_t n = 0; n < slots; ++n) {
            const int64_t time = frame.time + n * slotLength;
            const int64_t duration = n + 1 < slots ? slotLength : frame.duration - n * slotLength;
            durations.emplace_back(time, duration);
            if (durations.size() > 64) durations.pop_front();
            int ret = n == 0 ? encoder->Send(time, unchangedKnown ? unchanged.data() : nullptr) : encoder->Repeat(time);
            if (ret < 0) return Fail(kFail);
            Drain();
            if (failure.load() != kOk) return;
        }
    }

    void Drain() {
        int ret;
        while ((ret = encoder->Receive(packet)) == 0) {
            for (auto it = durations.begin(); it != durations.end(); ++it) {
                if (it->first == packet->pts) {
                    packet->duration = it->second;
                    durations.erase(it);
                    break;
                }
            }
            packet->pts = ToUnits(packet->pts);
            packet->dts = ToUnits(packet->dts);
            packet->duration = ToUnits(packet->duration);
            av_packet_rescale_ts(packet, AVRational{1, timescale}, stream->time_base);
            packet->stream_index = stream->index;
            bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            ret = av_write_frame(format, packet);
            av_packet_unref(packet);
            if (ret < 0) return Fail(StatusFromAvError(ret));
            // A key frame closed the fragment before it: put that on disk now.
            if (key) avio_flush(format->pb);
            if (format->pb->error < 0) return Fail(StatusFromAvError(format->pb->error));
        }
        if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) Fail(kFail);
    }
};

VideoFileWriter::VideoFileWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}

VideoFileWriter::~VideoFileWriter() {
    // A writer released while writing still closes a playable file.
    if (state_->stage == State::Stage::kWriting) Finish();
}

int32_t VideoFileWriter::Create(const std::string& path, Container container,
                                std::unique_ptr<VideoFileWriter>* writer) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
    const AVOutputFormat* muxer = container == Container::kFromExtension
                                      ? av_guess_format(nullptr, path.c_str(), nullptr)
                                      : av_guess_format("mp4", nullptr, nullptr);
    if (!muxer) return kUnsupportedFile;
    auto state = std::make_unique<State>();
    if (avformat_alloc_output_context2(&state->format, muxer, nullptr, path.c_str()) < 0) return kOutOfMemory;
    state->container = container;
    // The sink writer took the path whole (a long one in the long form): so
    // does this open.
    const std::wstring widePath = L"\\\\?\\" + FromFileSystemPath(path);
    state->heldFile = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state->heldFile == INVALID_HANDLE_VALUE) return static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError()));
    // The muxer writes to the very file that was opened, whatever its name
    // becomes.
    int32_t status = OpenFileOutput(FileDescriptor(state->heldFile), &state->format->pb);
    if (status != kOk) return status;
    writer->reset(new VideoFileWriter(std::move(state)));
    return kOk;
}

int32_t VideoFileWriter::AddVideoStream(const VideoSettings& settings, int* streamIndex) {
    State& s = *state_;
    if (s.stage >= State::Stage::kWriting) return kInvalidRequest;
    if (s.stream) return kInvalidStream;  // one stream per file
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
        settings.bitRate <= 0 || settings.frameRateNum <= 0 || settings.frameRateDen <= 0 ||
        int64_t(1000) * settings.frameRateNum > INT32_MAX)
        return kInvalidMediaType;
    s.stream = avformat_new_stream(s.format, nullptr);
    s.packet = av_packet_alloc();
    if (!s.stream || !s.packet) return kOutOfMemory;
    s.settings = settings;
    // Media Foundation's average time per frame, and a timescale in which
    // a slot is a whole number of units.
    s.slotLength = std::max<int64_t>(1, int64_t(10000000) * settings.frameRateDen / settings.frameRateNum);
    s.unitsPerSlot = int64_t(1000) * settings.frameRateDen;
    s.timescale = 1000 * settings.frameRateNum;
    s.stream->time_base = AVRational{1, s.timescale};
    s.stream->avg_frame_rate = AVRational{settings.frameRateNum, settings.frameRateDen};
    s.stream->sample_aspect_ratio = AVRational{1, 1};
    *streamIndex = s.stream->index;
    return kOk;
}

bool VideoFileWriter::HasStream(int streamIndex) const {
    return state_->stream && streamIndex == state_->stream->index;
}

int32_t VideoFileWriter::SetInput(int streamIndex, int width, int height, int gopSize) {
    State& s = *state_;
    if (!HasStream(streamIndex)) return kInvalidStream;
    if (s.stage >= State::Stage::kWriting) return kInvalidRequest;
    if (width != s.settings.width || height != s.settings.height || gopSize < 0) return kInvalidMediaType;
    // The encoder is chosen for the input, as Windows' sink writer chooses
    // it; an input set again opens it anew.
    s.stage = State::Stage::kSetup;
    s.encoder.reset();
    s.settings.gopSize = gopSize;
    s.encoder = OpenH264Encoder(s.settings, (s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0);
    if (!s.encoder) return kCodecNotFound;
    s.unchanged.assign(size_t(s.encoder->BlocksWide()) * s.encoder->BlocksHigh(), 0);
    if (s.encoder->FillParameters(s.stream->codecpar) < 0) return kOutOfMemory;
    s.stage = State::Stage::kInputSet;
    return kOk;
}

int32_t VideoFileWriter::Begin() {
    State& s = *state_;
    if (s.stage != State::Stage::kInputSet) return kInvalidRequest;
    AVDictionary* options = nullptr;
    if (s.format->oformat->name && std::string(s.format->oformat->name).find("mp4") != std::string::npos) {
        // The movie keeps the track's timescale, so that its duration is
        // the samples' own.
        const std::string timescale = std::to_string(s.timescale);
        av_dict_set(&options, "video_track_timescale", timescale.c_str(), 0);
        av_dict_set(&options, "movie_timescale", timescale.c_str(), 0);
    }
    if (s.container == Container::kFragmentedMpeg4) {
        // A fragment from each key frame to the next, as Windows' fragmented
        // sink fills a fragment with whole coded sequences: a killed process
        // leaves a file that plays up to its last key frame, and how much
        // that loses is the encoder's key-frame spacing. The fragments stay
        // at the end, as Windows' fragmented sink leaves them; the random
        // access trailer would only be in the way of the standard index that
        // the recorder puts after them.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof+skip_trailer", 0);
    }
    int ret = avformat_write_header(s.format, &options);
    av_dict_free(&options);
    if (ret < 0) return StatusFromAvError(ret);
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) return StatusFromAvError(s.format->pb->error);
    s.stage = State::Stage::kWriting;
    s.thread = std::thread([&s] { s.Run(); });
    return kOk;
}

void VideoFileWriter::WaitForSpace() {
    State& s = *state_;
    if (s.stage != State::Stage::kWriting) return;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.space.wait(lock, [&] { return s.queue.size() + (s.converting ? 1 : 0) < kQueueCapacity; });
}

int32_t VideoFileWriter::Write(int streamIndex, Frame frame) {
    State& s = *state_;
    int32_t status = kOk;
    if (!HasStream(streamIndex)) {
        status = kInvalidStream;
    } else if (s.stage != State::Stage::kWriting) {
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
    if (s.stage != State::Stage::kWriting) return kInvalidRequest;
    s.stage = State::Stage::kFinished;
    s.StopThread();
    if (s.failure.load() == kOk) {
        int ret = s.encoder->Flush();
        if (ret < 0)
            s.Fail(kFail);
        else
            s.Drain();
    }
    int ret = av_write_trailer(s.format);
    if (ret < 0) s.Fail(StatusFromAvError(ret));
    avio_flush(s.format->pb);
    if (s.format->pb->error < 0) s.Fail(StatusFromAvError(s.format->pb->error));
    int32_t closed = CloseFileOutput(&s.format->pb);
    if (closed != kOk) s.Fail(closed);
    if (!s.StillReachable()) s.Fail(kFileNotFound);
    HANDLE held = s.heldFile;
    s.heldFile = INVALID_HANDLE_VALUE;
    if (!CloseHandle(held)) s.Fail(static_cast<int32_t>(HRESULT_FROM_WIN32(GetLastError())));
    return s.failure.load();
}

}  // namespace ffmpeg
}  // namespace compat
