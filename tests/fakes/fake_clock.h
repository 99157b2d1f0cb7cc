// A virtual clock for the unit tests: GetTickCount reads a counter that only
// Sleep (and the test) moves, Sleep returns at once after advancing it, and
// GetLocalTime hands out scripted dates.
#pragma once

#include "seam.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>

namespace fakes {

class FakeClock : public compat::ClockBackend {
public:
    // Installs itself as the clock; the destructor puts the previous one back.
    FakeClock();
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    DWORD TickCount() override;
    void Sleep(DWORD milliseconds) override;
    void LocalTime(SYSTEMTIME* time) override;

    // Moves the tick count forward without a Sleep.
    void Advance(DWORD milliseconds);
    void SetTickCount(DWORD ticks);
    // Every Sleep advances time by its argument plus this many milliseconds,
    // as a loaded system oversleeps.
    void SetSleepOvershoot(DWORD milliseconds);
    // Every Sleep also blocks this long in real time, so that a thread that
    // polls in a loop (a recording worker) does not spin.
    void SetRealSleep(std::chrono::microseconds duration);

    // The local time that GetLocalTime returns from now on.
    void SetLocalTime(const SYSTEMTIME& time);
    void SetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                      WORD milliseconds = 0);
    // Times handed out one per call before the one set above, so a test sees
    // how many readings a caller takes.
    void QueueLocalTime(const SYSTEMTIME& time);

    int SleepCalls() const { return sleepCalls_.load(); }
    DWORD SleptMilliseconds() const { return slept_.load(); }
    int LocalTimeCalls() const { return localTimeCalls_.load(); }

    static SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                               WORD milliseconds = 0);

private:
    compat::ClockBackend* previous_ = nullptr;
    std::atomic<DWORD> ticks_{1000000};
    std::atomic<DWORD> overshoot_{0};
    std::atomic<long long> realSleepMicroseconds_{0};
    std::atomic<int> sleepCalls_{0};
    std::atomic<DWORD> slept_{0};
    std::atomic<int> localTimeCalls_{0};
    std::mutex mutex_;
    SYSTEMTIME localTime_;
    std::deque<SYSTEMTIME> queued_;
};

}  // namespace fakes
