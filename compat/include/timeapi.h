// The multimedia timer's period (WINMM).
#pragma once

#include "compat_base.h"

typedef UINT MMRESULT;

#define TIMERR_BASE 96
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO (TIMERR_BASE + 1)

// Asks for a timer period of uPeriod milliseconds (1 and up): while any
// request of the process is in force, Sleep and wait time-outs end on the
// finest period asked for instead of on the system tick. Each call is paired
// with a timeEndPeriod of the same period.
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
