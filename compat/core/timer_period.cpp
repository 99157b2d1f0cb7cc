// The timer's period: Windows ends sleeps and wait time-outs on the system
// tick (15.625 ms) unless the process asked for a finer period with
// timeBeginPeriod, and from Windows 11 also while all its windows are out of
// sight, unless it opted out of that; GetTickCount moves on the system tick
// whatever was asked.
#include <windows.h>
#include <timeapi.h>

#include <map>
#include <mutex>

#include "compat/timeout.h"
#include "core_internal.h"

namespace compat {
namespace {

// The largest period that timeGetDevCaps reports on Windows.
const UINT kLongestPeriod = 1000000;

std::mutex& PeriodMutex() {
    static auto* mutex = new std::mutex();
    return *mutex;
}

// Requests in force: period -> count.
std::map<UINT, int>& Requests() {
    static auto* requests = new std::map<UINT, int>();
    return *requests;
}

}  // namespace

unsigned RequestedTimerPeriod() {
    std::lock_guard<std::mutex> lock(PeriodMutex());
    return Requests().empty() ? 0 : Requests().begin()->first;
}

unsigned EffectiveTimerPeriod() {
    if (detail::EveryWindowOutOfSight() && !detail::IgnoresTimerThrottling()) return 0;
    return RequestedTimerPeriod();
}

std::chrono::steady_clock::time_point TimeoutEnd(uint32_t milliseconds) {
    using std::chrono::steady_clock;
    if (milliseconds == INFINITE) return steady_clock::time_point::max();
    steady_clock::time_point due = steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (milliseconds == 0) return due;
    UINT period = EffectiveTimerPeriod();
    auto step = period != 0 ? std::chrono::duration_cast<steady_clock::duration>(std::chrono::milliseconds(period))
                            : std::chrono::duration_cast<steady_clock::duration>(kSystemTick);
    auto since = due.time_since_epoch();
    auto rounded = (since + step - steady_clock::duration(1)) / step * step;
    return steady_clock::time_point(rounded);
}

}  // namespace compat

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod) {
    if (uPeriod == 0 || uPeriod > compat::kLongestPeriod) return TIMERR_NOCANDO;
    std::lock_guard<std::mutex> lock(compat::PeriodMutex());
    ++compat::Requests()[uPeriod];
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT uPeriod) {
    std::lock_guard<std::mutex> lock(compat::PeriodMutex());
    auto request = compat::Requests().find(uPeriod);
    if (request == compat::Requests().end()) return TIMERR_NOCANDO;
    if (--request->second == 0) compat::Requests().erase(request);
    return TIMERR_NOERROR;
}
