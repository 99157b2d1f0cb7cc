// Looking at and driving another process's windows through the public Win32
// API only, so that the client behaves the same on Windows and under Wine.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct RunningProgram
{
    HANDLE process = NULL;
    DWORD processId = 0;
    HWND mainWindow = NULL;
};

// Starts the program and waits for its visible main window of the class
// "VelbrookClass". On failure the reason has been reported and the program,
// if it started, is still held in `program` for EndProgram.
bool StartProgram(const std::wstring& exePath, RunningProgram* program);
// Waits up to timeoutMs for the process to end; true with its exit code if it did.
bool WaitForExit(const RunningProgram& program, DWORD timeoutMs, DWORD* exitCode);
// Terminates the process if it still runs and closes its handle.
void EndProgram(RunningProgram* program);

std::wstring ClassOf(HWND window);
// The caption as the system keeps it (top-level windows).
std::wstring CaptionOf(HWND window);
// The text as the control itself reports it (WM_GETTEXT): an edit control's
// text is its own, not the system's copy of the caption.
std::wstring TextOf(HWND control);
DWORD StyleOf(HWND window);
DWORD ExStyleOf(HWND window);
int IdOf(HWND window);
// The window's rectangle in the client coordinates of `parent`.
RECT RectInClient(HWND window, HWND parent);

// Direct children from the first created to the last: a new child joins its
// siblings at the bottom of their z-order.
std::vector<HWND> ChildrenInCreationOrder(HWND parent);
// All descendants, depth first.
std::vector<HWND> Descendants(HWND parent);
HWND FindDescendant(HWND parent, const std::function<bool(HWND)>& match);

// The visible dialog-class (#32770) window that `owner` owns, waiting up to
// timeoutMs for it to appear; null if none came.
HWND WaitForOwnedDialog(HWND owner, DWORD timeoutMs);

// Posted, not sent: a click that opens a modal box would otherwise block
// the client until the box closes.
void Click(HWND button);
void PostClose(HWND window);

// Polls `condition` every 50 ms until it holds or timeoutMs has passed.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);
