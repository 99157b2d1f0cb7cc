// Private to compat/core: the one lock that guards every kernel object, window
// record and message queue, the condition that every change signals, and the
// wait that kernel and message waits share.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "compat/seam.h"

namespace compat {

class MediaBackend;
class GraphicsBackend;

namespace detail {

using SteadyClock = std::chrono::steady_clock;
using Lock = std::unique_lock<std::mutex>;

// Never destroyed, so threads still running at exit never meet a dead lock.
std::mutex& GlobalMutex();
// Notified (with the lock held) whenever an object is signalled or a queue
// receives something; every blocked wait re-checks its condition then.
std::condition_variable& GlobalChanged();

// Locked: notifies GlobalChanged, and wakes the presenters of threads that
// wait for objects while they serve GUI events. For objects that become
// signalled.
void WakeObjectWaiters();

// Called with the lock held while waiting: returns true when input the caller
// wants is ready; may lower *wakeAt to the moment input will become ready.
using InputCheck = std::function<bool(SteadyClock::time_point* wakeAt)>;

// Blocks a waiting thread until wakeAt, or until something changed; the lock
// is held on entry and on return. The default waits on GlobalChanged.
using Block = std::function<void(Lock& lock, SteadyClock::time_point wakeAt)>;

// The wait behind WaitForSingleObject, WaitForMultipleObjects and
// MsgWaitForMultipleObjects. Returns WAIT_OBJECT_0 + index, WAIT_OBJECT_0 +
// count when input is ready, WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, const InputCheck& input,
                     const Block& block = nullptr);

// A time-out's deadline from now, ending on the timer's tick as on Windows
// (TimeoutEnd), or time_point::max() for INFINITE.
SteadyClock::time_point DeadlineAfter(DWORD milliseconds);

// The id of the calling thread; the thread routine of CreateThread sets it first.
void SetCurrentThreadIdForNewThread(DWORD id);
DWORD NewThreadId();

// Releases what user32 holds for the calling thread (its queue and windows) and
// answers messages still waiting to be served by it. Runs when a thread of
// CreateThread returns, and at thread exit for any other thread.
void ReleaseThreadUserState();

// Whether VELBROOK_FAULTS makes this call of a Win32 operation fail; its
// last error is then set (compat/faults.h).
bool Win32FaultInjected(const char* operation);

// The Windows error code for an errno value of the file system.
DWORD ErrorFromErrno(int error);

// Checks an open with this access and share mode (CreateFileW's) of the file
// open as fd against every other handle of it, in this process or another,
// and takes the open's own share state: ERROR_SUCCESS and, when the open
// takes part in sharing, the descriptor that holds its state until closed
// (else -1); or ERROR_SHARING_VIOLATION.
DWORD ShareOpenFile(int fd, DWORD desiredAccess, DWORD shareMode, int* holder);
// ERROR_SHARING_VIOLATION while a handle of the file at the path does not
// share delete access (a rename or a delete is refused then), else
// ERROR_SUCCESS.
DWORD CheckDeleteSharing(const std::string& path);

// Runs `use` with the descriptor of an open file handle, which stays open
// meanwhile; false, with ERROR_INVALID_HANDLE, for any other handle.
bool UseFile(HANDLE handle, const std::function<void(int fd)>& use);

// Whether the process owns top-level windows and each is hidden or
// minimised: Windows 11 then no longer grants it a finer timer. Unlocked.
bool EveryWindowOutOfSight();

// Whether the process opted out of the timer's throttling
// (PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION controlled and off).
bool IgnoresTimerThrottling();

// The installed backends, or the built-in defaults.
ShellBackend& Shell();
ClockBackend& Clock();
// The installed media and graphics backends, or null.
MediaBackend* InstalledMediaBackend();
GraphicsBackend* InstalledGraphicsBackend();
// The installed power backend, or null.
PowerBackend* InstalledPowerBackend();

}  // namespace detail
}  // namespace compat
