// The sink writer of the FFmpeg media backend.
#pragma once

#include <mfreadwrite.h>

#include <string>

namespace compat {

// Creates the file at a Linux path; file errors come back as the Windows codes.
HRESULT CreateFFmpegSinkWriter(const std::string& path, IMFAttributes* attributes, IMFSinkWriter** sinkWriter);

}  // namespace compat
