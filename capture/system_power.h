// What a recording asks of the system's power management: that the machine
// and its display stay on while the pictures are taken. Windows cannot see
// that a screen is being recorded, so an unattended recording would
// otherwise meet the idle timer: the display goes off, the machine sleeps.
#pragma once

#include <windows.h>

// Holds (true) or releases (false) the calling thread's request that keeps
// the system and the display on. The request belongs to the thread: the one
// that records holds it while it records, and releases it on a pause and at
// the end.
void RequireSystemAwake(bool required);

// Windows 11 slows a process whose windows are all minimised or hidden: its
// finer timer period is ignored (the loop's sleeps end on 15.6 ms steps) and
// it runs on efficient cores at efficient frequencies (conversion and
// encoding fall behind). While recording (true) the process opts out of both;
// after it (false) the system manages them again. Where the system lacks the
// call (before Windows 8) or one of the mechanisms (the timer's, before
// Windows 11), what it has is used.
void OptOutOfPowerThrottling(bool optOut);
