// Time-outs as Windows ends them, for the backends that wait on their own
// (free of the Windows headers, so X11 code can include it).
#pragma once

#include <chrono>
#include <cstdint>

namespace compat {

// Windows' system tick at the default timer period; GetTickCount moves in
// such steps (15 or 16 ms).
constexpr std::chrono::microseconds kSystemTick{15625};

// The finest timer period in milliseconds that timeBeginPeriod requests in
// force ask for, or 0 when there is none.
unsigned RequestedTimerPeriod();

// The period that the timer runs at for this process: the one requested,
// except that, as on Windows 11, a process whose windows are all minimised
// or hidden gets the system tick (0) unless it opted out of that throttling
// with SetProcessInformation.
unsigned EffectiveTimerPeriod();

// When a time-out of `milliseconds` from now ends on Windows: on the first
// tick of the timer (the system tick, or the effective period) at or after
// that time. time_point::max() for INFINITE; now for 0.
std::chrono::steady_clock::time_point TimeoutEnd(uint32_t milliseconds);

}  // namespace compat
