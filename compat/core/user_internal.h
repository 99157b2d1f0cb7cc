// Private to compat/core: window classes and records, per-thread message
// queues and the helpers that user32's parts share. What is marked "locked"
// needs GlobalMutex held, what is marked "unlocked" must be called without it.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_internal.h"

namespace compat {
namespace detail {

struct WindowClass {
    std::wstring name;
    ATOM atom = 0;
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    bool presented = true;  // false: the shell shows its windows (message boxes), not the presenter
};

struct WindowRecord {
    HWND handle = nullptr;
    std::shared_ptr<const WindowClass> windowClass;
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, width = 0, height = 0;  // children: parent's client area; top-level: screen
    UINT_PTR id = 0;
    HWND parent = nullptr;  // WS_CHILD windows
    HWND owner = nullptr;   // top-level windows created with a parent
    WNDPROC procedure = nullptr;
    HINSTANCE instance = nullptr;
    HFONT font = nullptr;
    DWORD threadId = 0;
    std::vector<HWND> children;   // creation order, which is also the z-order
    bool created = false;         // WM_CREATE succeeded
    bool announced = false;       // the presenter got OnCreate
    bool destroying = false;      // DestroyWindow has begun
    bool blocksShutdown = false;  // ShutdownBlockReasonCreate, with its reason
    std::wstring blockReason;
};

// A message (or a call) sent to a thread, waiting to be served by it.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<LRESULT()> call;  // runs instead of a window procedure when set
    std::function<void()> dropped;  // runs (unlocked) when the thread ends without serving it
    LRESULT result = 0;
    bool done = false;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    DWORD period = 0;
    TIMERPROC procedure = nullptr;
    SteadyClock::time_point due;
};

struct MessageQueue {
    DWORD threadId = 0;
    std::deque<MSG> posted;
    bool quit = false;
    int quitCode = 0;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<Timer> timers;
    Presenter* presenter = nullptr;
    bool presenterWaitsForObjects = false;  // MsgWaitForMultipleObjects serves GUI events
    // What GetMessageW and PeekMessageW last saw: input in the queue then is
    // no longer new, and wakes a wait only with MWMO_INPUTAVAILABLE.
    bool newPosted = false;  // posted (or WM_QUIT) since the last look
    SteadyClock::time_point lastLook{};
};

// locked
WindowRecord* FindWindowRecord(HWND window);
// A WS_CHILD window that has its parent.
bool IsChildWindow(const WindowRecord& record);
// The windows the thread owns, in no particular order.
std::vector<HWND> ThreadWindows(DWORD threadId);
// The top-level windows in z-order, topmost first.
const std::vector<HWND>& TopLevelWindows();
// Locked: notes whether the process has top-level windows and every one of
// them is hidden or minimised (EveryWindowOutOfSight).
void RefreshSight();
// The class of that name or atom; a program's class hides a system class of
// the same name.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name);
std::shared_ptr<MessageQueue> FindQueue(DWORD threadId);
std::shared_ptr<MessageQueue> CurrentQueue();  // created on first use
// Wakes every waiter and the presenter of the queue's thread.
void NotifyQueue(MessageQueue& queue);
// Drops the timers and posted messages of a window that is going away.
void ForgetWindowMessages(HWND window);
// Drops the records of a thread's windows without calling their procedures.
void ForgetThreadWindows(DWORD threadId);

// either way: they touch no shared state
// A name given as an integer atom (MAKEINTATOM) rather than as text.
bool IsAtom(LPCWSTR name);
// Copies text into a caller's buffer of `capacity` characters as WM_GETTEXT
// does: truncated, always terminated; the number of characters copied.
LRESULT CopyText(const std::wstring& text, WPARAM capacity, LPARAM buffer);

// unlocked
// Runs `read` on the window's record under the lock; `failed` and
// ERROR_INVALID_WINDOW_HANDLE for a window that is gone.
template <typename Result, typename Read>
Result ReadRecord(HWND window, Result failed, Read read) {
    Lock lock(GlobalMutex());
    WindowRecord* record = FindWindowRecord(window);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return failed;
    }
    return read(*record);
}

// Calls the window's procedure on the calling thread; 0 for a window that is gone.
LRESULT CallWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Runs `call` on the thread that owns the window, as a sent message would.
LRESULT RunOnOwnerThread(HWND window, std::function<LRESULT()> call);
// The same for a thread; 0 when it has no queue (it has ended).
LRESULT RunOnThread(DWORD threadId, std::function<LRESULT()> call);

enum class PresenterHook { Text, Enable, Font, Show, Destroy };
// Tells the presenter of the calling thread about a change of a window it shows.
void NotifyPresenter(HWND window, PresenterHook hook, int showCommand = 0);
// OnCreate for a created window whose parent the presenter already shows, then
// for its children.
void AnnounceWindow(HWND window);
// Announces the calling thread's top-level windows to a newly installed presenter.
void AnnounceThreadWindows();
// Queues `call` for the thread as the system sends a message: nobody waits
// for its answer. `dropped` runs instead when the thread ends first. False
// when the thread has no queue.
bool SendFromSystem(DWORD threadId, std::function<LRESULT()> call, std::function<void()> dropped);

// The system control classes, and the dialog class of message boxes.
LRESULT CALLBACK StaticProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK EditProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ButtonProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK MessageBoxProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetWindowFont(HWND window, HFONT font);
HFONT GetWindowFont(HWND window);

// The description of a font of CreateFontW; false for any other handle.
bool FontDescription(HFONT font, LOGFONTW* logFont);

}  // namespace detail
}  // namespace compat
