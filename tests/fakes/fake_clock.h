// A virtual clock for the unit tests: GetTickCount and
// QueryUnbiasedInterruptTime read counters that only Sleep, time-outs (and the
// test) move, Sleep returns at once after advancing them, and GetLocalTime
// hands out scripted dates. A suspend of the machine moves the tick count
// alone, as on Windows. By default the tick count
// moves by the millisecond and sleeps last exactly what they ask; the Windows
// timer mode makes both as coarse as Windows' are.
#pragma once

#include "compat/seam.h"
#include "fakes/fake_modules.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <deque>
#include <functional>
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
    ULONGLONG UnbiasedInterruptTime() override;
    // The exact virtual time, whatever the timer mode.
    ULONGLONG PreciseUnbiasedInterruptTime() override;
    void Sleep(DWORD milliseconds) override;
    void LocalTime(SYSTEMTIME* time) override;
    // winmm.dll, the timer's module (fake_modules.h): its loads and look-ups
    // are calls of the log set here, which can fail them; without one they
    // succeed.
    DWORD LoadModule(const char* module, DWORD flags) override;
    DWORD FindProcedure(const char* module, const char* procedure) override;
    void FreeModule(const char* module) override;
    void LogModulesIn(CallLog* log) { modules_.SetLog(log); }
    // Loads of winmm.dll not yet freed.
    int LoadedModules() const { return modules_.Loaded(); }

    // Windows' timer: the tick count moves in steps of 15.625 ms (15 or 16),
    // and a Sleep or time-out ends on the first tick of the timer at or after
    // its time: the system tick at the default period, the millisecond once
    // a finer period is in force (asked for by any process, or as the program
    // asks with timeBeginPeriod and Windows grants it: not while every window
    // of the process is out of sight, unless it opted out of that).
    enum class TimerPeriod { kSystemTick, kMillisecond, kAsRequested };
    void UseWindowsTimer(TimerPeriod period);

    // Moves both clocks forward without a Sleep (the process stood still).
    void Advance(DWORD milliseconds);
    // The machine sleeps or hibernates this long: the tick count moves on, the
    // unbiased interrupt time does not.
    void Suspend(DWORD milliseconds);
    // A time-out of `milliseconds` running out (a wait that nothing ended).
    void WaitOut(DWORD milliseconds);
    void SetTickCount(DWORD ticks);
    // Every Sleep advances time by its argument plus this many milliseconds,
    // as a loaded system oversleeps.
    void SetSleepOvershoot(DWORD milliseconds);
    // Every Sleep also blocks this long in real time, so that a thread that
    // polls in a loop (a recording worker) does not spin.
    void SetRealSleep(std::chrono::microseconds duration);

    // Runs after each Sleep, on the sleeping thread (to end a pause at a
    // known time).
    void OnSleep(std::function<void()> hook);

    // The local time that GetLocalTime returns from now on.
    void SetLocalTime(const SYSTEMTIME& time);
    void SetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds = 0);
    // Times handed out one per call before the one set above, so a test sees
    // how many readings a caller takes.
    void QueueLocalTime(const SYSTEMTIME& time);

    int SleepCalls() const { return sleepCalls_.load(); }
    DWORD SleptMilliseconds() const { return static_cast<DWORD>(sleptMicros_.load() / 1000); }
    int LocalTimeCalls() const { return localTimeCalls_.load(); }

    static SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                               WORD milliseconds = 0);

private:
    // Advances the time to the end of a sleep or time-out; returns the
    // microseconds that passed.
    uint64_t EndWait(DWORD milliseconds);

    compat::ClockBackend* previous_ = nullptr;
    // The tick count at the origin, and the microseconds since then.
    std::atomic<DWORD> base_{1000000};
    std::atomic<uint64_t> micros_{0};
    std::atomic<uint64_t> suspendedMicros_{0};
    std::atomic<bool> windowsTimer_{false};
    std::atomic<TimerPeriod> period_{TimerPeriod::kSystemTick};
    std::atomic<DWORD> overshoot_{0};
    std::atomic<long long> realSleepMicroseconds_{0};
    std::atomic<int> sleepCalls_{0};
    std::atomic<uint64_t> sleptMicros_{0};
    std::atomic<int> localTimeCalls_{0};
    std::mutex mutex_;
    std::function<void()> onSleep_;
    SYSTEMTIME localTime_;
    std::deque<SYSTEMTIME> queued_;
    FakeModules modules_{nullptr};
};

}  // namespace fakes
