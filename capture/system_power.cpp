// The recording's requests to the system's power management.
#include "capture/system_power.h"

void RequireSystemAwake(bool required)
{
    // ES_CONTINUOUS makes the state last until the thread changes it again;
    // ES_CONTINUOUS alone clears it. A failure (it has none documented but
    // NULL) leaves the machine to its own timers: nothing to show the user.
    SetThreadExecutionState(required ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
}
