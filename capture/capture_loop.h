// The capture loop: desktop frames into timed samples on a 1/30 s grid, until
// g_recording is cleared.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include "capture/duplication_source.h"
#include "capture/frame_staging.h"
#include "capture/sink_writer_setup.h"

// What the writer took of a recording: the samples it accepted and where the
// last of them ends (100-ns units); when the writer had to be made anew and
// that failed, the step that failed; and the code of the last step of taking
// a picture that failed (a frame, its texture, its reading, its sample; a
// time-out is none) since a frame was last staged, else S_OK.
struct WrittenSamples
{
    UINT64 count;
    LONGLONG until;
    StringId restartStep;
    HRESULT captureFailure;
};

// Records the source into the sink's writer as pictures of the planned size
// until g_recording is cleared; a lost source is rebuilt on the way, and a
// writer that refuses its first sample is made anew (RestartSinkWriter).
// Returns S_OK, or the code of the first failed WriteSample (or of the
// restart that failed: then sink.writing is false), which ends the recording
// at once. written starts at zero.
HRESULT RunCaptureLoop(CaptureSource& source, RecordingSink& sink, const PictureSize& pictureSize,
                       WrittenSamples& written);
