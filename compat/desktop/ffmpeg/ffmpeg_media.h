// The FFmpeg media backend: Media Foundation start-up and the sink writer on
// libavformat, libavcodec and libswscale; attribute stores, media types,
// buffers and samples are the in-memory objects of compat/core.
#pragma once

namespace compat {

// Installs the backend behind MFStartup, MFShutdown, MFCreateSinkWriterFromURL
// and the object factories.
void InstallFFmpegMedia();

}  // namespace compat
