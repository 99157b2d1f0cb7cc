// Message queues: posted messages and their filters, WM_QUIT, timers,
// messages sent across threads, and the message box a worker shows with an
// owner on the UI thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/seam.h"
#include "window_log.h"

namespace {

using coretest::kAnyWindow;
using coretest::WindowLog;

// Empties the calling thread's queue so that every test starts clean.
void DrainQueue() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
}

TEST(PostedMessages, ComeInOrderThroughTheFiltersWithQuitLast) {
    WindowLog log;
    HWND first = log.CreateTopLevel();
    HWND second = log.CreateTopLevel();
    HWND child = log.CreateChild(first, 5);
    DrainQueue();
    ASSERT_TRUE(PostMessageW(first, WM_USER + 1, 1, 0));
    ASSERT_TRUE(PostMessageW(second, WM_USER + 2, 2, 0));
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 3, 3, 0));  // a thread message
    PostQuitMessage(9);
    ASSERT_TRUE(PostMessageW(child, WM_USER + 4, 4, 0));

    MSG msg{};
    // PM_NOREMOVE looks without taking.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    struct Case {
        HWND filter;
        UINT first;
        UINT last;
        UINT expected;
    };
    const Case cases[] = {
        {second, 0, 0, WM_USER + 2},                       // window filter
        {reinterpret_cast<HWND>(-1), 0, 0, WM_USER + 3},   // thread messages only
        {nullptr, WM_USER + 4, WM_USER + 9, WM_USER + 4},  // range filter
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PeekMessageW(&msg, c.filter, c.first, c.last, PM_REMOVE));
        EXPECT_EQ(msg.message, c.expected);
    }
    EXPECT_FALSE(PeekMessageW(&msg, second, 0, 0, PM_REMOVE));
    // WM_QUIT waits until no other posted message is left.
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    EXPECT_EQ(msg.hwnd, first);
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 9u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST(SessionEnd, GetMessageAsksThenTellsEachTopLevelWindowThenEndsTheLoop) {
    WindowLog log;
    HWND first = log.CreateTopLevel();
    HWND second = log.CreateTopLevel();
    log.CreateChild(first, 5);
    DrainQueue();
    ASSERT_TRUE(PostMessageW(first, WM_USER + 1, 0, 0));
    // Another thread, as the GLib callback of a signal may be.
    std::thread([] { compat::EndSession(ENDSESSION_LOGOFF); }).join();
    // Neither a peek nor a wait inside the procedure carries it out: only the
    // thread's own loop does, where nothing waits on it.
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_TRUE(log.Messages({WM_QUERYENDSESSION, WM_ENDSESSION}).empty());
    log.Clear();
    EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 0u);
    std::vector<coretest::LoggedMessage> seen = log.Messages({WM_QUERYENDSESSION, WM_ENDSESSION});
    ASSERT_EQ(seen.size(), 4u);
    // Every window is asked before any is told; the child hears nothing.
    EXPECT_EQ(seen[0].message, static_cast<UINT>(WM_QUERYENDSESSION));
    EXPECT_EQ(seen[1].message, static_cast<UINT>(WM_QUERYENDSESSION));
    EXPECT_EQ(seen[2].message, static_cast<UINT>(WM_ENDSESSION));
    EXPECT_EQ(seen[3].message, static_cast<UINT>(WM_ENDSESSION));
    for (const auto& m : seen) {
        EXPECT_TRUE(m.hwnd == first || m.hwnd == second);
        EXPECT_EQ(m.lParam, static_cast<LPARAM>(ENDSESSION_LOGOFF));
        if (m.message == WM_ENDSESSION) {
            EXPECT_EQ(m.wParam, static_cast<WPARAM>(TRUE));
        }
    }
    EXPECT_NE(seen[2].hwnd, seen[3].hwnd);
    // DefWindowProcW lets the session end.
    EXPECT_EQ(SendMessageW(first, WM_QUERYENDSESSION, 0, 0), TRUE);
    // Once carried out, the loop goes on as before.
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST(PostedMessages, ChildMessagesMatchTheParentFilterAndDispatchReachesTheProcedure) {
    WindowLog log;
    HWND parent = log.CreateTopLevel();
    HWND child = log.CreateChild(parent, 7);
    DrainQueue();
    PostMessageW(child, WM_USER, 11, 22);
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, parent, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, child);
    log.Clear();
    DispatchMessageW(&msg);
    EXPECT_TRUE(log.Sequence({WM_USER}, {{kAnyWindow, WM_USER, 11, 22}}));
    DestroyWindow(parent);
}

TEST(PostedMessages, MessagesForAWindowThatGoesAreDropped) {
    WindowLog log;
    HWND window = log.CreateTopLevel();
    DrainQueue();
    PostMessageW(window, WM_USER, 0, 0);
    DestroyWindow(window);
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

int g_timerProcCalls = 0;
void CALLBACK CountTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++g_timerProcCalls; }

TEST(Timers, DueTimerGivesWmTimerAfterPostedMessagesUntilKilled) {
    WindowLog log;
    HWND window = log.CreateTopLevel();
    DrainQueue();
    ASSERT_NE(SetTimer(window, 7, 10, nullptr), 0u);
    PostMessageW(window, WM_USER, 0, 0);
    Sleep(30);
    MSG msg{};
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));  // posted messages first
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));       // waits for the timer if it must
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.wParam, 7u);
    log.Clear();
    DispatchMessageW(&msg);
    EXPECT_TRUE(log.Sequence({WM_TIMER}, {{kAnyWindow, WM_TIMER}}));
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));  // periodic: it comes again
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));

    EXPECT_TRUE(KillTimer(window, 7));
    EXPECT_FALSE(KillTimer(window, 7));
    Sleep(20);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

TEST(Timers, TimerProcedureIsCalledByDispatch) {
    DrainQueue();
    g_timerProcCalls = 0;
    UINT_PTR id = SetTimer(nullptr, 0, 10, CountTimerProc);
    ASSERT_NE(id, 0u);
    MSG msg{};
    ASSERT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, id);
    DispatchMessageW(&msg);
    EXPECT_EQ(g_timerProcCalls, 1);
    EXPECT_TRUE(KillTimer(nullptr, id));
    // A WM_TIMER naming a procedure of no live timer calls nothing.
    MSG forged{nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(CountTimerProc), 0, {0, 0}};
    DispatchMessageW(&forged);
    EXPECT_EQ(g_timerProcCalls, 1);
}

TEST(MsgWait, WakesForTheInputItsMaskNames) {
    DrainQueue();
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), WAIT_TIMEOUT);
    PostMessageW(nullptr, WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_SENDMESSAGE), WAIT_TIMEOUT);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    SetEvent(event);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 10, QS_ALLINPUT), WAIT_OBJECT_0);
    DrainQueue();
    UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_TIMER), WAIT_OBJECT_0);
    KillTimer(nullptr, timer);
    CloseHandle(event);
}

TEST(SendMessage, AcrossThreadsRunsOnTheOwnerAndServesNestedSendsToTheSender) {
    WindowLog log;
    HWND uiWindow = log.CreateTopLevel();
    std::atomic<HWND> workerWindow{nullptr};
    // The UI window's procedure answers WM_USER by sending to the sender's own
    // window, which the blocked sender must serve.
    log.handler = [&](HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT* result) {
        if (window != uiWindow || message != WM_USER) return false;
        *result = SendMessageW(workerWindow.load(), WM_USER + 1, wParam, 0) + 1;
        return true;
    };
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<LRESULT> answer{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        HWND own = log.CreateChild(log.CreateTopLevel(L"worker"), 1);
        workerWindow = own;
        answer = SendMessageW(uiWindow, WM_USER, 40, 0);
        done = true;
        DestroyWindow(GetParent(own));
    });
    // The worker's window answers WM_USER + 1 with DefWindowProcW's 0.
    MSG msg;
    while (!done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_SENDMESSAGE);
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    worker.join();
    EXPECT_EQ(answer.load(), 1);
    ASSERT_TRUE(log.Sequence({WM_USER, WM_USER + 1}, {{uiWindow, WM_USER}, {workerWindow.load(), WM_USER + 1}}));
    auto messages = log.Messages({WM_USER, WM_USER + 1});
    EXPECT_EQ(messages[0].threadId, uiThread);
    EXPECT_NE(messages[1].threadId, uiThread);
    DestroyWindow(uiWindow);
}

// A shell whose message box records its thread and answers IDOK.
class RecordingShell : public compat::ShellBackend {
public:
    RecordingShell() { previous_ = compat::SetShellBackend(this); }
    ~RecordingShell() override { compat::SetShellBackend(previous_); }
    int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes.push_back(Box{owner, text, caption, type, GetCurrentThreadId()});
        return IDOK;
    }
    PIDLIST_ABSOLUTE BrowseForFolder(LPBROWSEINFOW) override { return nullptr; }
    BOOL PathFromIDList(PCIDLIST_ABSOLUTE, LPWSTR) override { return FALSE; }
    HRESULT FolderPath(HWND, int, HANDLE, DWORD, LPWSTR) override { return E_FAIL; }
    LANGID UserDefaultUILanguage() override { return 0x0804; }

    struct Box {
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT type;
        DWORD threadId;
    };
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes.size();
    }
    Box At(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes.at(i);
    }

private:
    compat::ShellBackend* previous_;
    std::mutex mutex_;
    std::vector<Box> boxes;
};

struct BoxRequest {
    HWND owner;
    std::atomic<bool> returned{false};
};

DWORD WINAPI ShowOwnedBox(LPVOID parameter) {
    auto* request = static_cast<BoxRequest*>(parameter);
    int result = MessageBoxW(request->owner, L"Could not start", L"Velbrook", MB_OK | MB_ICONERROR);
    request->returned = true;
    return static_cast<DWORD>(result);
}

TEST(MessageBox, WorkerBoxWithAnOwnerRunsOnTheOwnersThreadOnlyWhenItServesSentMessages) {
    RecordingShell shell;
    WindowLog log;
    HWND owner = log.CreateTopLevel();
    DrainQueue();
    PostMessageW(owner, WM_USER, 0, 0);  // must stay queued: only sent messages are served
    BoxRequest request{owner};
    HANDLE worker = CreateThread(nullptr, 0, ShowOwnedBox, &request, 0, nullptr);
    ASSERT_NE(worker, nullptr);

    // A plain wait serves nothing: the worker stays blocked inside its box call,
    // the deadlock of a careless UI thread (bounded here).
    EXPECT_EQ(WaitForSingleObject(worker, 200), WAIT_TIMEOUT);
    EXPECT_EQ(shell.Count(), 0u);
    EXPECT_FALSE(request.returned);

    // The careful wait: wake on sent messages, let PeekMessageW serve them.
    int wakes = 0;
    MSG msg;
    for (;;) {
        DWORD result = MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0) break;
        ASSERT_EQ(result, WAIT_OBJECT_0 + 1);
        ++wakes;
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE));
    }
    EXPECT_GE(wakes, 1);
    ASSERT_EQ(shell.Count(), 1u);
    RecordingShell::Box box = shell.At(0);
    EXPECT_EQ(box.threadId, GetCurrentThreadId());
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(box.text, L"Could not start");
    EXPECT_EQ(box.caption, L"Velbrook");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    EXPECT_EQ(code, static_cast<DWORD>(IDOK));
    CloseHandle(worker);

    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    DestroyWindow(owner);
}

TEST(MessageBox, WithoutOwnerOrOnTheOwnersThreadRunsAtOnce) {
    RecordingShell shell;
    WindowLog log;
    HWND owner = log.CreateTopLevel();
    EXPECT_EQ(MessageBoxW(owner, L"a", L"b", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, L"c", L"d", MB_OK), IDOK);
    ASSERT_EQ(shell.Count(), 2u);
    EXPECT_EQ(shell.At(1).owner, nullptr);
    DestroyWindow(owner);
    EXPECT_EQ(MessageBoxW(owner, L"e", L"f", MB_OK), 0);  // a destroyed owner
    EXPECT_EQ(shell.Count(), 2u);
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0804);
}

// A presenter that counts its waits and wakes; its waits end on Wake.
class WaitingPresenter : public compat::Presenter {
public:
    void OnCreate(HWND) override {}
    void OnDestroy(HWND) override {}
    void OnShow(HWND, int) override {}
    void OnTextChanged(HWND) override {}
    void OnEnableChanged(HWND) override {}
    void OnFontChanged(HWND) override {}
    void WaitForEvents(DWORD timeoutMs) override {
        std::unique_lock<std::mutex> lock(mutex_);
        timeouts.push_back(timeoutMs);
        auto woken = [this] { return woken_; };
        if (timeoutMs == INFINITE) {
            changed_.wait(lock, woken);
        } else {
            changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
        }
        woken_ = false;
    }
    void Wake() override {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
        changed_.notify_all();
    }
    std::vector<DWORD> Timeouts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return timeouts;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    std::vector<DWORD> timeouts;
};

TEST(Presenter, GetMessageWaitsInThePresenterUntilAPostOrTheNextTimerWakesIt) {
    WaitingPresenter presenter;
    std::atomic<HWND> uiWindow{nullptr};
    std::thread ui([&] {
        compat::SetPresenter(&presenter);
        HWND window = CreateWindowExW(0, L"STATIC", L"ui", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        uiWindow = window;
        MSG msg{};
        EXPECT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
        SetTimer(window, 1, 50, nullptr);
        EXPECT_TRUE(GetMessageW(&msg, nullptr, 0, 0));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
        DestroyWindow(window);
        compat::SetPresenter(nullptr);
    });
    while (uiWindow.load() == nullptr || presenter.Timeouts().empty()) std::this_thread::yield();
    EXPECT_EQ(presenter.Timeouts().front(), INFINITE);  // nothing due: wait for events only
    EXPECT_TRUE(PostMessageW(uiWindow.load(), WM_USER, 0, 0));
    ui.join();
    std::vector<DWORD> timeouts = presenter.Timeouts();
    ASSERT_GE(timeouts.size(), 2u);
    EXPECT_LE(timeouts[1], 50u);  // the wait ends in time for the timer
}

}  // namespace
