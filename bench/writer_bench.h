// What the writer's benchmarks share: the process's CPU time, and the writer
// opened as the sink writer opens it for a recording (8 Mbit/s, zero latency,
// a key frame every 60 pictures).
#pragma once

#include <sys/resource.h>

#include <memory>
#include <string>

#include "video_file_writer.h"

namespace bench {

// User and system CPU seconds of the process so far.
inline double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// The writer of `path`, begun, with its one stream; false when any step fails.
inline bool OpenWriter(const std::string& path, compat::ffmpeg::Container container, int width, int height,
                       std::unique_ptr<compat::ffmpeg::VideoFileWriter>* writer, int* stream) {
    compat::ffmpeg::VideoSettings settings;
    settings.width = width;
    settings.height = height;
    settings.bitRate = 8000000;
    settings.lowLatency = true;
    return compat::ffmpeg::VideoFileWriter::Create(path, container, writer) == 0 &&
           (*writer)->AddVideoStream(settings, stream) == 0 && (*writer)->SetInput(*stream, width, height, 60) == 0 &&
           (*writer)->Begin() == 0;
}

}  // namespace bench
