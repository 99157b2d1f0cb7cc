// The recording's requests to the system's power management.
#include "capture/system_power.h"

#include <processthreadsapi.h>

typedef BOOL(WINAPI* SetProcessInformationFunction)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);

// Asks for the throttling state; true when the system took it.
static bool SetPowerThrottling(SetProcessInformationFunction setProcessInformation, ULONG controlMask)
{
    PROCESS_POWER_THROTTLING_STATE state = {};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = controlMask;
    state.StateMask = 0;  // each mechanism controlled is off
    return setProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state) != FALSE;
}

void RequireSystemAwake(bool required)
{
    // ES_CONTINUOUS makes the state last until the thread changes it again;
    // ES_CONTINUOUS alone clears it. A failure (NULL) leaves the machine to
    // its own timers: nothing to show the user.
    SetThreadExecutionState(required ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
}

void OptOutOfPowerThrottling(bool optOut)
{
    // Looked up at run time: kernel32.dll has it from Windows 8 on.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    SetProcessInformationFunction setProcessInformation =
        kernel32 != NULL ? reinterpret_cast<SetProcessInformationFunction>(
                               reinterpret_cast<void (*)(void)>(GetProcAddress(kernel32, "SetProcessInformation")))
                         : NULL;
    if (setProcessInformation == NULL)
    {
        return;
    }
    if (!optOut)
    {
        SetPowerThrottling(setProcessInformation, 0);
        return;
    }
    // A Windows 10 that does not know the timer's mechanism refuses the
    // pair: the execution speed alone then.
    if (!SetPowerThrottling(setProcessInformation, PROCESS_POWER_THROTTLING_EXECUTION_SPEED |
                                                       PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION))
    {
        SetPowerThrottling(setProcessInformation, PROCESS_POWER_THROTTLING_EXECUTION_SPEED);
    }
}
