// GetCurrentProcess and SetProcessInformation's power throttling class: what
// the process asked of the system's throttling of its execution speed and of
// its timer resolution. Windows 11 ignores a finer timer period of a process
// whose windows are all out of sight unless it opted out (timer_period.cpp).
#include <windows.h>
#include <processthreadsapi.h>

#include <mutex>

#include "compat/seam.h"
#include "core_internal.h"

namespace compat {
namespace {

const ULONG kThrottlingFlags =
    PROCESS_POWER_THROTTLING_EXECUTION_SPEED | PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;

std::mutex& ThrottlingMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

PowerThrottling& Throttling() {
    static PowerThrottling throttling{0, 0};
    return throttling;
}

}  // namespace

DWORD PowerBackend::RefusesPowerThrottling(ULONG) { return ERROR_SUCCESS; }

PowerThrottling CurrentPowerThrottling() {
    std::lock_guard<std::mutex> lock(ThrottlingMutex());
    return Throttling();
}

namespace detail {

bool IgnoresTimerThrottling() {
    PowerThrottling throttling = CurrentPowerThrottling();
    return (throttling.controlMask & PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION) != 0 &&
           (throttling.stateMask & PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION) == 0;
}

}  // namespace detail
}  // namespace compat

HANDLE WINAPI GetCurrentProcess(void) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

BOOL WINAPI SetProcessInformation(HANDLE hProcess, PROCESS_INFORMATION_CLASS ProcessInformationClass,
                                  LPVOID ProcessInformation, DWORD ProcessInformationSize) {
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The one class that the stand-in keeps; the state names the mechanisms
    // that the process controls (ControlMask) and, of those, the ones
    // throttled (StateMask). A ControlMask of 0 gives both back to the system.
    const auto* state = static_cast<const PROCESS_POWER_THROTTLING_STATE*>(ProcessInformation);
    if (ProcessInformationClass != ProcessPowerThrottling || state == nullptr ||
        ProcessInformationSize != sizeof(PROCESS_POWER_THROTTLING_STATE) ||
        state->Version != PROCESS_POWER_THROTTLING_CURRENT_VERSION ||
        (state->ControlMask & ~compat::kThrottlingFlags) != 0 || (state->StateMask & ~state->ControlMask) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    compat::PowerBackend* backend = compat::detail::InstalledPowerBackend();
    DWORD refused = backend != nullptr ? backend->RefusesPowerThrottling(state->ControlMask) : ERROR_SUCCESS;
    if (refused != ERROR_SUCCESS) {
        SetLastError(refused);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(compat::ThrottlingMutex());
    compat::Throttling() = {state->ControlMask, state->StateMask};
    return TRUE;
}
