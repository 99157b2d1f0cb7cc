// The faults a test asks the stand-in for: which call of an operation fails,
// with which code, and the Win32 error that a file call then leaves.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <windows.h>

#include <string>

#include "compat/faults.h"
#include "compat/text.h"

namespace {

TEST(Faults, TheNamedCallFailsOnceOrFromThenOnWithItsCode) {
    ASSERT_TRUE(compat::SetFaults("Map:2:0x887A0005,AcquireNextFrame:3+:0x887A0026,Map:4:2147500037"));
    const struct {
        const char* operation;
        int32_t result;
    } calls[] = {
        {"Map", 0},
        {"AcquireNextFrame", 0},
        {"Map", int32_t(0x887A0005)},  // DXGI_ERROR_DEVICE_REMOVED, its 2nd call only
        {"Map", 0},
        {"AcquireNextFrame", 0},
        {"AcquireNextFrame", int32_t(0x887A0026)},
        {"Map", int32_t(0x80004005)},  // a code in decimal
        {"AcquireNextFrame", int32_t(0x887A0026)},
        {"WriteSample", 0},
    };
    for (const auto& call : calls) EXPECT_EQ(compat::InjectedFault(call.operation), call.result) << call.operation;
    ASSERT_TRUE(compat::SetFaults(""));
    EXPECT_EQ(compat::InjectedFault("AcquireNextFrame"), 0) << "no faults after an empty list";
}

TEST(Faults, AListThatDoesNotReadChangesNothing) {
    ASSERT_TRUE(compat::SetFaults("Map:1+:0x80004005"));
    for (const char* list : {"Map", "Map:1", "Map:0:0x80004005", "Map:x:0x80004005", ":1:0x80004005", "Map:1:0",
                             "Map:1:0x1FFFFFFFF", "Map:1:0x80004005junk", "Map:1:0x80004005,WriteFile"}) {
        EXPECT_FALSE(compat::SetFaults(list)) << list;
    }
    EXPECT_EQ(compat::InjectedFault("Map"), int32_t(0x80004005));
    compat::SetFaults("");
}

// A file call that fails leaves the Win32 error of the code (or the code
// itself) as its last error, and does nothing to the file.
TEST(Faults, AFileCallFailsWithTheWin32ErrorOfItsCode) {
    char folder[] = "/tmp/core_faults_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/data.bin";
    std::wstring file = compat::FromFileSystemPath(path);
    ASSERT_TRUE(
        compat::SetFaults("CreateFileW:1:0x80070005,WriteFile:2:0x80070070,FlushFileBuffers:1:0x800700DF,"
                          "SetEndOfFile:1:0x8007001D,ReadFile:1:0x887A0026"));
    EXPECT_EQ(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the failed create made the file";
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD done = 99;
    EXPECT_TRUE(WriteFile(handle, "abc", 3, &done, nullptr));
    EXPECT_FALSE(WriteFile(handle, "def", 3, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DISK_FULL));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(FlushFileBuffers(handle));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_TOO_LARGE));
    EXPECT_FALSE(SetEndOfFile(handle));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    char bytes[3] = {};
    OVERLAPPED at{};
    EXPECT_FALSE(ReadFile(handle, bytes, 3, &done, &at));
    EXPECT_EQ(HRESULT_FROM_WIN32(GetLastError()), HRESULT(0x887A0026)) << "a code of no Win32 error, as it is";
    EXPECT_TRUE(ReadFile(handle, bytes, 3, &done, &at));
    EXPECT_EQ(std::string(bytes, done), "abc");
    CloseHandle(handle);
    compat::SetFaults("");
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace
