// The sink writer of a recording: the MP4 file on the output path, its H.264
// stream and the RGB32 pictures that the capture loop feeds.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <string>

#include "app/ui_strings.h"

// Creates the writer on the path, adds the H.264 stream of width x height,
// sets the RGB32 input and begins writing: in a fragmented MP4 (*fragmented
// true), else, when any step of that fails, in the default MPEG-4 container.
// On failure, failedStep receives the text of the step that failed in the
// default container, the result is its code, and the writer made so far, if
// any, is still in *sinkWriter for the caller to release.
HRESULT OpenSinkWriter(const std::wstring& outputPath, UINT width, UINT height, IMFSinkWriter** sinkWriter,
                       DWORD* streamIndex, StringId* failedStep, bool* fragmented);
