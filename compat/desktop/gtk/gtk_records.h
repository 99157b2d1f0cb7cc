// What the presenter reads of a window record, through the window API.
#pragma once

#include <windows.h>

#include <string>

namespace compat::gtk {

struct Record {
    std::wstring className;
    std::wstring text;
    LONG style = 0;
    LONG exStyle = 0;
    int id = 0;
    HWND parent = nullptr;
    bool enabled = true;
    // A child: its rectangle in the parent's client area. A top-level window:
    // its outer rectangle on the screen (x, y may be CW_USEDEFAULT).
    int x = 0, y = 0, width = 0, height = 0;
    RECT client = {};  // the client rectangle (0, 0, width, height)
};

// False when `window` is no window.
bool ReadRecord(HWND window, Record* record);
// The font that WM_SETFONT gave the window; false when it has none.
bool ReadFont(HWND window, LOGFONTW* font);

}  // namespace compat::gtk
