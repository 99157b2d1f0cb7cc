// The capture loop: desktop frames into timed samples on a 1/30 s grid, until
// g_recording is cleared.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include "capture/duplication_source.h"
#include "capture/frame_staging.h"

// Records the source into the writer as pictures of the planned size until
// g_recording is cleared; a lost source is rebuilt on the way. Returns S_OK,
// or the code of the first failed WriteSample, which ends the recording at
// once. samplesWritten counts the samples that the writer accepted.
HRESULT RunCaptureLoop(CaptureSource& source, IMFSinkWriter* sinkWriter, DWORD streamIndex,
                       const PictureSize& pictureSize, UINT64& samplesWritten);
