// MessageBoxW as Windows runs it: the box is a dialog window ("#32770") of
// the calling thread, owned by the owner window, which it disables while it
// is up; its modal loop runs on the calling thread and ends when the box gets
// WM_COMMAND with a button's id (the user's answer through the shell, or the
// program's own). The shell backend only shows it, on the owner's thread.
#include <windows.h>

#include <map>

#include "user_internal.h"

namespace compat {
namespace detail {
namespace {

struct Box {
    UINT type = 0;
    int result = 0;  // 0 while the box is up
};

std::map<HWND, Box>& Boxes() {  // guarded by GlobalMutex
    static auto* boxes = new std::map<HWND, Box>();
    return *boxes;
}

int ResultOf(HWND box) {
    Lock lock(GlobalMutex());
    auto it = Boxes().find(box);
    return it == Boxes().end() ? IDCANCEL : it->second.result;
}

// Ends the box with a button's id. A box without a Cancel button answers
// Cancel (Escape, the close box) as OK, as Windows' does.
void Answer(HWND box, UINT id) {
    Lock lock(GlobalMutex());
    auto it = Boxes().find(box);
    if (it == Boxes().end() || it->second.result != 0 || id < IDOK || id > IDCANCEL) return;
    bool hasCancel = (it->second.type & 0x0F) == MB_OKCANCEL;
    it->second.result = id == IDCANCEL && !hasCancel ? IDOK : static_cast<int>(id);
}

}  // namespace

LRESULT CALLBACK MessageBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND: Answer(window, LOWORD(wParam)); return 0;
        case WM_CLOSE: Answer(window, IDCANCEL); return 0;
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace detail
}  // namespace compat

using namespace compat::detail;

int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    if (hWnd != nullptr && !IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A null caption reads "Error" on Windows.
    LPCWSTR caption = lpCaption != nullptr ? lpCaption : L"Error";
    LPCWSTR text = lpText != nullptr ? lpText : L"";
    HWND box = CreateWindowExW(0, L"#32770", caption, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, hWnd, nullptr,
                               nullptr, nullptr);
    if (box == nullptr) return 0;
    {
        Lock lock(GlobalMutex());
        Boxes()[box].type = uType;
    }
    // Modal to its owner: the owner takes no input until the box ends. Both
    // changes of the owner are sent to its thread, which must serve them.
    bool disabledOwner = hWnd != nullptr && !EnableWindow(hWnd, FALSE);
    DWORD shownOn = hWnd != nullptr ? GetWindowThreadProcessId(hWnd, nullptr) : GetCurrentThreadId();
    bool shown = RunOnThread(shownOn, [=]() -> LRESULT {
                     return compat::detail::Shell().ShowMessageBox(box, hWnd, text, caption, uType) ? 1 : 0;
                 }) != 0;
    if (shown) {
        MSG msg;
        while (ResultOf(box) == 0) {
            BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got <= 0) {
                // WM_QUIT ends the box and goes back for the outer loop.
                if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
                Answer(box, IDCANCEL);
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        RunOnThread(shownOn, [box]() -> LRESULT {
            compat::detail::Shell().CloseMessageBox(box);
            return 0;
        });
    }
    if (disabledOwner) EnableWindow(hWnd, TRUE);
    int result = shown ? ResultOf(box) : 0;
    {
        Lock lock(GlobalMutex());
        Boxes().erase(box);
    }
    DestroyWindow(box);
    return result;
}
