// SetThreadExecutionState: each thread's continuous requirements, as Windows
// keeps them, and what the process as a whole requires, for the desktop's
// inhibitor (the power backend). A call without ES_CONTINUOUS only resets the
// idle timers, which the stand-in does not model; a thread's requirements go
// with it when it ends.
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>

#include "compat/seam.h"

namespace compat {
namespace {

std::atomic<PowerBackend*> g_powerBackend{nullptr};

const DWORD kRequirements = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED | ES_AWAYMODE_REQUIRED;

struct Requirements {
    std::mutex mutex;  // held while the backend hears of a change, so changes reach it in order
    std::map<const void*, DWORD> byThread;
    DWORD told = 0;  // what the backend last heard
};

Requirements& State() {
    static auto* state = new Requirements();
    return *state;
}

// What the process needs of the system and display states. Away mode alone
// does not hold off the idle sleep on Windows either: it takes
// ES_SYSTEM_REQUIRED too.
DWORD ProcessRequirement(const Requirements& state) {
    DWORD all = 0;
    for (const auto& thread : state.byThread) all |= thread.second;
    return all & (ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

// Records a thread's requirements; the backend hears the process's, if they changed.
void SetThreadRequirements(const void* thread, DWORD requirements) {
    Requirements& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (requirements == 0)
        state.byThread.erase(thread);
    else
        state.byThread[thread] = requirements;
    DWORD required = ProcessRequirement(state);
    if (required == state.told) return;
    state.told = required;
    PowerBackend* backend = g_powerBackend.load();
    if (backend != nullptr) backend->Require(required);
}

// The calling thread's continuous state; its requirements are dropped when
// the thread ends.
struct ThreadState {
    DWORD flags = ES_CONTINUOUS;
    ~ThreadState() {
        if ((flags & kRequirements) != 0) SetThreadRequirements(this, 0);
    }
};

ThreadState& CurrentThreadState() {
    thread_local ThreadState state;
    return state;
}

}  // namespace

PowerBackend* SetPowerBackend(PowerBackend* backend) { return g_powerBackend.exchange(backend); }

namespace detail {
PowerBackend* InstalledPowerBackend() { return g_powerBackend.load(); }
}  // namespace detail

}  // namespace compat

EXECUTION_STATE WINAPI SetThreadExecutionState(EXECUTION_STATE esFlags) {
    // Only the documented flags; ES_USER_PRESENT is no longer supported.
    const DWORD known = ES_CONTINUOUS | compat::kRequirements;
    if ((esFlags & ~known) != 0) return 0;
    compat::ThreadState& thread = compat::CurrentThreadState();
    EXECUTION_STATE previous = thread.flags;
    if ((esFlags & ES_CONTINUOUS) == 0) return previous;
    thread.flags = esFlags;
    compat::SetThreadRequirements(&thread, esFlags & compat::kRequirements);
    return previous;
}
