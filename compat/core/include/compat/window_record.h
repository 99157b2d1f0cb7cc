// Read access to window records for the presenter and the tests, and the
// non-client metrics that decide where a window's client area lies.
#pragma once

#include <windows.h>

#include <string>

namespace compat {

// Non-client metrics at 96 DPI, in pixels: those of the classic Windows look,
// which Windows gives a program built for its older subsystem versions.
constexpr int kFixedFrameWidth = 3;   // WS_CAPTION or WS_DLGFRAME without WS_THICKFRAME
constexpr int kSizingFrameWidth = 4;  // WS_THICKFRAME
constexpr int kBorderWidth = 1;       // WS_BORDER alone (e.g. a bordered EDIT)
constexpr int kCaptionHeight = 23;    // WS_CAPTION

// The system DPI (96 by default), which the desktop backend takes from the
// display at start, before any window exists, as Windows fixes it for a
// session. The frame and the caption grow with it (ScaledMetric), rounded up:
// never thinner than Windows' own at that DPI.
void SetSystemDpi(unsigned dpi);
unsigned SystemDpi();
// A metric of 96 DPI at the system DPI.
int ScaledMetric(int metricAt96);

// Where CW_USEDEFAULT puts and how it sizes a top-level window.
constexpr int kDefaultWindowX = 100;
constexpr int kDefaultWindowY = 100;
constexpr int kDefaultWindowWidth = 640;
constexpr int kDefaultWindowHeight = 480;

// The width of the non-client area at each edge of a window with these styles
// at the system DPI: left, top (frame and caption), right, bottom. An
// overlapped top-level window always has a caption, as on Windows.
RECT NonClientInsets(DWORD style, bool topLevel);

struct WindowSnapshot {
    std::wstring className;  // as registered: "Button", "Edit", "Static" for the system classes
    std::wstring text;
    DWORD style = 0;  // WS_VISIBLE and WS_DISABLED follow ShowWindow and EnableWindow
    DWORD exStyle = 0;
    RECT rect = {};         // children: in the parent's client area; top-level: the outer rectangle on screen
    RECT clientRect = {};   // as GetClientRect gives it
    UINT_PTR id = 0;        // the control id of a child
    HWND parent = nullptr;  // children only
    HFONT font = nullptr;   // set by WM_SETFONT on a control
    LOGFONTW logFont = {};  // the font's description when font is set
    bool enabled = true;
    bool visible = false;  // the window's own WS_VISIBLE
    DWORD threadId = 0;    // the owning thread
};

// Copies the record of a live window; false for any other handle.
bool SnapshotWindow(HWND window, WindowSnapshot* snapshot);

// The presenter tells core that the user moved a top-level window, so that
// GetWindowRect follows the screen.
void NoteWindowMoved(HWND window, int x, int y);

}  // namespace compat
