// The FFmpeg side of the sink writer, free of COM: one H.264 video stream into
// a file whose container follows the path's extension. Frames are converted
// and encoded on a thread of the writer's own behind a short bounded queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace compat {
namespace ffmpeg {

// Status codes of this layer, equal to the Windows codes that they become.
enum : int32_t {
    kOk = 0,
    kFail = static_cast<int32_t>(0x80004005),               // E_FAIL
    kAccessDenied = static_cast<int32_t>(0x80070005),       // E_ACCESSDENIED
    kPathNotFound = static_cast<int32_t>(0x80070003),       // ERROR_PATH_NOT_FOUND
    kFileNotFound = static_cast<int32_t>(0x80070002),       // ERROR_FILE_NOT_FOUND
    kDiskFull = static_cast<int32_t>(0x80070070),           // ERROR_DISK_FULL
    kNameTooLong = static_cast<int32_t>(0x800700CE),        // ERROR_FILENAME_EXCED_RANGE
    kFileTooLarge = static_cast<int32_t>(0x800700DF),       // ERROR_FILE_TOO_LARGE
    kWriteFault = static_cast<int32_t>(0x8007001D),         // ERROR_WRITE_FAULT
    kOutOfMemory = static_cast<int32_t>(0x8007000E),        // E_OUTOFMEMORY
    kInvalidArg = static_cast<int32_t>(0x80070057),         // E_INVALIDARG
    kInvalidRequest = static_cast<int32_t>(0xC00D36B2),     // MF_E_INVALIDREQUEST
    kInvalidStream = static_cast<int32_t>(0xC00D36B3),      // MF_E_INVALIDSTREAMNUMBER
    kInvalidMediaType = static_cast<int32_t>(0xC00D36B4),   // MF_E_INVALIDMEDIATYPE
    kUnsupportedFile = static_cast<int32_t>(0xC00D36C4),    // MF_E_UNSUPPORTED_BYTESTREAM_TYPE
    kCodecNotFound = static_cast<int32_t>(0xC00D5212),      // MF_E_TOPO_CODEC_NOT_FOUND
};

// A system error number as the Windows code of the same meaning.
int32_t StatusFromErrno(int error);
// An FFmpeg error (AVERROR(...)) as a Windows code.
int32_t StatusFromAvError(int error);

struct VideoSettings {
    int width = 0;
    int height = 0;
    int64_t bitRate = 0;
    int frameRateNum = 30;
    int frameRateDen = 1;
    bool hardware = false;    // try VAAPI first
    bool lowLatency = false;  // no B-frames, zero-latency tuning
};

// One picture to encode: 32-bit B, G, R, X pixels, rows `stride` bytes apart
// from `firstRow` (negative for rows that come bottom first), times in
// 100-ns units. `done` runs once the writer has read the pixels. A frame
// `unchanged` since the one before (the same pixels again, as a still screen
// gives) is encoded from the earlier conversion and coded as a copy of it.
struct Frame {
    const uint8_t* firstRow = nullptr;
    int stride = 0;
    int64_t time = 0;
    int64_t duration = 0;
    bool unchanged = false;
    std::function<void()> done;
};

class VideoFileWriter {
public:
    ~VideoFileWriter();
    VideoFileWriter(const VideoFileWriter&) = delete;
    VideoFileWriter& operator=(const VideoFileWriter&) = delete;

    // Creates (or truncates) the file at a Linux path.
    static int32_t Create(const std::string& path, std::unique_ptr<VideoFileWriter>* writer);

    // Opens the H.264 encoder for these settings; the writer has one stream.
    int32_t AddVideoStream(const VideoSettings& settings, int* streamIndex);
    // The frames fed to the stream: 32-bit pixels of the stream's size.
    int32_t SetInput(int streamIndex, int width, int height);
    // Writes the header and starts the encoding thread.
    int32_t Begin();
    // Waits until a frame can be queued without waiting, which also means
    // that the writer holds none of the caller's pixels.
    void WaitForSpace();
    // Queues a frame; waits only while the queue is full. Fails once any
    // earlier write has failed (the frame's `done` still runs).
    int32_t Write(int streamIndex, Frame frame);
    // Drains the queue, flushes the encoder, closes the file. Fails when any
    // write failed.
    int32_t Finish();

    const char* EncoderName() const;

private:
    struct State;
    explicit VideoFileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ffmpeg
}  // namespace compat
