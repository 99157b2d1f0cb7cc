// Runs the real wWinMain on a UI thread of its own, on the fakes, and drives
// its window from the test thread as another program would. Every wait is
// bounded: a step that does not finish in time fails the test, and a hang
// ends the process instead of the suite waiting forever.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_shell.h"
#include "compat/seam.h"

#include <vector>

namespace apptest {

using namespace std::chrono_literals;

// Long enough for a loaded machine under a sanitizer; only ever reached when
// something hangs.
constexpr std::chrono::milliseconds kStepTimeout = 20s;

// Ends the process when it is not disarmed within its time: a deadlocked
// thread cannot be joined, and the suite must not wait forever.
class Watchdog {
public:
    Watchdog(std::chrono::milliseconds timeout, std::string what);
    ~Watchdog();

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

// Polls `condition` until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kStepTimeout);

// Read from the window record, so that a UI thread busy with a box does not
// hold the reader up.
std::wstring WindowText(HWND window);
bool WindowEnabled(HWND window);

// Watches the UI thread's windows as the screen would: every text that a
// window showed, in order. Serves no events of its own.
class TextRecorder : public compat::Presenter {
public:
    void OnCreate(HWND) override {}
    void OnDestroy(HWND) override {}
    void OnShow(HWND, int) override {}
    void OnTextChanged(HWND window) override;
    void OnEnableChanged(HWND) override {}
    void OnFontChanged(HWND) override {}
    void WaitForEvents(DWORD timeoutMs) override;
    void Wake() override;

    std::vector<std::wstring> Texts(HWND window);
    // How often the UI thread let the screen be served (its GUI events: paint, input).
    int Serves() const { return serves_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool wake_ = false;
    std::atomic<int> serves_{0};
    std::vector<std::pair<HWND, std::wstring>> texts_;
};

class AppHarness {
public:
    explicit AppHarness(LANGID language = 0x0409);
    ~AppHarness();

    // Before Launch: a hidden top-level window of the UI thread that the test
    // posts to; each message of WM_USER or above that reaches its procedure
    // runs `hook` there, on the UI thread, whichever loop dispatched it.
    void AddProbe(std::function<void(UINT message)> hook) { probeHook_ = std::move(hook); }
    HWND Probe() const { return probe_; }

    // Starts wWinMain on the UI thread and waits until its window is shown.
    void Launch();
    // Runs on the UI thread right after wWinMain returns.
    void OnExit(std::function<void()> hook) { onExit_ = std::move(hook); }
    // The exit code, once wWinMain has returned; fails the test on time-out.
    bool WaitForExit(int* exitCode, std::chrono::milliseconds timeout = kStepTimeout);
    bool Exited() const { return exited_.load(); }

    HWND Main() const { return main_; }
    HWND Control(int id) const;
    HWND FolderLabel() const;
    HWND StatusLine() const;

    // SendMessageW to the main window, bounded.
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    void Post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT Command(int id) { return Send(WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
    void Close() { Post(WM_CLOSE); }

    std::wstring Status() const { return WindowText(StatusLine()); }
    // Every text the status line showed since the window appeared.
    std::vector<std::wstring> StatusHistory() { return recorder_.Texts(StatusLine()); }
    bool WaitForStatus(const std::wstring& status, std::chrono::milliseconds timeout = kStepTimeout) const;
    bool Enabled(int id) const { return WindowEnabled(Control(id)); }
    DWORD UiThreadId() const { return GetWindowThreadProcessId(main_, nullptr); }
    // How often the UI thread has let the screen be served so far.
    int Serves() const { return recorder_.Serves(); }

    fakes::FakeShell shell;
    fakes::FakeClock clock;

private:
    LANGID language_;
    HWND main_ = nullptr;
    std::thread ui_;
    std::atomic<bool> exited_{false};
    std::atomic<int> exitCode_{-1};
    std::function<void()> onExit_;
    std::function<void(UINT)> probeHook_;
    std::atomic<HWND> probe_{nullptr};
    TextRecorder recorder_;
};

// The controls' state words and texts of the active table, for brevity.
std::wstring StatusLine(const std::wstring& time, const wchar_t* word);

}  // namespace apptest
