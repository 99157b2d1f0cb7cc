// DefWindowProcW: what the system does with the messages a window procedure
// passes on (the text of creation, closing, the text messages).
#include <windows.h>

#include <algorithm>

#include "user_internal.h"

namespace compat {
namespace detail {
namespace {

void SetRecordText(HWND window, LPCWSTR text) {
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr) return;
        record->text = text != nullptr ? text : L"";
    }
    NotifyPresenter(window, PresenterHook::Text);
}

}  // namespace

LRESULT CopyText(const std::wstring& text, WPARAM capacity, LPARAM buffer) {
    auto* out = reinterpret_cast<wchar_t*>(buffer);
    if (out == nullptr || capacity == 0) return 0;
    size_t count = std::min<size_t>(text.size(), capacity - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count), out);
    out[count] = L'\0';
    return static_cast<LRESULT>(count);
}

}  // namespace detail
}  // namespace compat

using namespace compat::detail;

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            if (create != nullptr && create->lpszName != nullptr && !IsAtom(create->lpszName)) {
                SetRecordText(hWnd, create->lpszName);
            }
            return TRUE;
        }
        case WM_CLOSE: DestroyWindow(hWnd); return 0;
        case WM_QUERYENDSESSION: return TRUE;  // the session may end
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hWnd, WM_CLOSE, 0, 0);
            return 0;
        case WM_SETTEXT: SetRecordText(hWnd, reinterpret_cast<LPCWSTR>(lParam)); return TRUE;
        case WM_GETTEXT:
            return ReadRecord(hWnd, LRESULT{0}, [&](WindowRecord& r) { return CopyText(r.text, wParam, lParam); });
        case WM_GETTEXTLENGTH:
            return ReadRecord(hWnd, LRESULT{0}, [](WindowRecord& r) { return static_cast<LRESULT>(r.text.size()); });
        default: return 0;
    }
}
