#include "fakes/fake_clock.h"

#include <thread>

namespace fakes {

FakeClock::FakeClock() : localTime_(MakeTime(2024, 1, 31, 23, 59, 59)) {
    previous_ = compat::SetClockBackend(this);
}

FakeClock::~FakeClock() { compat::SetClockBackend(previous_); }

DWORD FakeClock::TickCount() { return ticks_.load(); }

void FakeClock::Sleep(DWORD milliseconds) {
    DWORD step = milliseconds + overshoot_.load();
    ticks_.fetch_add(step);
    slept_.fetch_add(step);
    sleepCalls_.fetch_add(1);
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
    if (!queued_.empty()) {
        *time = queued_.front();
        queued_.pop_front();
        return;
    }
    *time = localTime_;
}

void FakeClock::Advance(DWORD milliseconds) { ticks_.fetch_add(milliseconds); }

void FakeClock::SetTickCount(DWORD ticks) { ticks_.store(ticks); }

void FakeClock::SetSleepOvershoot(DWORD milliseconds) { overshoot_.store(milliseconds); }

void FakeClock::SetRealSleep(std::chrono::microseconds duration) { realSleepMicroseconds_.store(duration.count()); }

void FakeClock::SetLocalTime(const SYSTEMTIME& time) {
    std::lock_guard<std::mutex> lock(mutex_);
    localTime_ = time;
}

void FakeClock::SetLocalTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                             WORD milliseconds) {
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
    int y = year - (month < 3 ? 1 : 0);
    if (month >= 1 && month <= 12)
        t.wDayOfWeek = static_cast<WORD>((y + y / 4 - y / 100 + y / 400 + offsets[month - 1] + day) % 7);
    return t;
}

}  // namespace fakes
