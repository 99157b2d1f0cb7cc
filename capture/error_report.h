// The one way a failed recording reaches the user: its set-up failed, or the
// file could not be written completely.
#pragma once

#include <windows.h>

// Shows the error box owned by the main window: the message, then the code
// on a line of its own ("Error Code: 0x%08X").
void ShowErrorBox(const wchar_t* caption, const wchar_t* message, HRESULT hresult);

// Shows the error box owned by the main window, then posts WM_RECORDING_FAILED.
// The caption is set-up's (ErrorCaption: nothing was recorded) or that of a
// recording whose file holds pictures (RecordingErrorCaption).
void ReportRecordingError(const wchar_t* caption, const wchar_t* message, HRESULT hresult);
