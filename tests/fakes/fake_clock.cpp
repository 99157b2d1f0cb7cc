#include "fakes/fake_clock.h"

#include <thread>

#include "compat/timeout.h"

namespace fakes {

// Clocks that overlap must be destroyed in reverse order of creation, since each one restores the
// backend it found.
FakeClock::FakeClock() : localTime_(MakeTime(2024, 1, 31, 23, 59, 59)) { previous_ = compat::SetClockBackend(this); }

FakeClock::~FakeClock() { compat::SetClockBackend(previous_); }

DWORD FakeClock::LoadModule(const char* module, DWORD flags) { return modules_.Load(module, flags); }
DWORD FakeClock::FindProcedure(const char* module, const char* procedure) { return modules_.Find(module, procedure); }
void FakeClock::FreeModule(const char* module) { modules_.Free(module); }

namespace {

const uint64_t kTickMicros = static_cast<uint64_t>(compat::kSystemTick.count());

// The unbiased interrupt time at the tick count's origin, in microseconds.
const uint64_t kUnbiasedOrigin = 5000000000u;

}  // namespace

// Suspended time is added before rounding down to a tick. With 20,000 microseconds passed and a
// tick of 15,625, the count is 15 ms above the base.
DWORD FakeClock::TickCount() {
    uint64_t micros = micros_.load() + suspendedMicros_.load();
    if (windowsTimer_.load()) micros = micros / kTickMicros * kTickMicros;
    return base_.load() + static_cast<DWORD>(micros / 1000);
}

ULONGLONG FakeClock::UnbiasedInterruptTime() {
    uint64_t micros = kUnbiasedOrigin + micros_.load();
    if (windowsTimer_.load()) micros = micros / kTickMicros * kTickMicros;
    // The interrupt time is in units of 100 ns, ten to the microsecond.
    return micros * 10;
}

ULONGLONG FakeClock::PreciseUnbiasedInterruptTime() { return (kUnbiasedOrigin + micros_.load()) * 10; }

uint64_t FakeClock::EndWait(DWORD milliseconds) {
    uint64_t now = micros_.load();
    uint64_t end = now + static_cast<uint64_t>(milliseconds) * 1000;
    if (windowsTimer_.load() && milliseconds != 0) {
        uint64_t step = kTickMicros;
        TimerPeriod period = period_.load();
        if (period == TimerPeriod::kMillisecond) {
            step = 1000;
        } else if (period == TimerPeriod::kAsRequested && compat::EffectiveTimerPeriod() != 0) {
            step = static_cast<uint64_t>(compat::EffectiveTimerPeriod()) * 1000;
        }
        end = (end + step - 1) / step * step;
    }
    micros_.store(end);
    return end - now;
}

void FakeClock::UseWindowsTimer(TimerPeriod period) {
    // The period is stored before the flag, so a thread that sees the mode on also sees its
    // period.
    period_.store(period);
    windowsTimer_.store(true);
}

void FakeClock::Sleep(DWORD milliseconds) {
    uint64_t passed = EndWait(milliseconds);
    // The overshoot comes after the rounding, so a sleep can end between two ticks.
    micros_.fetch_add(static_cast<uint64_t>(overshoot_.load()) * 1000);
    sleptMicros_.fetch_add(passed + static_cast<uint64_t>(overshoot_.load()) * 1000);
    sleepCalls_.fetch_add(1);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The hook is copied and run without the lock, so it may itself call OnSleep or
        // SetLocalTime, which take the same mutex.
        hook = onSleep_;
    }
    if (hook) hook();
    // Time passes at once, but a polling thread must not starve the others.
    long long real = realSleepMicroseconds_.load();
    if (real > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(real));
    else
        std::this_thread::yield();
}

void FakeClock::LocalTime(SYSTEMTIME* time) {
    localTimeCalls_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    // Queued times go first, each used once; after that the fixed time is returned on every call.
    if (!queued_.empty()) {
        *time = queued_.front();
        queued_.pop_front();
        return;
    }
    *time = localTime_;
}

void FakeClock::Advance(DWORD milliseconds) { micros_.fetch_add(static_cast<uint64_t>(milliseconds) * 1000); }

void FakeClock::Suspend(DWORD milliseconds) { suspendedMicros_.fetch_add(static_cast<uint64_t>(milliseconds) * 1000); }

// Rounds like Sleep but adds no overshoot, runs no hook and leaves the sleep counters alone.
void FakeClock::WaitOut(DWORD milliseconds) { EndWait(milliseconds); }

void FakeClock::OnSleep(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onSleep_ = std::move(hook);
}

void FakeClock::SetTickCount(DWORD ticks) {
    // The unbiased time goes on; only the tick count's origin moves.
    base_.store(ticks - static_cast<DWORD>((micros_.load() + suspendedMicros_.load()) / 1000));
}

void FakeClock::SetSleepOvershoot(DWORD milliseconds) { overshoot_.store(milliseconds); }

void FakeClock::SetRealSleep(std::chrono::microseconds duration) { realSleepMicroseconds_.store(duration.count()); }

// Times still in the queue are handed out before this one.
void FakeClock::SetLocalTime(const SYSTEMTIME& time) {
    std::lock_guard<std::mutex> lock(mutex_);
    localTime_ = time;
}

void FakeClock::SetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds) {
    SetLocalTime(MakeTime(year, month, day, hour, minute, second, milliseconds));
}

void FakeClock::QueueLocalTime(const SYSTEMTIME& time) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(time);
}

SYSTEMTIME FakeClock::MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                               WORD milliseconds) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = milliseconds;
    // Day of the week by Sakamoto's method; GetLocalTime fills it in too.
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so that a leap day falls at its end. For 31
    // January 2024, y is 2023 and the sum is 2023 + 505 - 20 + 5 + 0 + 31 = 2544, which leaves 3,
    // a Wednesday.
    int y = year - (month < 3 ? 1 : 0);
    // Keeps the index inside the table; for another month the day of the week stays 0.
    if (month >= 1 && month <= 12)
        t.wDayOfWeek = static_cast<WORD>((y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + day) % 7);
    return t;
}

}  // namespace fakes
