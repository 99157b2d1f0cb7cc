// The control commands, the elapsed-time tick, the status line and the
// failure notice.
#pragma once

#include <windows.h>

void OnCommand(HWND hwnd, WORD id);
void OnTimer(WPARAM timerId);
void OnRecordingFailed();

// Returns the panel to its idle state with the given state word.
void FinishRecordingUi(const wchar_t* stateText);

// Writes the elapsed time and a state word (a text of the active table) into
// the status line.
void UpdateStatusText(const wchar_t* stateText);
