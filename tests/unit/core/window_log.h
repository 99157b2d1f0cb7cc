// A window class whose procedure logs every message it gets (window, message,
// parameters, thread), and the check of a logged sequence, for the window and
// message tests.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sequence.h"

namespace coretest {

struct LoggedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD threadId;
};

// One message of an expected sequence; wParam and lParam are compared only
// when given.
struct ExpectedMessage {
    HWND hwnd;  // kAnyWindow: not compared
    UINT message;
    std::optional<WPARAM> wParam = std::nullopt;
    std::optional<LPARAM> lParam = std::nullopt;
};
const HWND kAnyWindow = nullptr;

bool Matches(const LoggedMessage& got, const ExpectedMessage& want);
std::string Describe(const LoggedMessage& message);
std::string Describe(const ExpectedMessage& message);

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
    // The messages among `wanted`, checked against `sequence` in order.
    ::testing::AssertionResult Sequence(std::initializer_list<UINT> wanted,
                                        std::initializer_list<ExpectedMessage> sequence);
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
