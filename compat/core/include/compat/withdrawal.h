// A backend call that Windows would not block in, withdrawn when the program
// wants its thread gone (free of the Windows headers, for the backends).
#pragma once

#include <functional>

namespace compat {

// A backend call that blocks where Windows' does not (the desktop's share
// dialog) is withdrawn when the program shows it wants the thread gone:
// while one of these lives on a thread of CreateThread, `withdraw` runs once
// another thread begins to wait for that thread to end (Stop, closing the
// window, the session's end all wait for the worker), at once if one already
// waits. It runs on the waiting thread: it must only signal, and what it
// touches must outlive this object (capture it shared).
class WithdrawWhenAwaited {
public:
    explicit WithdrawWhenAwaited(std::function<void()> withdraw);
    ~WithdrawWhenAwaited();
    WithdrawWhenAwaited(const WithdrawWhenAwaited&) = delete;
    WithdrawWhenAwaited& operator=(const WithdrawWhenAwaited&) = delete;

private:
    bool armed_ = false;
};

}  // namespace compat
