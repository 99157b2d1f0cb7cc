// Time, files and modules, and the installed shell and clock backends with
// their built-in defaults.
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core_internal.h"
#include "compat/text.h"

namespace compat {
namespace detail {
namespace {

// Without a desktop backend the shell has nothing to show and no folder to name.
class DefaultShell : public ShellBackend {
public:
    bool ShowMessageBox(HWND, HWND, LPCWSTR, LPCWSTR, UINT) override { return false; }
    void CloseMessageBox(HWND) override {}
    PIDLIST_ABSOLUTE BrowseForFolder(LPBROWSEINFOW) override { return nullptr; }
    BOOL PathFromIDList(PCIDLIST_ABSOLUTE, std::wstring*) override { return FALSE; }
    HRESULT FolderPath(HWND, int, HANDLE, DWORD, std::wstring*) override { return E_FAIL; }
    LANGID UserDefaultUILanguage() override { return 0x0409; }
};

// Windows' clock: the tick count and the unbiased interrupt time move on the
// system tick, and sleeps end on the timer's tick (see TimeoutEnd). The tick
// count goes on while the machine is suspended (CLOCK_BOOTTIME), the unbiased
// time does not (CLOCK_MONOTONIC), as on Windows.
class RealClock : public ClockBackend {
public:
    DWORD TickCount() override {
        uint64_t ms = OnSystemTick(CLOCK_BOOTTIME) / 1000u;
        return static_cast<DWORD>(ms);  // wraps after 49.7 days, as on Windows
    }
    ULONGLONG UnbiasedInterruptTime() override { return OnSystemTick(CLOCK_MONOTONIC) * 10u; }
    ULONGLONG PreciseUnbiasedInterruptTime() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<ULONGLONG>(now.tv_sec) * 10000000u + static_cast<ULONGLONG>(now.tv_nsec) / 100u;
    }
    void Sleep(DWORD milliseconds) override {
        if (milliseconds == 0) {
            std::this_thread::yield();
        } else if (milliseconds == INFINITE) {
            for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
        } else {
            std::this_thread::sleep_until(TimeoutEnd(milliseconds));
        }
    }
    void LocalTime(SYSTEMTIME* time) override {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        localtime_r(&now.tv_sec, &local);
        time->wYear = static_cast<WORD>(local.tm_year + 1900);
        time->wMonth = static_cast<WORD>(local.tm_mon + 1);
        time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
        time->wDay = static_cast<WORD>(local.tm_mday);
        time->wHour = static_cast<WORD>(local.tm_hour);
        time->wMinute = static_cast<WORD>(local.tm_min);
        time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
        time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
    }

private:
    // Microseconds of `clock`, cut to the last system tick.
    static uint64_t OnSystemTick(clockid_t clock) {
        timespec now{};
        clock_gettime(clock, &now);
        uint64_t micros = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
        uint64_t tick = static_cast<uint64_t>(kSystemTick.count());
        return micros / tick * tick;
    }
};

std::atomic<ShellBackend*> g_shell{nullptr};
std::atomic<ClockBackend*> g_clock{nullptr};

}  // namespace

ShellBackend& Shell() {
    static auto* fallback = new DefaultShell();
    ShellBackend* installed = g_shell.load();
    return installed != nullptr ? *installed : *fallback;
}

ClockBackend& Clock() {
    ClockBackend* installed = g_clock.load();
    return installed != nullptr ? *installed : SystemClock();
}

}  // namespace detail

ShellBackend* SetShellBackend(ShellBackend* backend) { return detail::g_shell.exchange(backend); }

ClockBackend* SetClockBackend(ClockBackend* backend) { return detail::g_clock.exchange(backend); }

ClockBackend& SystemClock() {
    static auto* clock = new detail::RealClock();
    return *clock;
}

}  // namespace compat

using compat::detail::Clock;

DWORD WINAPI GetTickCount(void) { return Clock().TickCount(); }

BOOL WINAPI QueryUnbiasedInterruptTime(PULONGLONG UnbiasedTime) {
    if (UnbiasedTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *UnbiasedTime = Clock().UnbiasedInterruptTime();
    return TRUE;
}

VOID WINAPI QueryUnbiasedInterruptTimePrecise(PULONGLONG lpUnbiasedInterruptTimePrecise) {
    // Documented with no failure; a null pointer would fault on Windows.
    *lpUnbiasedInterruptTimePrecise = Clock().PreciseUnbiasedInterruptTime();
}

void WINAPI Sleep(DWORD dwMilliseconds) { Clock().Sleep(dwMilliseconds); }

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    if (lpSystemTime != nullptr) Clock().LocalTime(lpSystemTime);
}

LANGID WINAPI GetUserDefaultUILanguage(void) { return compat::detail::Shell().UserDefaultUILanguage(); }

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    if (lpFileName == nullptr || lpFileName[0] == L'\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (compat::IsPathTooLong(lpFileName)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat info {};
    if (stat(compat::ToFileSystemPath(lpFileName).c_str(), &info) != 0) {
        SetLastError(compat::detail::ErrorFromErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
    if (lpFileName == nullptr || lpFileName[0] == L'\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    if (compat::IsPathTooLong(lpFileName)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string path = compat::ToFileSystemPath(lpFileName);
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);  // as Windows answers for a folder
        return FALSE;
    }
    // A file that a handle holds without delete sharing stays.
    DWORD sharing = compat::detail::CheckDeleteSharing(path);
    if (sharing != ERROR_SUCCESS) {
        SetLastError(sharing);
        return FALSE;
    }
    if (unlink(path.c_str()) != 0) {
        SetLastError(compat::detail::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
    if (lpExistingFileName == nullptr || lpExistingFileName[0] == L'\0' || lpNewFileName == nullptr ||
        lpNewFileName[0] == L'\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    std::string from = compat::ToFileSystemPath(lpExistingFileName);
    std::string to = compat::ToFileSystemPath(lpNewFileName);
    DWORD sharing = compat::detail::CheckDeleteSharing(from);
    if (sharing != ERROR_SUCCESS) {
        SetLastError(sharing);
        return FALSE;
    }
    // MoveFileW never replaces what has the new name.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        SetLastError(errno == EEXIST ? static_cast<DWORD>(ERROR_ALREADY_EXISTS)
                                     : compat::detail::ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
