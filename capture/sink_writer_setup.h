// The sink writer of a recording: the MP4 file on the output path, its H.264
// stream and the RGB32 pictures that the capture loop feeds.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <string>

#include "app/ui_strings.h"

// The writer of a recording's file, and the way it was opened.
struct RecordingSink
{
    std::wstring path;
    UINT width;
    UINT height;
    IMFSinkWriter* writer;
    DWORD streamIndex;
    bool fragmented;  // the fragmented MPEG-4 container, else the default one
    bool hardware;    // hardware encoders allowed
    bool writing;     // BeginWriting succeeded on this writer
};

// Creates the writer on sink.path, adds the H.264 stream of width x height,
// sets the RGB32 input and begins writing: in a fragmented MP4 with hardware
// encoders allowed; where BeginWriting fails, without them; where that or
// any other step fails, in the default MPEG-4 container (without them where
// they would not start). Each way makes the same file anew. On failure,
// failedStep receives the text of the step that failed in the last way, the
// result is its code, and the writer made so far, if any, is still in
// sink.writer for the caller to release.
HRESULT OpenSinkWriter(RecordingSink& sink, StringId* failedStep);

// After the writer's first sample was refused (Microsoft documents that an
// encoder may take its resources only at its first input): the writer is
// released and the same file made anew in the next way, as OpenSinkWriter
// goes on after a failed BeginWriting. S_FALSE, with the writer as it was,
// when no way is left; else as OpenSinkWriter.
HRESULT RestartSinkWriter(RecordingSink& sink, StringId* failedStep);
