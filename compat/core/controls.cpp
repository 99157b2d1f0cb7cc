// The system control classes "Static", "Edit" and "Button": texts and fonts,
// and the click of a push button.
#include <windows.h>

#include "user_internal.h"

namespace compat {
namespace detail {
namespace {

// What every control does with its font; false for other messages.
bool HandleFontMessage(HWND window, UINT message, WPARAM wParam, LRESULT* result) {
    switch (message) {
        case WM_SETFONT:
            SetWindowFont(window, reinterpret_cast<HFONT>(wParam));
            *result = 0;
            return true;
        case WM_GETFONT: *result = reinterpret_cast<LRESULT>(GetWindowFont(window)); return true;
        default: return false;
    }
}

}  // namespace

LRESULT CALLBACK StaticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result;
    if (HandleFontMessage(window, message, wParam, &result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK EditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result;
    if (HandleFontMessage(window, message, wParam, &result)) return result;
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK ButtonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result;
    if (HandleFontMessage(window, message, wParam, &result)) return result;
    if (message == BM_CLICK) {
        // A click on a disabled button goes nowhere, as with the mouse.
        if (!IsWindowEnabled(window)) return 0;
        HWND parent = GetParent(window);
        int id = static_cast<int>(GetWindowLongPtrW(window, GWLP_ID));
        if (parent != nullptr) {
            SendMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(window));
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace detail
}  // namespace compat
