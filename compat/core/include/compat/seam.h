// The device seam: the Windows calls that reach a backend. The product installs
// the desktop backends (compat/desktop), the unit tests install tests/fakes.
// Each Set... function returns the backend it replaces; nullptr restores the
// built-in default.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <string>

#include "compat/timeout.h"
#include "compat/withdrawal.h"

namespace compat {

// The system modules that a backend stands behind, as LoadLibraryExW and
// GetProcAddress find them (system_modules.cpp lists each module's exports
// and its backend): ERROR_SUCCESS by default, or the Win32 error of a system
// without the module or the function. FreeModule hears each FreeLibrary of a
// module that was loaded.
class ModuleProvider {
public:
    virtual ~ModuleProvider() = default;
    virtual DWORD LoadModule(const char* module, DWORD flags);
    virtual DWORD FindProcedure(const char* module, const char* procedure);
    virtual void FreeModule(const char* module);
};

// Shell and user services.
//
// A message box is a window of the thread that called MessageBoxW (class
// "#32770", as on Windows), which runs the box's modal loop; the backend only
// shows it. ShowMessageBox runs on the thread of the owner window (the
// calling thread when there is none), as a message sent there; it returns at
// once, false when nothing can be shown. The backend answers for the user by
// posting WM_COMMAND with the button's id (IDOK, IDCANCEL) to `box`; the box
// also ends when the program posts or sends the same. CloseMessageBox then
// takes it off the screen, on the same thread as ShowMessageBox.
class ShellBackend {
public:
    virtual ~ShellBackend() = default;
    virtual bool ShowMessageBox(HWND box, HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) = 0;
    virtual void CloseMessageBox(HWND box) = 0;
    // The item list is freed by the caller with CoTaskMemFree; shell_items.h
    // builds one that names a path.
    virtual PIDLIST_ABSOLUTE BrowseForFolder(LPBROWSEINFOW info) = 0;
    // The paths whole, however long: the calls with a caller's buffer check
    // that they fit it.
    virtual BOOL PathFromIDList(PCIDLIST_ABSOLUTE pidl, std::wstring* path) = 0;
    virtual HRESULT FolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, std::wstring* path) = 0;
    virtual LANGID UserDefaultUILanguage() = 0;
};

// Time. The default is the real clock; the tests install a virtual one in
// which Sleep advances time at once. The clock stands behind the timer's
// module, "winmm.dll".
class ClockBackend : public ModuleProvider {
public:
    virtual ~ClockBackend() = default;
    // Milliseconds since start-up, the time the machine slept included.
    virtual DWORD TickCount() = 0;
    // 100-ns units since start-up, without the time the machine slept: as of
    // the last system tick, and read from the timer itself (Windows 10's
    // QueryUnbiasedInterruptTimePrecise; by default the same reading).
    virtual ULONGLONG UnbiasedInterruptTime() = 0;
    virtual ULONGLONG PreciseUnbiasedInterruptTime() { return UnbiasedInterruptTime(); }
    virtual void Sleep(DWORD milliseconds) = 0;
    virtual void LocalTime(SYSTEMTIME* time) = 0;
};

// What keeps the machine awake: the desktop's inhibitor on Linux. The core
// keeps each thread's execution state as Windows does and tells the backend
// what the process as a whole requires whenever that changes: ES_SYSTEM_REQUIRED
// (no sleep), ES_DISPLAY_REQUIRED (no idle display), both, or 0 (the request
// released). Called on the thread whose state changed, one call at a time.
// It also stands behind kernel32.dll's functions that a program looks up at
// run time ("SetProcessInformation"), which a system may lack.
class PowerBackend : public ModuleProvider {
public:
    virtual ~PowerBackend() = default;
    virtual void Require(DWORD executionState) = 0;
    // Whether the system takes a valid SetProcessInformation power
    // throttling request that controls these mechanisms: ERROR_SUCCESS by
    // default, or the error of a system that lacks one (Windows 10 knows no
    // PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION).
    virtual DWORD RefusesPowerThrottling(ULONG controlMask);
};

// Mirrors window records on a real screen (the GTK presenter). Core calls the
// On... hooks on the thread that owns the window, after the record changed,
// and lets the presenter serve its events while that thread waits in
// GetMessageW. SnapshotWindow (window_record.h) reads a record.
// OnCreate comes once WM_CREATE has succeeded and the parent is shown: a
// parent's OnCreate comes before those of the children that it created in its
// own WM_CREATE, and the snapshot then already holds their text, font and
// state. Other hooks come only for windows that had their OnCreate; OnDestroy
// comes for the children first.
class Presenter {
public:
    virtual ~Presenter() = default;
    virtual void OnCreate(HWND window) = 0;
    virtual void OnDestroy(HWND window) = 0;
    virtual void OnShow(HWND window, int showCommand) = 0;
    virtual void OnTextChanged(HWND window) = 0;
    virtual void OnEnableChanged(HWND window) = 0;
    virtual void OnFontChanged(HWND window) = 0;
    // Serves GUI events on the presenter's thread until Wake is called or the
    // time-out (INFINITE for none) has passed.
    virtual void WaitForEvents(DWORD timeoutMs) = 0;
    // From any thread: makes the current or next WaitForEvents return. Core
    // calls it with its own lock held, so it must only signal: never block,
    // never call back into core.
    virtual void Wake() = 0;
};

// What follows once every window has answered WM_ENDSESSION: the system ends
// the process (a log-off, a shutdown), or the session goes on (a shutdown
// that the user cancelled while a program held it).
enum class AfterSessionEnd { EndProcess, GoOn };

// The session ends (a shutdown, a log-off, or on Linux a signal that ends
// the program, or the display that went away). From any thread, but not from
// a signal handler. As Windows ends a session: WM_QUERYENDSESSION and then
// WM_ENDSESSION (wParam TRUE, lParam `reason`) are sent to every top-level
// window, each served by its thread wherever that thread serves sent
// messages (its message loop, a modal loop, a wait that serves them); once
// every one has been answered, the process ends with `exitCode` where
// `after` says so: nothing after WM_ENDSESSION reaches the program then.
// With ENDSESSION_CLOSEAPP in `reason` (the Restart Manager) the process is
// never ended for the program: it must close itself. A second call while one
// runs is ignored.
void EndSession(LPARAM reason, int exitCode = 0, AfterSessionEnd after = AfterSessionEnd::EndProcess);
// How the process ends after a session end: std::exit by default; the tests
// install their own. Returns the one it replaces; nullptr restores std::exit.
using ProcessEnd = void (*)(int exitCode);
ProcessEnd SetProcessEnd(ProcessEnd end);

// What the process last asked of the system's power throttling
// (SetProcessInformation with ProcessPowerThrottling): the mechanisms it
// controls and, of those, the ones throttled; {0, 0} leaves both to the system.
struct PowerThrottling {
    ULONG controlMask;
    ULONG stateMask;
};
PowerThrottling CurrentPowerThrottling();

// The directories that SetDefaultDllDirectories last chose (0: never called).
DWORD DefaultDllDirectories();

ShellBackend* SetShellBackend(ShellBackend* backend);
ClockBackend* SetClockBackend(ClockBackend* backend);
// None by default: nothing is asked of the desktop.
PowerBackend* SetPowerBackend(PowerBackend* backend);
// The built-in clock, which is Windows' (see timeout.h): what runs when no
// other clock is installed.
ClockBackend& SystemClock();
// Installs the presenter for the calling thread, which becomes the GUI thread.
// Windows the thread already has are announced to it (OnCreate).
Presenter* SetPresenter(Presenter* presenter);

}  // namespace compat
