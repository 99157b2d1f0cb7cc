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
