// SetProcessInformation's power throttling, and the timer that Windows 11
// gives a process whose windows are all out of sight: the system tick,
// whatever finer period it asked for, unless it opted out.
#include <windows.h>
#include <processthreadsapi.h>
#include <timeapi.h>

#include <gtest/gtest.h>

#include <vector>

#include "compat/seam.h"
#include "compat/timeout.h"

namespace {

BOOL Throttle(ULONG controlMask, ULONG stateMask, ULONG version = PROCESS_POWER_THROTTLING_CURRENT_VERSION) {
    PROCESS_POWER_THROTTLING_STATE state = {version, controlMask, stateMask};
    return SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

const ULONG kBoth = PROCESS_POWER_THROTTLING_EXECUTION_SPEED | PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;

struct RequestCase {
    const char* name;
    ULONG version;
    ULONG controlMask;
    ULONG stateMask;
    bool accepted;
};

TEST(PowerThrottling, SetProcessInformationTakesValidStatesAlone) {
    const RequestCase cases[] = {
        {"both opted out", 1, kBoth, 0, true},
        {"the speed throttled", 1, PROCESS_POWER_THROTTLING_EXECUTION_SPEED, PROCESS_POWER_THROTTLING_EXECUTION_SPEED,
         true},
        {"back to the system", 1, 0, 0, true},
        {"another version", 2, kBoth, 0, false},
        {"an unknown mechanism", 1, 0x2, 0, false},
        {"a state outside the control mask", 1, PROCESS_POWER_THROTTLING_EXECUTION_SPEED,
         PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION, false},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Throttle(0, 0));
        SetLastError(0);
        EXPECT_EQ(Throttle(c.controlMask, c.stateMask, c.version), c.accepted ? TRUE : FALSE);
        EXPECT_EQ(GetLastError(), c.accepted ? 0u : static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        compat::PowerThrottling now = compat::CurrentPowerThrottling();
        EXPECT_EQ(now.controlMask, c.accepted ? c.controlMask : 0u);
        EXPECT_EQ(now.stateMask, c.accepted ? c.stateMask : 0u);
    }
    PROCESS_POWER_THROTTLING_STATE state = {1, kBoth, 0};
    EXPECT_FALSE(SetProcessInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state - 1));
    EXPECT_FALSE(SetProcessInformation(GetCurrentProcess(), ProcessMemoryPriority, &state, sizeof state));
    EXPECT_FALSE(SetProcessInformation(reinterpret_cast<HANDLE>(8), ProcessPowerThrottling, &state, sizeof state));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Looked up at run time, as a program that must start on older systems does.
    HMODULE kernel32 = GetModuleHandleW(L"KERNEL32.DLL");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(GetProcAddress(kernel32, "SetProcessInformation"),
              reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetProcessInformation)));
    EXPECT_TRUE(FreeLibrary(kernel32));
    EXPECT_EQ(GetModuleHandleW(L"kernel32.dll"), kernel32) << "loaded from the process's start, for good";
    EXPECT_EQ(GetModuleHandleW(L"mfplat.dll"), nullptr) << "not loaded";
}

struct SightCase {
    const char* name;
    std::vector<int> shows;  // one top-level window per show command, in order
    ULONG controlMask;
    unsigned period;
};

TEST(PowerThrottling, AWindowOwnerOutOfSightGetsTheSystemTickUnlessItOptedOut) {
    const SightCase cases[] = {
        {"no window", {}, 0, 1},
        {"a window on the screen", {SW_SHOWNORMAL}, 0, 1},
        {"its window minimised", {SW_SHOWMINIMIZED}, 0, 0},
        {"its window hidden", {SW_HIDE}, 0, 0},
        {"minimised, then restored", {SW_MINIMIZE, SW_RESTORE}, 0, 1},
        {"minimised, then shown as it was", {SW_MINIMIZE, SW_SHOW}, 0, 0},
        {"minimised, opted out of the timer's throttling", {SW_SHOWMINIMIZED}, kBoth, 1},
        {"minimised, opted out of the speed's alone", {SW_SHOWMINIMIZED}, PROCESS_POWER_THROTTLING_EXECUTION_SPEED, 0},
    };
    ASSERT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    for (const SightCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Throttle(c.controlMask, 0));
        HWND window = nullptr;
        if (!c.shows.empty()) {
            window = CreateWindowExW(0, L"STATIC", L"", WS_CAPTION, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            ASSERT_NE(window, nullptr);
            for (int show : c.shows) ShowWindow(window, show);
        }
        EXPECT_EQ(compat::EffectiveTimerPeriod(), c.period);
        if (window != nullptr) DestroyWindow(window);
        EXPECT_EQ(compat::EffectiveTimerPeriod(), 1u) << "no window left";
    }
    // A second window on the screen keeps the finer timer.
    HWND minimised = CreateWindowExW(0, L"STATIC", L"", WS_CAPTION, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    HWND shown = CreateWindowExW(0, L"STATIC", L"", WS_CAPTION, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(minimised, SW_SHOWMINIMIZED);
    EXPECT_EQ(compat::EffectiveTimerPeriod(), 0u) << "the second is not shown yet";
    ShowWindow(shown, SW_SHOWNORMAL);
    EXPECT_EQ(compat::EffectiveTimerPeriod(), 1u);
    DestroyWindow(shown);
    DestroyWindow(minimised);
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    ASSERT_TRUE(Throttle(0, 0));
}

}  // namespace
