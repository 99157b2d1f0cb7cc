// The time a recording has run unpaused, as the status line counts it: read
// from the clock that leaves the machine's sleep out, as the capture loop's
// grid does, and summed over the unpaused stretches. UI thread only.
#pragma once

#include <windows.h>

// Starts a recording's clock at zero, running.
void StartRecordingClock();
// Stops the clock (Pause, the end of the recording) or runs it again
// (Resume); the time of the stretch just ended is kept.
void RunRecordingClock(bool running);
// Stops the clock, if it runs, at a moment already past (GridNow
// milliseconds): the recording stopped then, and was seen late.
void HaltRecordingClock(ULONGLONG moment);
// The unpaused time so far, in milliseconds.
ULONGLONG RecordedMilliseconds();
