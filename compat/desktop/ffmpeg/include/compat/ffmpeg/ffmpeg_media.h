// The FFmpeg media backend: Media Foundation start-up and the sink writer on
// libavformat and libavcodec. Attribute stores, media types and samples are
// the in-memory objects of compat/core; media buffers recycle their memory.
#pragma once

#include <cstddef>

namespace compat {

// Installs the backend behind MFStartup, MFShutdown, MFCreateSinkWriterFromURL
// and the object factories.
void InstallFFmpegMedia();

// How many blocks of memory the media buffers keep for reuse.
size_t PooledBlocksKept();

}  // namespace compat
