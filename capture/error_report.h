// The one way a failed recording reaches the user: its set-up failed, or the
// file could not be written completely.
#pragma once

#include <windows.h>

// Shows the error box owned by the main window, then posts WM_RECORDING_FAILED.
void ReportRecordingError(const wchar_t* message, HRESULT hresult);
