// A window class whose procedure logs every message it gets (window, message,
// parameters, thread), for the window and message tests.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <vector>

namespace coretest {

struct LoggedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD threadId;
};

// The class "CoreTestLogged". Each test makes its own WindowLog; one at a time.
class WindowLog {
public:
    WindowLog();
    ~WindowLog();

    // Creates a top-level logged window (400 x 180, caption, default position).
    HWND CreateTopLevel(const wchar_t* title = L"Logged");
    // Creates a logged child with the given id.
    HWND CreateChild(HWND parent, int id);

    std::vector<LoggedMessage> Messages();
    // Only the messages among `wanted`, in order.
    std::vector<LoggedMessage> Messages(std::initializer_list<UINT> wanted);
    void Clear();

    // Runs for every message before the default procedure; a non-null result
    // is returned instead of DefWindowProcW's.
    std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT*)> handler;

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    std::mutex mutex_;
    std::vector<LoggedMessage> messages_;
};

}  // namespace coretest
