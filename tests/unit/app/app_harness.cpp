#include "app_harness.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "compat/window_record.h"

namespace apptest {

Watchdog::Watchdog(std::chrono::milliseconds timeout, std::string what) {
    thread_ = std::thread([this, timeout, what] {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!done_.wait_for(lock, timeout, [this] { return disarmed_; })) {
            std::fprintf(stderr, "\n*** hang: %s did not finish in time; ending the test program\n", what.c_str());
            std::fflush(stderr);
            std::abort();
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        disarmed_ = true;
    }
    done_.notify_all();
    thread_.join();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::wstring WindowText(HWND window) {
    compat::WindowSnapshot snapshot;
    return compat::SnapshotWindow(window, &snapshot) ? snapshot.text : L"<no window>";
}

bool WindowEnabled(HWND window) {
    compat::WindowSnapshot snapshot;
    return compat::SnapshotWindow(window, &snapshot) && snapshot.enabled;
}

void TextRecorder::OnTextChanged(HWND window) {
    std::wstring text = WindowText(window);
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(window, text);
}

void TextRecorder::WaitForEvents(DWORD timeoutMs) {
    ++serves_;
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs == INFINITE)
        woken_.wait(lock, [this] { return wake_; });
    else
        woken_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return wake_; });
    wake_ = false;
}

void TextRecorder::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wake_ = true;
    }
    woken_.notify_all();
}

std::vector<std::wstring> TextRecorder::Texts(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::wstring> texts;
    for (const auto& entry : texts_)
        if (entry.first == window) texts.push_back(entry.second);
    return texts;
}

std::wstring StatusLine(const std::wstring& time, const wchar_t* word) { return time + L"  |  " + word; }

AppHarness::AppHarness(LANGID language) : language_(language) {
    shell.SetUILanguage(language);
    // Globals of a previous run in this process start afresh.
    g_elapsedSeconds = 0;
    g_recording = false;
    g_paused = false;
    g_leaving = false;
    g_sessionEnding = false;
    EXPECT_EQ(g_captureThread, nullptr);
}

AppHarness::~AppHarness() {
    if (ui_.joinable()) {
        if (!exited_) {
            PostMessageW(main_, WM_CLOSE, 0, 0);
            int code = 0;
            if (!WaitForExit(&code)) {
                // The UI thread is stuck: it cannot be joined.
                std::fprintf(stderr, "\n*** hang: the window did not close; ending the test program\n");
                std::fflush(stderr);
                std::abort();
            }
        }
        ui_.join();
    }
    g_strings = g_englishStrings;
}

namespace {

std::function<void(UINT)>* g_probeHook = nullptr;  // the running harness's, UI thread only

LRESULT CALLBACK ProbeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= WM_USER && g_probeHook != nullptr) {
        (*g_probeHook)(message);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateProbe() {
    static const ATOM probeClass = [] {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = ProbeProcedure;
        windowClass.lpszClassName = L"VelbrookTestProbe";
        return RegisterClassW(&windowClass);
    }();
    EXPECT_NE(probeClass, 0);
    return CreateWindowExW(0, L"VelbrookTestProbe", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

void AppHarness::Launch() {
    ui_ = std::thread([this] {
        compat::SetPresenter(&recorder_);
        if (probeHook_) {
            g_probeHook = &probeHook_;
            probe_ = CreateProbe();
        }
        wchar_t commandLine[] = L"";
        int code = wWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWNORMAL);
        if (probe_ != nullptr) DestroyWindow(probe_);
        g_probeHook = nullptr;
        compat::SetPresenter(nullptr);
        if (onExit_) onExit_();
        exitCode_ = code;
        exited_ = true;
    });
    // The window is shown once wWinMain has created it and stored its handle.
    ASSERT_TRUE(WaitUntil([this] {
        main_ = FindWindowW(L"VelbrookClass", nullptr);
        return (main_ != nullptr && IsWindowVisible(main_)) || exited_;
    })) << "the main window did not appear";
    ASSERT_FALSE(exited_) << "wWinMain returned before its window appeared";
    ASSERT_TRUE(!probeHook_ || probe_ != nullptr) << "the probe window was not created";
}

bool AppHarness::WaitForExit(int* exitCode, std::chrono::milliseconds timeout) {
    bool done = WaitUntil([this] { return exited_.load(); }, timeout);
    if (done) *exitCode = exitCode_;
    return done;
}

HWND AppHarness::Control(int id) const { return GetDlgItem(main_, id); }

HWND AppHarness::FolderLabel() const { return GetWindow(main_, GW_CHILD); }

HWND AppHarness::StatusLine() const {
    // The fourth child in creation order.
    HWND child = GetWindow(main_, GW_CHILD);
    for (int i = 0; i < 3 && child != nullptr; ++i) child = GetWindow(child, GW_HWNDNEXT);
    return child;
}

LRESULT AppHarness::Send(UINT message, WPARAM wParam, LPARAM lParam) {
    Watchdog watchdog(kStepTimeout, "SendMessageW to the main window");
    return SendMessageW(main_, message, wParam, lParam);
}

void AppHarness::Post(UINT message, WPARAM wParam, LPARAM lParam) {
    EXPECT_TRUE(PostMessageW(main_, message, wParam, lParam));
}

bool AppHarness::WaitForStatus(const std::wstring& status, std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return Status() == status; }, timeout);
}

}  // namespace apptest
