// The control commands, the elapsed-time tick, the status line and the
// failure notice.
#pragma once

#include <windows.h>

void OnCommand(HWND hwnd, WORD id);
void OnTimer(WPARAM timerId);
void OnRecordingFailed();

// Ends the recording, paused or not, if one runs: clears the flags and waits
// until the worker has finalised the file and ended.
void EndRecording();
// Stop: ends the recording, if one runs, and shows the idle panel with
// "Saved" (the worker's failure notice, if any, follows it).
void StopRecording();

// Writes the elapsed time and a state word (a text of the active table) into
// the status line.
void UpdateStatusText(const wchar_t* stateText);
