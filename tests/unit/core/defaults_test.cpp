// What the calls that reach a backend do when none is installed, and the
// file functions on translated paths and open files.
#include <windows.h>
#include <shlobj.h>
#include <timeapi.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "compat/seam.h"
#include "compat/shell_items.h"
#include "compat/text.h"

namespace {

TEST(DefaultShell, AnswersLikeAShellWithNothingToShow) {
    EXPECT_EQ(GetUserDefaultUILanguage(), 0x0409);
    wchar_t path[MAX_PATH] = L"untouched";
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, path), E_FAIL);
    EXPECT_STREQ(path, L"untouched");
    BROWSEINFOW info{};
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    EXPECT_FALSE(SHGetPathFromIDListW(reinterpret_cast<PCIDLIST_ABSOLUTE>(&info), path));
    EXPECT_EQ(MessageBoxW(nullptr, L"text", L"caption", MB_OK), 0);
}

TEST(DefaultClock, TicksAreMonotonicAndLocalTimeIsADate) {
    DWORD first = GetTickCount();
    Sleep(20);
    DWORD elapsed = GetTickCount() - first;  // unsigned, so a wrap in between still counts right
    EXPECT_GE(elapsed, 19u);
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_TRUE(now.wMonth >= 1 && now.wMonth <= 12);
    EXPECT_TRUE(now.wDay >= 1 && now.wDay <= 31);
    EXPECT_LE(now.wDayOfWeek, 6);
    EXPECT_LE(now.wMilliseconds, 999);
}

TEST(DefaultClock, TheTickCountMovesInStepsOfTheSystemTick) {
    // The count moves by whole 15.625 ms ticks, cut to milliseconds: by 15
    // or 16 ms, or a multiple when this thread was kept waiting.
    auto wholeTicks = [](DWORD ms) {
        int64_t micros = static_cast<int64_t>(ms) * 1000;
        int64_t ticks = (micros + 7812) / 15625;
        return ticks > 0 && std::llabs(micros - ticks * 15625) < 1000;
    };
    DWORD first = GetTickCount();
    for (int step = 0; step < 3; ++step) {
        DWORD next = first;
        while (next == first) next = GetTickCount();
        EXPECT_TRUE(wholeTicks(next - first)) << next - first;
        first = next;
    }
}

TEST(DefaultClock, TheUnbiasedInterruptTimeMovesInWholeSystemTicks) {
    // In 100-ns units, so each step is an exact multiple of 156250.
    ULONGLONG first = 0;
    ASSERT_TRUE(QueryUnbiasedInterruptTime(&first));
    for (int step = 0; step < 3; ++step) {
        ULONGLONG next = first;
        while (next == first) QueryUnbiasedInterruptTime(&next);
        EXPECT_GT(next, first);
        EXPECT_EQ((next - first) % 156250, 0u) << next - first;
        first = next;
    }
    // The time awake never runs ahead of the tick count, which counts a
    // suspend too (both since start-up, the tick count cut to 32 bits).
    ULONGLONG unbiasedMs = first / 10000;
    DWORD ticks = GetTickCount();
    int32_t lead = static_cast<int32_t>(ticks - static_cast<DWORD>(unbiasedMs));
    EXPECT_GE(lead, -16);
    SetLastError(0);
    EXPECT_FALSE(QueryUnbiasedInterruptTime(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Where a time-out ends: on the system tick, or on the millisecond while
// timeBeginPeriod(1) is in force; never before its time.
TEST(DefaultClock, TimeOutsEndOnTheTimersTick) {
    using std::chrono::microseconds;
    struct Case {
        bool finerPeriod;
        microseconds step;
    } cases[] = {{false, compat::kSystemTick}, {true, microseconds(1000)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finerPeriod);
        if (c.finerPeriod) {
            ASSERT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
        }
        EXPECT_EQ(compat::RequestedTimerPeriod(), c.finerPeriod ? 1u : 0u);
        for (DWORD ms : {1u, 28u, 33u}) {
            auto before = std::chrono::steady_clock::now();
            auto end = compat::TimeoutEnd(ms);
            auto after = std::chrono::steady_clock::now();
            EXPECT_GE(end, before + std::chrono::milliseconds(ms));
            EXPECT_LT(end, after + std::chrono::milliseconds(ms) + c.step);
            EXPECT_EQ(std::chrono::duration_cast<microseconds>(end.time_since_epoch()).count() % c.step.count(), 0);
        }
        if (c.finerPeriod) {
            EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
        }
    }
    EXPECT_EQ(compat::TimeoutEnd(INFINITE), std::chrono::steady_clock::time_point::max());
}

TEST(TimerPeriod, RequestsArePairedAndCheckedAsOnWindows) {
    EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOCANDO)) << "never begun";
    ASSERT_EQ(timeBeginPeriod(5), static_cast<MMRESULT>(TIMERR_NOERROR));
    ASSERT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    ASSERT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(compat::RequestedTimerPeriod(), 1u) << "the finest request in force";
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(compat::RequestedTimerPeriod(), 1u) << "one request of 1 ms is still in force";
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(compat::RequestedTimerPeriod(), 5u);
    EXPECT_EQ(timeEndPeriod(5), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(compat::RequestedTimerPeriod(), 0u);
}

TEST(Files, AttributesAndDeletionGoThroughTheTranslatedPath) {
    char folder[] = "/tmp/core_files_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string file = std::string(folder) + "/Rec \xe5\xbd\x95.mp4";
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    std::wstring windowsFolder = compat::FromFileSystemPath(folder);
    std::wstring windowsFile = compat::FromFileSystemPath(file);

    EXPECT_EQ(GetFileAttributesW(windowsFolder.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(windowsFile.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(DeleteFileW(windowsFolder.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DeleteFileW(windowsFile.c_str()));
    EXPECT_EQ(GetFileAttributesW(windowsFile.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(windowsFile.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    rmdir(folder);
}

// A path of MAX_PATH characters or more is refused unless it is in the long
// form, whose prefix the translation drops.
TEST(Files, APathPastMaxPathOpensOnlyInTheLongForm) {
    char base[] = "/tmp/core_long_XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string folder = std::string(base) + "/" + std::string(200, 'a') + "/" + std::string(150, 'b');
    std::filesystem::create_directories(folder);
    const std::wstring file = compat::FromFileSystemPath(folder) + L"\\Rec.mp4";
    const std::wstring longForm = L"\\\\?\\" + file;
    ASSERT_GE(file.size(), static_cast<size_t>(MAX_PATH));
    EXPECT_EQ(compat::ToFileSystemPath(longForm.c_str()), folder + "/Rec.mp4");

    EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(folder + "/Rec.mp4"));
    HANDLE created =
        CreateFileW(longForm.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(longForm.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_TRUE(DeleteFileW(longForm.c_str()));
    // 259 characters are the most a path holds without the long form.
    EXPECT_FALSE(compat::IsPathTooLong(std::wstring(MAX_PATH - 1, L'x').c_str()));
    EXPECT_TRUE(compat::IsPathTooLong(std::wstring(MAX_PATH, L'x').c_str()));
    std::filesystem::remove_all(base);
}

TEST(Files, CreateNewMakesANewEntryOrFailsWithoutTouchingWhatIsThere) {
    char folder[] = "/tmp/core_files_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    std::wstring file = compat::FromFileSystemPath(dir + "/new.mp4");
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetFileAttributesW(file.c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL));

    ASSERT_EQ(symlink((dir + "/target").c_str(), (dir + "/link.mp4").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/folder.mp4").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string path;
        DWORD disposition;
        DWORD error;
    };
    const Case cases[] = {
        {"an existing file", dir + "/new.mp4", CREATE_NEW, ERROR_FILE_EXISTS},
        {"a dangling link", dir + "/link.mp4", CREATE_NEW, ERROR_FILE_EXISTS},
        {"a folder", dir + "/folder.mp4", CREATE_NEW, ERROR_FILE_EXISTS},
        {"a missing folder", dir + "/missing/x.mp4", CREATE_NEW, ERROR_PATH_NOT_FOUND},
        {"a missing file", dir + "/missing.mp4", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"a folder opened as a file", dir + "/folder.mp4", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"no name", "", CREATE_NEW, ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        std::wstring path = compat::FromFileSystemPath(c.path);
        SetLastError(0);
        EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    struct stat info {};
    EXPECT_NE(lstat((dir + "/target").c_str(), &info), 0) << "the link was followed";
    std::filesystem::remove_all(dir);
}

// Reads and writes at offsets on a file opened for synchronous I/O, its
// pointer, end, size and flush, with Windows' answers at the end of the file
// and for a handle without the access a call needs.
TEST(Files, ReadWriteAtOffsetsSizeEndAndFlushAnswerAsOnWindows) {
    char folder[] = "/tmp/core_files_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::wstring file = compat::FromFileSystemPath(std::string(folder) + "/data.bin");
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    auto at = [](uint64_t offset) {
        OVERLAPPED overlapped{};
        overlapped.Offset = static_cast<DWORD>(offset);
        overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
        return overlapped;
    };
    DWORD done = 99;
    OVERLAPPED where = at(10);
    EXPECT_TRUE(WriteFile(handle, "abc", 3, &done, &where));
    EXPECT_EQ(done, 3u);
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(handle, &size));
    EXPECT_EQ(size.QuadPart, 13) << "the bytes before the offset are zeros";
    char bytes[8] = {};
    where = at(9);
    EXPECT_TRUE(ReadFile(handle, bytes, 8, &done, &where));
    EXPECT_EQ(done, 4u) << "as much as there is";
    EXPECT_EQ(std::string(bytes, 4), std::string("\0abc", 4));
    where = at(13);
    EXPECT_FALSE(ReadFile(handle, bytes, 1, &done, &where));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(ReadFile(handle, bytes, 1, &done, nullptr)) << "at the pointer, past the last read: the end";
    EXPECT_EQ(done, 0u);

    LARGE_INTEGER move{};
    move.QuadPart = -20;
    EXPECT_FALSE(SetFilePointerEx(handle, move, nullptr, FILE_END));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    move.QuadPart = 11;
    LARGE_INTEGER now{};
    EXPECT_TRUE(SetFilePointerEx(handle, move, &now, FILE_BEGIN));
    EXPECT_EQ(now.QuadPart, 11);
    EXPECT_TRUE(SetEndOfFile(handle));
    EXPECT_TRUE(GetFileSizeEx(handle, &size));
    EXPECT_EQ(size.QuadPart, 11);
    EXPECT_TRUE(FlushFileBuffers(handle));
    EXPECT_TRUE(CloseHandle(handle));

    handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    where = at(0);
    EXPECT_FALSE(WriteFile(handle, "x", 1, &done, &where));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(FlushFileBuffers(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_FALSE(ReadFile(handle, bytes, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    std::filesystem::remove_all(folder);
}

TEST(ShellItems, APathItemListNamesItsPathAndIsFreedWithCoTaskMemFree) {
    PIDLIST_ABSOLUTE list = compat::CreatePathIDList(L"\\home\\u\\\u5f55\u5236");
    ASSERT_NE(list, nullptr);
    std::wstring path;
    EXPECT_TRUE(compat::PathFromPathIDList(list, &path));
    EXPECT_EQ(path, L"\\home\\u\\\u5f55\u5236");
    CoTaskMemFree(list);
    const BYTE foreign[] = {4, 0, 'x', 'y', 0, 0};
    EXPECT_FALSE(compat::PathFromPathIDList(reinterpret_cast<PCIDLIST_ABSOLUTE>(foreign), &path));
}

}  // namespace
