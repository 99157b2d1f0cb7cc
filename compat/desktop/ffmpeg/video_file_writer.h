// The FFmpeg side of the sink writer, free of COM: one H.264 video stream into
// a file whose container is asked for or follows the path's extension. Frames
// are converted and encoded on a thread of the writer's own behind a short
// bounded queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "av_status.h"

namespace compat {
namespace ffmpeg {

// The container of the file, as Windows' sink writer chooses it: from the
// path's extension, the MPEG-4 file sink (its index written only when the file
// is finished: a file cut short has none), or the fragmented MPEG-4 sink
// (a fragment from each key frame to the next, so that a fragment holds whole
// coded sequences, left as fragments when the file is finished).
enum class Container { kFromExtension, kMpeg4, kFragmentedMpeg4 };

struct VideoSettings {
    int width = 0;
    int height = 0;
    int64_t bitRate = 0;
    int frameRateNum = 30;
    int frameRateDen = 1;
    bool hardware = false;    // try VAAPI first
    bool lowLatency = false;  // no B-frames, zero-latency tuning
    // Pictures from one key frame to the next, as SetInput was given it; 0:
    // the encoder's own choice, one key frame at the start.
    int gopSize = 0;
};

// One picture to encode: 32-bit B, G, R, X pixels, rows `stride` bytes apart
// from `firstRow` (negative for rows that come bottom first), times in
// 100-ns units. `done` runs once the writer has read the pixels. A frame
// `unchanged` since the one before (the same pixels again, as a still screen
// gives) is encoded from the earlier conversion, every macroblock marked as
// unchanged; other frames are compared with the last conversion block by
// block, and only the blocks that changed are converted and coded anew.
// `unchangedBlocks`, when not empty, already tells which blocks are as in the
// frame written before (one byte per 16 x 16 block, rows of (width + 15) /
// 16, nonzero where unchanged): only the others are converted.
struct Frame {
    const uint8_t* firstRow = nullptr;
    std::vector<uint8_t> unchangedBlocks;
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
    static int32_t Create(const std::string& path, Container container, std::unique_ptr<VideoFileWriter>* writer);

    // The H.264 stream of these settings; the writer has one stream.
    int32_t AddVideoStream(const VideoSettings& settings, int* streamIndex);
    // Whether AddVideoStream gave this stream.
    bool HasStream(int streamIndex) const;
    // The frames fed to the stream: 32-bit pixels of the stream's size. Opens
    // the encoder, with a key frame every gopSize pictures (0: the encoder's
    // own choice); kCodecNotFound when none opens.
    int32_t SetInput(int streamIndex, int width, int height, int gopSize);
    // Writes the header and starts the encoding thread.
    int32_t Begin();
    // Waits until a frame can be queued without waiting, which also means
    // that the writer holds none of the caller's pixels.
    void WaitForSpace();
    // Queues a frame; waits only while the queue is full. Fails once any
    // earlier write has failed (the frame's `done` still runs).
    int32_t Write(int streamIndex, Frame frame);
    // Drains the queue, flushes the encoder, writes what the container
    // writes at its end (the MPEG-4 index; nothing for fragments) and closes
    // the file. Fails when any write failed.
    int32_t Finish();

private:
    struct State;
    explicit VideoFileWriter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ffmpeg
}  // namespace compat
