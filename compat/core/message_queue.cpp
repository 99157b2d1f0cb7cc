// Per-thread message queues: posted and sent messages, WM_QUIT, timers, the
// waits on them, and the presenter serving GUI events while a thread waits.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <unordered_map>

#include "user_internal.h"

namespace compat {
namespace detail {
namespace {

std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>& Queues() {
    static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>();
    return *queues;
}

// Releases the thread's user32 state when a thread that never went through
// CreateThread (the main thread, a std::thread) ends.
struct ThreadExitGuard {
    ~ThreadExitGuard() { ReleaseThreadUserState(); }
};
thread_local ThreadExitGuard t_exitGuard;

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

bool IsSameOrDescendant(HWND ancestor, HWND window) {
    for (WindowRecord* record = FindWindowRecord(window); record != nullptr;
         record = (record->style & WS_CHILD) != 0 ? FindWindowRecord(record->parent) : nullptr) {
        if (record->handle == ancestor) return true;
    }
    return false;
}

bool MatchesWindow(HWND filter, HWND window) {
    if (filter == nullptr) return true;
    if (filter == kThreadMessagesOnly) return window == nullptr;
    return window != nullptr && IsSameOrDescendant(filter, window);
}

bool MatchesRange(UINT message, UINT first, UINT last) {
    return (first == 0 && last == 0) || (message >= first && message <= last);
}

// Serves one message sent to the queue's thread; false when none waits.
bool ServeOneSent(Lock& lock, MessageQueue& queue) {
    if (queue.sent.empty()) return false;
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    queue.sent.pop_front();
    lock.unlock();
    LRESULT result =
        sent->call ? sent->call() : CallWindowProcedure(sent->hwnd, sent->message, sent->wParam, sent->lParam);
    lock.lock();
    sent->result = result;
    sent->done = true;
    GlobalChanged().notify_all();
    return true;
}

void ServeAllSent(Lock& lock, MessageQueue& queue) {
    while (ServeOneSent(lock, queue)) {}
}

// Queues a message for another thread and blocks until that thread has served
// it, serving messages sent to this thread meanwhile (as Windows does).
LRESULT SendToThread(Lock& lock, DWORD threadId, std::shared_ptr<SentMessage> sent) {
    auto target = FindQueue(threadId);
    if (!target) return 0;
    target->sent.push_back(sent);
    NotifyQueue(*target);
    auto mine = CurrentQueue();
    while (!sent->done) {
        if (ServeOneSent(lock, *mine)) continue;
        GlobalChanged().wait(lock);
    }
    return sent->result;
}

Timer* EarliestTimer(MessageQueue& queue, HWND filter, UINT first, UINT last) {
    if (!MatchesRange(WM_TIMER, first, last)) return nullptr;
    Timer* earliest = nullptr;
    for (Timer& timer : queue.timers) {
        if (!MatchesWindow(filter, timer.hwnd)) continue;
        if (earliest == nullptr || timer.due < earliest->due) earliest = &timer;
    }
    return earliest;
}

enum MessageKinds : UINT { kPosted = 1, kTimers = 2, kAll = kPosted | kTimers };

UINT KindsOf(UINT removeFlags) {
    UINT wanted = removeFlags >> 16;
    if (wanted == 0) return kAll;
    UINT kinds = 0;
    if ((wanted & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0) kinds |= kPosted;
    if ((wanted & QS_TIMER) != 0) kinds |= kTimers;
    return kinds;
}

// Retrieves the next message in Windows' order: posted messages, then WM_QUIT,
// then due timers.
bool TakeMessage(MessageQueue& queue, MSG* msg, HWND filter, UINT first, UINT last, bool remove, UINT kinds,
                 DWORD now) {
    if ((kinds & kPosted) != 0) {
        for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
            if (!MatchesWindow(filter, it->hwnd) || !MatchesRange(it->message, first, last)) continue;
            *msg = *it;
            if (remove) queue.posted.erase(it);
            return true;
        }
        if (queue.quit && MatchesWindow(filter, nullptr)) {
            *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, now, POINT{0, 0}};
            if (remove) queue.quit = false;
            return true;
        }
    }
    if ((kinds & kTimers) != 0) {
        Timer* timer = EarliestTimer(queue, filter, first, last);
        auto current = SteadyClock::now();
        if (timer != nullptr && timer->due <= current) {
            *msg = MSG{timer->hwnd, WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->procedure), now, POINT{0, 0}};
            if (remove) timer->due = current + std::chrono::milliseconds(timer->period);
            return true;
        }
    }
    return false;
}

// Checks the window filter of GetMessageW and PeekMessageW.
bool ValidFilter(HWND filter) {
    if (filter == nullptr || filter == kThreadMessagesOnly) return true;
    Lock lock(GlobalMutex());
    WindowRecord* record = FindWindowRecord(filter);
    if (record == nullptr || record->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// GetMessageW and PeekMessageW look at the queue: what is in it now is no
// longer new input.
void MarkQueueSeen(MessageQueue& queue) {
    queue.newPosted = false;
    queue.lastLook = SteadyClock::now();
}

DWORD MillisecondsUntil(SteadyClock::time_point when) {
    if (when == SteadyClock::time_point::max()) return INFINITE;
    auto now = SteadyClock::now();
    if (when <= now) return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

}  // namespace

std::shared_ptr<MessageQueue> FindQueue(DWORD threadId) {
    auto it = Queues().find(threadId);
    return it == Queues().end() ? nullptr : it->second;
}

std::shared_ptr<MessageQueue> CurrentQueue() {
    DWORD me = GetCurrentThreadId();
    auto& slot = Queues()[me];
    if (!slot) {
        (void)&t_exitGuard;  // registers the guard's destructor for this thread
        slot = std::make_shared<MessageQueue>();
        slot->threadId = me;
    }
    return slot;
}

void NotifyQueue(MessageQueue& queue) {
    GlobalChanged().notify_all();
    if (queue.presenter != nullptr) queue.presenter->Wake();
}

void ForgetWindowMessages(HWND window) {
    for (auto& entry : Queues()) {
        MessageQueue& queue = *entry.second;
        queue.posted.erase(
            std::remove_if(queue.posted.begin(), queue.posted.end(), [&](const MSG& m) { return m.hwnd == window; }),
            queue.posted.end());
        queue.timers.erase(
            std::remove_if(queue.timers.begin(), queue.timers.end(), [&](const Timer& t) { return t.hwnd == window; }),
            queue.timers.end());
    }
}

void ReleaseThreadUserState() {
    std::vector<std::function<void()>> dropped;
    {
        Lock lock(GlobalMutex());
        DWORD me = GetCurrentThreadId();
        auto queue = FindQueue(me);
        if (!queue) return;
        ForgetThreadWindows(me);
        Queues().erase(me);
        // Nobody will serve these any more: their senders get 0, as for a window that is gone.
        for (auto& sent : queue->sent) {
            sent->done = true;
            if (sent->dropped) dropped.push_back(std::move(sent->dropped));
        }
        queue->sent.clear();
        GlobalChanged().notify_all();
    }
    for (auto& call : dropped) call();
}

bool SendFromSystem(DWORD threadId, std::function<LRESULT()> call, std::function<void()> dropped) {
    Lock lock(GlobalMutex());
    auto queue = FindQueue(threadId);
    if (!queue) return false;
    auto sent = std::make_shared<SentMessage>();
    sent->call = std::move(call);
    sent->dropped = std::move(dropped);
    queue->sent.push_back(std::move(sent));
    NotifyQueue(*queue);
    return true;
}

void WakeObjectWaiters() {
    GlobalChanged().notify_all();
    for (auto& entry : Queues()) {
        MessageQueue& queue = *entry.second;
        if (queue.presenterWaitsForObjects && queue.presenter != nullptr) queue.presenter->Wake();
    }
}

LRESULT RunOnOwnerThread(HWND window, std::function<LRESULT()> call) {
    DWORD threadId;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(window);
        if (record == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        threadId = record->threadId;
    }
    return RunOnThread(threadId, std::move(call));
}

LRESULT RunOnThread(DWORD threadId, std::function<LRESULT()> call) {
    if (threadId == GetCurrentThreadId()) return call();
    Lock lock(GlobalMutex());
    auto sent = std::make_shared<SentMessage>();
    sent->call = std::move(call);
    return SendToThread(lock, threadId, sent);
}

}  // namespace detail
}  // namespace compat

using namespace compat::detail;

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    DWORD now = GetTickCount();
    Lock lock(GlobalMutex());
    std::shared_ptr<MessageQueue> queue;
    if (hWnd == nullptr) {
        queue = CurrentQueue();
    } else {
        WindowRecord* record = FindWindowRecord(hWnd);
        if (record == nullptr || record->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        queue = FindQueue(record->threadId);
        if (!queue) return FALSE;
    }
    queue->posted.push_back(MSG{hWnd, Msg, wParam, lParam, now, POINT{0, 0}});
    queue->newPosted = true;
    NotifyQueue(*queue);
    return TRUE;
}

void WINAPI PostQuitMessage(int nExitCode) {
    Lock lock(GlobalMutex());
    auto queue = CurrentQueue();
    queue->quit = true;
    queue->quitCode = nExitCode;
    queue->newPosted = true;
    NotifyQueue(*queue);
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    Lock lock(GlobalMutex());
    WindowRecord* record = FindWindowRecord(hWnd);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (record->threadId == GetCurrentThreadId()) {
        lock.unlock();
        return CallWindowProcedure(hWnd, Msg, wParam, lParam);
    }
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hWnd;
    sent->message = Msg;
    sent->wParam = wParam;
    sent->lParam = lParam;
    return SendToThread(lock, record->threadId, sent);
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!ValidFilter(hWnd)) return -1;
    for (;;) {
        DWORD now = GetTickCount();
        Lock lock(GlobalMutex());
        auto queue = CurrentQueue();
        ServeAllSent(lock, *queue);
        MarkQueueSeen(*queue);
        if (TakeMessage(*queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, kAll, now)) {
            return lpMsg->message != WM_QUIT ? TRUE : FALSE;
        }
        Timer* timer = EarliestTimer(*queue, hWnd, wMsgFilterMin, wMsgFilterMax);
        auto wakeAt = timer != nullptr ? timer->due : SteadyClock::time_point::max();
        if (compat::Presenter* presenter = queue->presenter) {
            // The presenter serves GUI events until something arrives for us (Wake).
            lock.unlock();
            presenter->WaitForEvents(MillisecondsUntil(wakeAt));
        } else if (wakeAt == SteadyClock::time_point::max()) {
            GlobalChanged().wait(lock);
        } else {
            GlobalChanged().wait_until(lock, wakeAt);
        }
    }
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ValidFilter(hWnd)) return FALSE;
    // A loop that removes every kind of message paints and takes the input:
    // the presenter serves the GUI events that are pending first.
    const UINT wanted = wRemoveMsg >> 16;
    if ((wRemoveMsg & PM_REMOVE) != 0 && hWnd == nullptr && wMsgFilterMin == 0 && wMsgFilterMax == 0 &&
        (wanted == 0 || (wanted & (QS_PAINT | QS_INPUT)) != 0)) {
        compat::Presenter* presenter;
        {
            Lock lock(GlobalMutex());
            presenter = CurrentQueue()->presenter;
        }
        if (presenter != nullptr) presenter->WaitForEvents(0);
    }
    DWORD now = GetTickCount();
    Lock lock(GlobalMutex());
    auto queue = CurrentQueue();
    ServeAllSent(lock, *queue);  // always, whatever the PM_QS_ flags ask to retrieve
    MarkQueueSeen(*queue);
    UINT kinds = KindsOf(wRemoveMsg);
    return TakeMessage(*queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, kinds, now)
               ? TRUE
               : FALSE;
}

BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }  // no keyboard input reaches the queues

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    if (lpMsg == nullptr) return 0;
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        auto procedure = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        bool known = false;
        {
            // Only a procedure that a live timer of this thread names is called,
            // never an address that some posted message carries.
            Lock lock(GlobalMutex());
            auto queue = CurrentQueue();
            known = std::any_of(queue->timers.begin(), queue->timers.end(), [&](const Timer& t) {
                return t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && t.procedure == procedure;
            });
        }
        if (known) procedure(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (lpMsg->hwnd == nullptr) return 0;
    {
        Lock lock(GlobalMutex());
        WindowRecord* record = FindWindowRecord(lpMsg->hwnd);
        if (record == nullptr || record->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    return CallWindowProcedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                         DWORD dwFlags) {
    // One slot of the wait is the queue's. No APC can be queued to a thread
    // here, so an alertable wait ends as any other.
    if (nCount > MAXIMUM_WAIT_OBJECTS - 1 || (dwFlags & ~(MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::shared_ptr<MessageQueue> queue;
    {
        Lock lock(GlobalMutex());
        queue = CurrentQueue();
    }
    // Input wakes the caller; serving it is the next PeekMessageW's job. Only
    // input that came since GetMessageW or PeekMessageW last looked counts,
    // unless the caller asks for any input in the queue. Sent messages never
    // stay seen: every look serves them.
    const bool anyInput = (dwFlags & MWMO_INPUTAVAILABLE) != 0;
    auto input = [queue, dwWakeMask, anyInput](SteadyClock::time_point* wakeAt) {
        if ((dwWakeMask & QS_SENDMESSAGE) != 0 && !queue->sent.empty()) return true;
        if ((dwWakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) != 0 && (!queue->posted.empty() || queue->quit) &&
            (anyInput || queue->newPosted)) {
            return true;
        }
        if ((dwWakeMask & QS_TIMER) != 0) {
            for (const Timer& timer : queue->timers) {
                if (!anyInput && timer.due <= queue->lastLook) continue;  // due when last seen
                if (timer.due <= SteadyClock::now()) return true;
                *wakeAt = std::min(*wakeAt, timer.due);
            }
        }
        return false;
    };
    const BOOL waitAll = (dwFlags & MWMO_WAITALL) != 0 ? TRUE : FALSE;
    // On a GUI thread, paint and input are GUI events: while the caller waits
    // for them, the presenter serves them, as the dispatch that follows such
    // a wait would; an object that becomes signalled wakes it.
    compat::Presenter* presenter = nullptr;
    if ((dwWakeMask & (QS_PAINT | QS_INPUT)) != 0) {
        Lock lock(GlobalMutex());
        presenter = queue->presenter;
    }
    if (presenter == nullptr) return WaitForObjects(nCount, pHandles, waitAll, dwMilliseconds, input);
    auto serve = [queue, presenter](Lock& lock, SteadyClock::time_point wakeAt) {
        queue->presenterWaitsForObjects = true;
        lock.unlock();
        presenter->WaitForEvents(MillisecondsUntil(wakeAt));
        lock.lock();
        queue->presenterWaitsForObjects = false;
    };
    return WaitForObjects(nCount, pHandles, waitAll, dwMilliseconds, input, serve);
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                       DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    DWORD period = std::min<DWORD>(std::max<DWORD>(uElapse, USER_TIMER_MINIMUM), USER_TIMER_MAXIMUM);
    Lock lock(GlobalMutex());
    if (hWnd != nullptr) {
        WindowRecord* record = FindWindowRecord(hWnd);
        if (record == nullptr) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (record->threadId != GetCurrentThreadId()) {
            SetLastError(ERROR_ACCESS_DENIED);  // a window's timers belong to its thread
            return 0;
        }
    }
    auto queue = CurrentQueue();
    auto existing = std::find_if(queue->timers.begin(), queue->timers.end(),
                                 [&](const Timer& t) { return t.hwnd == hWnd && t.id == nIDEvent; });
    if (hWnd == nullptr && existing == queue->timers.end()) {
        // A thread timer gets an id of its own unless it replaces one.
        static UINT_PTR nextThreadTimer = 0x7FF0;
        nIDEvent = ++nextThreadTimer;
    }
    Timer timer{hWnd, nIDEvent, period, lpTimerFunc, SteadyClock::now() + std::chrono::milliseconds(period)};
    if (existing != queue->timers.end()) {
        *existing = timer;
    } else {
        queue->timers.push_back(timer);
    }
    NotifyQueue(*queue);
    return hWnd != nullptr ? (nIDEvent != 0 ? nIDEvent : 1) : nIDEvent;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    Lock lock(GlobalMutex());
    auto queue = CurrentQueue();
    auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (it == queue->timers.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    queue->timers.erase(it);
    return TRUE;
}

namespace compat {
namespace detail {
namespace {

std::atomic<ProcessEnd> g_processEnd{nullptr};
bool g_sessionEnding = false;  // guarded by GlobalMutex

// The session's end is over and the process goes on: the next one may come.
void SessionGoesOn() {
    Lock lock(GlobalMutex());
    g_sessionEnding = false;
}

void EndProcess(int exitCode) {
    ProcessEnd end = g_processEnd.load();
    if (end == nullptr) std::exit(exitCode);
    end(exitCode);
    SessionGoesOn();  // only a test's hook returns
}

// WM_QUERYENDSESSION, then WM_ENDSESSION (TRUE), to the calling thread's
// top-level windows.
void EndThreadSession(LPARAM reason) {
    std::vector<HWND> windows;
    {
        Lock lock(GlobalMutex());
        DWORD me = GetCurrentThreadId();
        for (HWND window : TopLevelWindows()) {
            WindowRecord* record = FindWindowRecord(window);
            if (record != nullptr && record->threadId == me && !record->destroying) windows.push_back(window);
        }
    }
    // A signal cannot be refused, so the answer to the question changes nothing.
    for (HWND window : windows) SendMessageW(window, WM_QUERYENDSESSION, 0, reason);
    for (HWND window : windows) SendMessageW(window, WM_ENDSESSION, TRUE, reason);
}

}  // namespace
}  // namespace detail

void EndSession(LPARAM reason, int exitCode, AfterSessionEnd after) {
    using namespace detail;
    // The Restart Manager leaves the closing to the program.
    const bool endsProcess = after == AfterSessionEnd::EndProcess && (reason & ENDSESSION_CLOSEAPP) == 0;
    auto over = [endsProcess, exitCode] {
        if (endsProcess)
            EndProcess(exitCode);
        else
            SessionGoesOn();
    };
    std::vector<DWORD> threads;
    {
        Lock lock(GlobalMutex());
        if (g_sessionEnding) return;
        g_sessionEnding = true;
        for (HWND window : TopLevelWindows()) {
            WindowRecord* record = FindWindowRecord(window);
            if (record != nullptr && !record->destroying &&
                std::find(threads.begin(), threads.end(), record->threadId) == threads.end()) {
                threads.push_back(record->threadId);
            }
        }
    }
    if (threads.empty()) {
        over();  // no window to ask
        return;
    }
    // Each thread with windows is asked as the system asks it, and the
    // session's end is over once the last one has answered (or has ended
    // unasked).
    auto pending = std::make_shared<std::atomic<size_t>>(threads.size());
    auto answered = [pending, over] {
        if (--*pending == 0) over();
    };
    for (DWORD thread : threads) {
        auto ask = [reason, answered]() -> LRESULT {
            EndThreadSession(reason);
            answered();
            return 0;
        };
        if (!SendFromSystem(thread, ask, answered)) answered();
    }
}

ProcessEnd SetProcessEnd(ProcessEnd end) { return detail::g_processEnd.exchange(end); }

}  // namespace compat
