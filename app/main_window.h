// The main window: its procedure and the status line.
#pragma once

#include <windows.h>

LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Writes the elapsed time and a state word (a text of the active table) into
// the status line.
void UpdateStatusText(const wchar_t* stateText);
