// Threads, events and waits.
#include <windows.h>

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>

#include "compat/seam.h"

namespace {

DWORD WINAPI ReturnParameter(LPVOID parameter) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(parameter)); }

DWORD WINAPI WaitForEventThenReturn7(LPVOID parameter) {
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    return 7;
}

TEST(Threads, ExitCodeIsTheRoutineResultOnceTheThreadHasEnded) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForEventThenReturn7, event, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(CloseHandle(event));
}

TEST(Threads, ThreadNeverWaitedForLeaksNothing) {
    HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(3), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
}

// The stack the thread runs on, in bytes.
DWORD WINAPI StackSize(LPVOID) {
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    pthread_attr_getstacksize(&attributes, &size);
    pthread_attr_destroy(&attributes);
    return static_cast<DWORD>(size >> 10);
}

// As Windows sizes a thread's stack for Velbrook.exe (linked with a 2 MB
// reservation): a thread gets no more room than there, so one that would
// overflow there overflows here too.
TEST(Threads, TheStackIsAsLargeAsWindowsReservesIt) {
    struct Case {
        SIZE_T size;
        DWORD flags;
        DWORD kib;
    };
    const Case cases[] = {
        {0, 0, 2048},                                         // the executable's default
        {64 << 10, 0, 2048},                                  // a commit within it
        {(7 << 20) / 2, 0, 4096},                             // 3.5 MB committed: 4 MB reserved
        {256 << 10, STACK_SIZE_PARAM_IS_A_RESERVATION, 256},  // the reservation itself
        {100 << 10, STACK_SIZE_PARAM_IS_A_RESERVATION, 128},  // to 64 KB
        {0, STACK_SIZE_PARAM_IS_A_RESERVATION, 2048},         // none given
    };
    // Instrumented builds give threads more (the sanitizers need it).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kExact = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    constexpr bool kExact = false;
#else
    constexpr bool kExact = true;
#endif
#else
    constexpr bool kExact = true;
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, flags " + std::to_string(c.flags));
        HANDLE thread = CreateThread(nullptr, c.size, StackSize, nullptr, c.flags, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD kib = 0;
        EXPECT_TRUE(GetExitCodeThread(thread, &kib));
        if (kExact)
            EXPECT_EQ(kib, c.kib);
        else
            EXPECT_GE(kib, c.kib);
        CloseHandle(thread);
    }
}

TEST(Events, AutoResetReleasesOneWaitManualResetStays) {
    HANDLE autoEvent = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manualEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
    ResetEvent(manualEvent);
    EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);
    CloseHandle(autoEvent);
    CloseHandle(manualEvent);
}

TEST(Waits, MultipleObjectsAnyAllAndTimeOut) {
    HANDLE events[2] = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 20), WAIT_TIMEOUT);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
    SetEvent(events[0]);
    EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
    CloseHandle(events[0]);
    CloseHandle(events[1]);
}

TEST(Handles, ClosedOrBogusHandleFailsWithInvalidHandle) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_TRUE(CloseHandle(event));
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(nullptr));
}

DWORD WINAPI SetLastErrorTo5(LPVOID) {
    SetLastError(5);
    return GetLastError();
}

TEST(LastError, IsPerThread) {
    SetLastError(42);
    HANDLE thread = CreateThread(nullptr, 0, SetLastErrorTo5, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 5u);
    EXPECT_EQ(GetLastError(), 42u);
}

// A call that blocks where Windows' would not gives way once another thread
// waits for its thread to end, and only then; at once if one already waits.
struct Withdrawable {
    std::atomic<bool> withdrawn{false};
    std::atomic<bool> installed{false};
    std::atomic<bool> installLate{false};
};

DWORD WINAPI BlockUntilWithdrawn(LPVOID parameter) {
    auto* state = static_cast<Withdrawable*>(parameter);
    auto shared = std::shared_ptr<Withdrawable>(state, [](Withdrawable*) {});
    if (state->installLate) Sleep(50);
    compat::WithdrawWhenAwaited withdrawal([shared] { shared->withdrawn = true; });
    state->installed = true;
    while (!state->withdrawn) Sleep(1);
    return 7;
}

TEST(Waits, AWaitForAThreadWithdrawsWhatItBlocksInOnlyWhenItWaits) {
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "installed after the wait began" : "installed before the wait");
        Withdrawable state;
        state.installLate = late;
        HANDLE thread = CreateThread(nullptr, 0, BlockUntilWithdrawn, &state, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        if (!late) {
            while (!state.installed) Sleep(1);
            // A look that does not wait asks for nothing.
            EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
            Sleep(20);
            EXPECT_FALSE(state.withdrawn);
        }
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        EXPECT_TRUE(state.withdrawn);
        CloseHandle(thread);
    }
}

}  // namespace
