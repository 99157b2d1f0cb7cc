// Message queues: posted messages and their filters, WM_QUIT, timers,
// messages sent across threads, the session's end, and the message box a
// worker shows with an owner on the UI thread.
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

// Records how the process would have ended after a session end.
std::atomic<int> g_processEnds{0};
std::atomic<int> g_exitCode{-1};

class ProcessEndHook {
public:
    ProcessEndHook() {
        g_processEnds = 0;
        g_exitCode = -1;
        previous_ = compat::SetProcessEnd([](int code) {
            g_exitCode = code;
            ++g_processEnds;
        });
    }
    ~ProcessEndHook() { compat::SetProcessEnd(previous_); }

private:
    compat::ProcessEnd previous_;
};

TEST(SessionEnd, EachTopLevelWindowIsAskedThenToldWhereItsThreadServesSentMessagesThenTheProcessEnds) {
    ProcessEndHook hook;
    WindowLog log;
    HWND first = log.CreateTopLevel();
    HWND second = log.CreateTopLevel();
    log.CreateChild(first, 5);
    DrainQueue();
    ASSERT_TRUE(PostMessageW(first, WM_USER + 1, 0, 0));
    // Another thread, as the GLib callback of a signal may be.
    std::thread([] { compat::EndSession(ENDSESSION_LOGOFF, 3); }).join();
    EXPECT_TRUE(log.Messages({WM_QUERYENDSESSION, WM_ENDSESSION}).empty()) << "served before the thread looked";
    // As the system's sent messages: served by any look at the queue, even a
    // peek that takes nothing, or a modal loop's.
    MSG msg{};
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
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
    // Once every window has answered, the process ends with the code given.
    EXPECT_EQ(g_processEnds.load(), 1);
    EXPECT_EQ(g_exitCode.load(), 3);
    // DefWindowProcW lets the session end.
    EXPECT_EQ(SendMessageW(first, WM_QUERYENDSESSION, 0, 0), TRUE);
    DrainQueue();
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST(SessionEnd, TheProcessEndsOnlyOnceEveryThreadWithWindowsHasAnsweredOrEnded) {
    ProcessEndHook hook;
    WindowLog log;
    HWND mine = log.CreateTopLevel();
    DrainQueue();
    std::atomic<bool> created{false};
    std::atomic<bool> leave{false};
    // A thread with a window that never looks at its queue, then ends.
    std::thread worker([&] {
        HWND window = CreateWindowExW(0, L"STATIC", L"w", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        created = window != nullptr;
        while (!leave) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Ends without serving what was sent to it; its record goes with it.
    });
    while (!created) std::this_thread::yield();
    compat::EndSession(0);
    compat::EndSession(0);  // a second one while the first runs: ignored
    MSG msg{};
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(log.Messages({WM_ENDSESSION}).size(), 1u);
    EXPECT_EQ(g_processEnds.load(), 0) << "ended while a thread with a window had not answered";
    leave = true;
    worker.join();
    EXPECT_EQ(g_processEnds.load(), 1);
    EXPECT_EQ(g_exitCode.load(), 0);
    DestroyWindow(mine);
}

// The system ends the process after WM_ENDSESSION only for a session that
// really ends; the Restart Manager leaves the closing to the program.
TEST(SessionEnd, TheProcessEndsAfterTheAnswersOnlyWhereTheSystemEndsIt) {
    struct Case {
        const char* what;
        LPARAM reason;
        compat::AfterSessionEnd after;
        int processEnds;
    };
    const Case cases[] = {
        {"log-off", ENDSESSION_LOGOFF, compat::AfterSessionEnd::EndProcess, 1},
        {"shutdown", 0, compat::AfterSessionEnd::EndProcess, 1},
        {"shutdown cancelled after the hold", 0, compat::AfterSessionEnd::GoOn, 0},
        {"Restart Manager", ENDSESSION_CLOSEAPP, compat::AfterSessionEnd::EndProcess, 0},
    };
    ProcessEndHook hook;
    WindowLog log;
    HWND window = log.CreateTopLevel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrainQueue();
        log.Clear();
        g_processEnds = 0;
        compat::EndSession(c.reason, 0, c.after);
        MSG msg{};
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::vector<coretest::LoggedMessage> told = log.Messages({WM_ENDSESSION});
        ASSERT_EQ(told.size(), 1u) << "the window was not told (an earlier session end still runs?)";
        EXPECT_EQ(told[0].wParam, static_cast<WPARAM>(TRUE));
        EXPECT_EQ(told[0].lParam, c.reason);
        EXPECT_EQ(g_processEnds.load(), c.processEnds);
    }
    DestroyWindow(window);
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

// Without MWMO_INPUTAVAILABLE a wait wakes only for input that came since
// GetMessageW or PeekMessageW last looked at the queue; with it, for any
// input in the queue.
TEST(MsgWait, InputAlreadySeenWakesOnlyAWaitThatAsksForAnyInput) {
    enum class Input { PostedThenSeen, SeenThenPosted, QuitThenSeen, TimerDueThenSeen, TimerDueAfterTheLook };
    struct Case {
        const char* what;
        Input input;
        DWORD wakes;  // flags 0, then MWMO_INPUTAVAILABLE
        DWORD wakesForAny;
    };
    const DWORD kInput = WAIT_OBJECT_0 + 1;
    const Case cases[] = {
        {"a posted message seen by a peek", Input::PostedThenSeen, WAIT_TIMEOUT, kInput},
        {"a message posted after the peek", Input::SeenThenPosted, kInput, kInput},
        {"WM_QUIT seen by a peek", Input::QuitThenSeen, WAIT_TIMEOUT, kInput},
        {"a timer due when the peek looked", Input::TimerDueThenSeen, WAIT_TIMEOUT, kInput},
        {"a timer that comes due during the wait", Input::TimerDueAfterTheLook, kInput, kInput},
    };
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    MSG msg{};
    for (const Case& c : cases) {
        for (DWORD flags : {DWORD{0}, DWORD{MWMO_INPUTAVAILABLE}}) {
            SCOPED_TRACE(testing::Message() << c.what << (flags != 0 ? ", MWMO_INPUTAVAILABLE" : ", no flags"));
            DrainQueue();
            UINT_PTR timer = 0;
            DWORD timeout = 30;
            switch (c.input) {
                case Input::PostedThenSeen:
                    PostMessageW(nullptr, WM_USER, 0, 0);
                    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
                    break;
                case Input::SeenThenPosted:
                    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
                    PostMessageW(nullptr, WM_USER, 0, 0);
                    break;
                case Input::QuitThenSeen:
                    PostQuitMessage(0);
                    EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
                    break;
                case Input::TimerDueThenSeen:
                    timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, nullptr);
                    Sleep(40);
                    // A look that does not take the timer's message.
                    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
                    break;
                case Input::TimerDueAfterTheLook:
                    timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, nullptr);
                    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
                    timeout = INFINITE;
                    break;
            }
            EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, timeout, QS_ALLINPUT, flags),
                      flags != 0 ? c.wakesForAny : c.wakes);
            if (timer != 0) KillTimer(nullptr, timer);
        }
    }
    DrainQueue();
    // The queue takes one of the MAXIMUM_WAIT_OBJECTS slots; unknown flags are refused.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS, event);
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(MAXIMUM_WAIT_OBJECTS, many.data(), 0, QS_ALLINPUT, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, 0x8), WAIT_FAILED);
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

// A shell that records each box it shows, with its thread, and presses OK
// at once unless told to hold the boxes.
class RecordingShell : public compat::ShellBackend {
public:
    RecordingShell() { previous_ = compat::SetShellBackend(this); }
    ~RecordingShell() override { compat::SetShellBackend(previous_); }
    bool ShowMessageBox(HWND box, HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes.push_back(Box{box, owner, text, caption, type, GetCurrentThreadId(), 0});
        if (!hold) PostMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    }
    void CloseMessageBox(HWND box) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Box& shown : boxes)
            if (shown.box == box) shown.closedOn = GetCurrentThreadId();
    }
    PIDLIST_ABSOLUTE BrowseForFolder(LPBROWSEINFOW) override { return nullptr; }
    BOOL PathFromIDList(PCIDLIST_ABSOLUTE, std::wstring*) override { return FALSE; }
    HRESULT FolderPath(HWND, int, HANDLE, DWORD, std::wstring*) override { return E_FAIL; }
    LANGID UserDefaultUILanguage() override { return 0x0804; }

    struct Box {
        HWND box;
        HWND owner;
        std::wstring text;
        std::wstring caption;
        UINT type;
        DWORD shownOn;
        DWORD closedOn;
    };
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes.size();
    }
    Box At(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes.at(i);
    }
    std::atomic<bool> hold{false};

private:
    compat::ShellBackend* previous_;
    std::mutex mutex_;
    std::vector<Box> boxes;
};

struct BoxRequest {
    HWND owner;
    UINT type = MB_OK | MB_ICONERROR;
    std::atomic<bool> returned{false};
};

DWORD WINAPI ShowOwnedBox(LPVOID parameter) {
    auto* request = static_cast<BoxRequest*>(parameter);
    int result = MessageBoxW(request->owner, L"Could not start", L"Velbrook", request->type);
    request->returned = true;
    return static_cast<DWORD>(result);
}

// Serves what is sent to this thread until the thread ends.
void ServeSentUntilEnded(HANDLE thread) {
    MSG msg;
    while (MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0)
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

// The dialog windows ("#32770") of a thread.
std::vector<HWND> DialogsOf(DWORD threadId) {
    std::vector<HWND> dialogs;
    EnumThreadWindows(
        threadId,
        [](HWND window, LPARAM found) {
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (std::wstring(name) == L"#32770") reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&dialogs));
    return dialogs;
}

TEST(MessageBox, AWorkersBoxIsItsOwnWindowShownOnTheOwnersThreadWhichMustServeSentMessages) {
    RecordingShell shell;
    WindowLog log;
    HWND owner = log.CreateTopLevel();
    DrainQueue();
    PostMessageW(owner, WM_USER, 0, 0);  // must stay queued: only sent messages are served
    BoxRequest request{owner};
    DWORD workerId = 0;
    HANDLE worker = CreateThread(nullptr, 0, ShowOwnedBox, &request, 0, &workerId);
    ASSERT_NE(worker, nullptr);

    // A plain wait serves nothing: the worker stays blocked before its box
    // shows, the deadlock of a careless UI thread (bounded here).
    EXPECT_EQ(WaitForSingleObject(worker, 200), WAIT_TIMEOUT);
    EXPECT_EQ(shell.Count(), 0u);
    EXPECT_FALSE(request.returned);

    ServeSentUntilEnded(worker);
    ASSERT_EQ(shell.Count(), 1u);
    RecordingShell::Box box = shell.At(0);
    EXPECT_EQ(box.shownOn, GetCurrentThreadId()) << "the owner's thread shows the box";
    EXPECT_EQ(box.closedOn, GetCurrentThreadId());
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(box.text, L"Could not start");
    EXPECT_EQ(box.caption, L"Velbrook");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_FALSE(IsWindow(box.box)) << "the box's window goes with the box";
    DWORD code = 0;
    GetExitCodeThread(worker, &code);
    EXPECT_EQ(code, static_cast<DWORD>(IDOK));
    CloseHandle(worker);
    // The owner was disabled while the box was up, and is enabled again.
    EXPECT_TRUE(log.Sequence({WM_ENABLE}, {{owner, WM_ENABLE, FALSE}, {owner, WM_ENABLE, TRUE}}));

    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
    DestroyWindow(owner);
}

TEST(MessageBox, TheProgramEndsABoxByItsWindowWithTheIdOfAButton) {
    struct Case {
        UINT type;
        UINT message;
        WPARAM id;
        int result;
    };
    // A box without Cancel takes Cancel (Escape, closing) as OK.
    const Case cases[] = {{MB_OK, WM_COMMAND, IDOK, IDOK},
                          {MB_OK, WM_COMMAND, IDCANCEL, IDOK},
                          {MB_OK, WM_CLOSE, 0, IDOK},
                          {MB_OKCANCEL, WM_COMMAND, IDCANCEL, IDCANCEL},
                          {MB_OKCANCEL, WM_CLOSE, 0, IDCANCEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " message " << c.message << " id " << c.id);
        RecordingShell shell;
        shell.hold = true;
        WindowLog log;
        HWND owner = log.CreateTopLevel();
        BoxRequest request{owner, c.type};
        DWORD workerId = 0;
        HANDLE worker = CreateThread(nullptr, 0, ShowOwnedBox, &request, 0, &workerId);
        std::thread answer([&] {
            std::vector<HWND> dialogs;
            while ((dialogs = DialogsOf(workerId)).empty() || shell.Count() == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0], shell.At(0).box);
            EXPECT_FALSE(IsWindowEnabled(owner)) << "the owner takes no input while its box is up";
            PostMessageW(dialogs[0], c.message, c.id, 0);
        });
        ServeSentUntilEnded(worker);
        answer.join();
        DWORD code = 0;
        GetExitCodeThread(worker, &code);
        EXPECT_EQ(code, static_cast<DWORD>(c.result));
        EXPECT_TRUE(IsWindowEnabled(owner));
        CloseHandle(worker);
        DrainQueue();
        DestroyWindow(owner);
    }
}

TEST(MessageBox, WithoutOwnerOrOnTheOwnersThreadRunsOnTheCallingThread) {
    RecordingShell shell;
    WindowLog log;
    HWND owner = log.CreateTopLevel();
    EXPECT_EQ(MessageBoxW(owner, L"a", L"b", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxW(nullptr, L"c", nullptr, MB_OK), IDOK);
    ASSERT_EQ(shell.Count(), 2u);
    EXPECT_EQ(shell.At(1).owner, nullptr);
    EXPECT_EQ(shell.At(1).caption, L"Error") << "a null caption reads Error";
    EXPECT_EQ(shell.At(1).shownOn, GetCurrentThreadId());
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

DWORD WINAPI EndAfterAWhile(LPVOID) {
    Sleep(30);
    return 0;
}

TEST(Presenter, AWaitForPaintAndInputServesTheScreenUntilAThreadEndsAndAWaitForSentMessagesDoesNot) {
    WaitingPresenter presenter;
    std::thread ui([&] {
        compat::SetPresenter(&presenter);
        for (DWORD mask : {DWORD(QS_SENDMESSAGE), DWORD(QS_ALLINPUT)}) {
            size_t before = presenter.Timeouts().size();
            HANDLE worker = CreateThread(nullptr, 0, EndAfterAWhile, nullptr, 0, nullptr);
            EXPECT_EQ(MsgWaitForMultipleObjects(1, &worker, FALSE, INFINITE, mask), WAIT_OBJECT_0);
            size_t served = presenter.Timeouts().size() - before;
            if (mask == QS_SENDMESSAGE) {
                EXPECT_EQ(served, 0u) << "a wait for sent messages alone served the screen";
            } else {
                EXPECT_GE(served, 1u) << "the screen was not served while the thread waited";
            }
            CloseHandle(worker);
        }
        // A loop that removes every message serves the screen; one that
        // looks at timers alone does not.
        MSG msg;
        size_t before = presenter.Timeouts().size();
        PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE);
        EXPECT_EQ(presenter.Timeouts().size(), before);
        PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
        ASSERT_EQ(presenter.Timeouts().size(), before + 1);
        EXPECT_EQ(presenter.Timeouts().back(), 0u);
        compat::SetPresenter(nullptr);
    });
    ui.join();
}

}  // namespace
