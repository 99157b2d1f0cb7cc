#include "window_log.h"

#include <algorithm>
#include <sstream>

namespace coretest {
namespace {

WindowLog* g_log = nullptr;  // the test's log; set on the test's thread before any window exists

}  // namespace

bool Matches(const LoggedMessage& got, const ExpectedMessage& want) {
    return (want.hwnd == kAnyWindow || got.hwnd == want.hwnd) && got.message == want.message &&
           (!want.wParam || got.wParam == *want.wParam) && (!want.lParam || got.lParam == *want.lParam);
}

std::string Describe(const LoggedMessage& message) {
    std::ostringstream text;
    text << "window " << static_cast<void*>(message.hwnd) << std::hex << " message 0x" << message.message
         << " wParam 0x" << message.wParam << " lParam 0x" << message.lParam;
    return text.str();
}

std::string Describe(const ExpectedMessage& message) {
    std::ostringstream text;
    text << "window ";
    if (message.hwnd == kAnyWindow) {
        text << "any";
    } else {
        text << static_cast<void*>(message.hwnd);
    }
    text << std::hex << " message 0x" << message.message;
    if (message.wParam) text << " wParam 0x" << *message.wParam;
    if (message.lParam) text << " lParam 0x" << *message.lParam;
    return text.str();
}

WindowLog::WindowLog() {
    g_log = this;
    static const bool registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = L"CoreTestLogged";
        return RegisterClassW(&windowClass) != 0;
    }();
    (void)registered;
}

WindowLog::~WindowLog() { g_log = nullptr; }

HWND WindowLog::CreateTopLevel(const wchar_t* title) {
    return CreateWindowExW(0, L"CoreTestLogged", title, WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 400, 180,
                           nullptr, nullptr, nullptr, nullptr);
}

HWND WindowLog::CreateChild(HWND parent, int id) {
    return CreateWindowExW(0, L"CoreTestLogged", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

std::vector<LoggedMessage> WindowLog::Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<LoggedMessage> WindowLog::Messages(std::initializer_list<UINT> wanted) {
    std::vector<LoggedMessage> all = Messages();
    std::vector<LoggedMessage> kept;
    std::copy_if(all.begin(), all.end(), std::back_inserter(kept), [&](const LoggedMessage& m) {
        return std::find(wanted.begin(), wanted.end(), m.message) != wanted.end();
    });
    return kept;
}

::testing::AssertionResult WindowLog::Sequence(std::initializer_list<UINT> wanted,
                                               std::initializer_list<ExpectedMessage> sequence) {
    return MatchSequence(Messages(wanted), std::vector<ExpectedMessage>(sequence));
}

void WindowLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

LRESULT CALLBACK WindowLog::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowLog* log = g_log;
    if (log != nullptr) {
        {
            std::lock_guard<std::mutex> lock(log->mutex_);
            log->messages_.push_back(LoggedMessage{hwnd, message, wParam, lParam, GetCurrentThreadId()});
        }
        LRESULT result = 0;
        if (log->handler && log->handler(hwnd, message, wParam, lParam, &result)) return result;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace coretest
