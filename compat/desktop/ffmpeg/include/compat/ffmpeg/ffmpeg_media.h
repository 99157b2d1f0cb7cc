// The FFmpeg media backend: Media Foundation start-up and the sink writer on
// libavformat and libavcodec. Attribute stores, media types and samples are
// the in-memory objects of compat/core; media buffers recycle their memory.
#pragma once

namespace compat {

// Installs the backend behind MFStartup, MFShutdown, MFCreateSinkWriterFromURL
// and the object factories.
void InstallFFmpegMedia();

}  // namespace compat
