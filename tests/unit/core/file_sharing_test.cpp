// The share modes of open files, as CreateFileW checks them on Windows, in
// one process and between two; the rename and delete of a held file; the
// reopen of a file that moved.
#include <windows.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "compat/text.h"

namespace {

constexpr DWORD R = GENERIC_READ;
constexpr DWORD W = GENERIC_WRITE;
constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SR = FILE_SHARE_READ;
constexpr DWORD SW = FILE_SHARE_WRITE;
constexpr DWORD SD = FILE_SHARE_DELETE;
constexpr DWORD SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD SALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class FileSharing : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/velbrook-sharing-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/file.mp4";
        std::ofstream(path_) << "twelve bytes";
    }
    void TearDown() override {
        std::string command = "rm -rf '" + folder_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::wstring Wide(const std::string& path) const { return compat::FromFileSystemPath(path); }
    HANDLE Open(DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) const {
        return CreateFileW(Wide(path_).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The error of an open in another process, ERROR_SUCCESS when it opened.
    DWORD OpenInAnotherProcess(DWORD access, DWORD share) const {
        pid_t child = fork();
        if (child == 0) {
            HANDLE file = Open(access, share);
            _exit(file != INVALID_HANDLE_VALUE ? 0 : static_cast<int>(GetLastError()));
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 0xFFFFFFFF;
    }
    off_t Size() const {
        struct stat info {};
        stat(path_.c_str(), &info);
        return info.st_size;
    }

    std::string folder_;
    std::string path_;
};

// The first open is held while the second is tried: the second passes only
// where its access is in the first's share mode and the first's access in
// its own. Handles without read, write or delete access take no part.
struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool opens;
};

const ShareCase kShareCases[] = {
    {R, SR, R, SR, true},            // readers that share reading
    {R, SR, RW, SR, false},          // a writer where writing is not shared
    {R, SRW, RW, SR, true},          // a writer where it is, sharing the reader's access
    {R, SRW, RW, SW, false},         // ... but not sharing the reader's own read
    {RW, SR, R, SRW, true},          // a reader of a file written with read sharing
    {RW, SR, R, SR, false},          // a reader that does not share the writer's write
    {RW, 0, R, SALL, false},         // exclusive access
    {RW, SR, 0, 0, true},            // no access: no part in sharing
    {0, 0, RW, 0, true},             // ... either way round
    {W, SR, R, SRW, true},           // a write-only handle
    {W, SR, W, SALL, false},         //
    {DELETE, SALL, R, SR, false},    // delete access held, not shared
    {R, SRW, DELETE, SALL, false},   // delete asked, not shared
    {R, SALL, DELETE, SALL, true},   //
    {GENERIC_ALL, SR, R, SR, false}  // every access
};

TEST_F(FileSharing, ASecondOpenPassesOnlyWhereBothShareModesAllowIt) {
    for (const ShareCase& row : kShareCases) {
        SCOPED_TRACE(testing::Message() << std::hex << "first " << row.firstAccess << "/" << row.firstShare
                                        << ", second " << row.secondAccess << "/" << row.secondShare);
        HANDLE first = Open(row.firstAccess, row.firstShare);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        HANDLE second = Open(row.secondAccess, row.secondShare);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, row.opens);
        if (second == INVALID_HANDLE_VALUE)
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        else
            CloseHandle(second);
        EXPECT_EQ(OpenInAnotherProcess(row.secondAccess, row.secondShare),
                  row.opens ? static_cast<DWORD>(ERROR_SUCCESS) : static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        CloseHandle(first);
        // Once the first is closed, nothing is held.
        HANDLE again = Open(row.secondAccess, row.secondShare);
        EXPECT_NE(again, INVALID_HANDLE_VALUE);
        CloseHandle(again);
    }
}

TEST_F(FileSharing, ARefusedCreateAlwaysLeavesTheFileAsItWas) {
    HANDLE reader = Open(R, SR);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(RW, SR, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(Size(), 12);
    CloseHandle(reader);
    HANDLE writer = Open(RW, SR, CREATE_ALWAYS);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Size(), 0);
    CloseHandle(writer);
}

// A rename or a delete needs delete access: refused while a handle does not
// share it, in this process or another, allowed where every handle does.
TEST_F(FileSharing, RenameAndDeleteOfAFileHeldWithoutDeleteSharingAreRefused) {
    const std::string moved = folder_ + "/moved.mp4";
    struct Row {
        DWORD share;
        bool inAnotherProcess;
        bool refused;
    };
    const Row rows[] = {{SR, false, true}, {SR, true, true}, {SALL, false, false}, {SALL, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "share " << row.share << (row.inAnotherProcess ? ", another process" : ""));
        int ready[2];
        int done[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(done), 0);
        HANDLE held = INVALID_HANDLE_VALUE;
        pid_t child = -1;
        char byte = 0;
        if (row.inAnotherProcess) {
            child = fork();
            if (child == 0) {
                HANDLE file = Open(RW, row.share);
                char c = file != INVALID_HANDLE_VALUE ? 1 : 0;
                (void)!write(ready[1], &c, 1);
                (void)!read(done[0], &c, 1);
                _exit(0);
            }
            ASSERT_EQ(read(ready[0], &byte, 1), 1);
            ASSERT_EQ(byte, 1);
        } else {
            held = Open(RW, row.share);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        BOOL renamed = MoveFileW(Wide(path_).c_str(), Wide(moved).c_str());
        EXPECT_EQ(renamed == FALSE, row.refused);
        if (!renamed) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        } else {
            ASSERT_TRUE(MoveFileW(Wide(moved).c_str(), Wide(path_).c_str()));
        }
        BOOL deleted = DeleteFileW(Wide(path_).c_str());
        EXPECT_EQ(deleted == FALSE, row.refused);
        if (!deleted) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        }
        if (row.inAnotherProcess) {
            (void)!write(done[1], &byte, 1);
            waitpid(child, nullptr, 0);
        } else {
            CloseHandle(held);
        }
        for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
        std::ofstream(path_) << "twelve bytes";
    }
}

TEST_F(FileSharing, MoveFileNeverReplacesAFileOfTheNewName) {
    const std::string other = folder_ + "/other.mp4";
    std::ofstream(other) << "x";
    EXPECT_FALSE(MoveFileW(Wide(path_).c_str(), Wide(other).c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Size(), 12);
}

// A handle without access follows its file: a reopen reaches it under its
// new name, with its sharing checked as an open's is.
TEST_F(FileSharing, AReopenReachesTheFileWhereverItMoved) {
    HANDLE follower = Open(0, SALL);
    ASSERT_NE(follower, INVALID_HANDLE_VALUE);
    const std::string moved = folder_ + "/moved.mp4";
    ASSERT_EQ(rename(path_.c_str(), moved.c_str()), 0);
    HANDLE reader = CreateFileW(Wide(moved).c_str(), R, SR, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReOpenFile(follower, RW, SR, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(reader);
    HANDLE reopened = ReOpenFile(follower, RW, SR, 0);
    ASSERT_NE(reopened, INVALID_HANDLE_VALUE);
    char text[13] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(reopened, text, 12, &read, nullptr));
    EXPECT_STREQ(text, "twelve bytes");
    CloseHandle(reopened);
    ASSERT_EQ(unlink(moved.c_str()), 0);
    EXPECT_EQ(ReOpenFile(follower, RW, SR, 0), INVALID_HANDLE_VALUE);  // pending deletion
    CloseHandle(follower);
}

// FindFirstFileW and FindNextFileW list the names that match, without
// regard to case; no match and no folder fail as on Windows.
TEST_F(FileSharing, AFolderSearchListsTheNamesThatMatchItsPattern) {
    for (const char* name : {"Rec_20240131_235959.mp4", "REC_1.MP4", "Rec_x.mkv", "notes.txt"})
        std::ofstream(folder_ + "/" + name) << "x";
    struct Row {
        const char* pattern;
        std::set<std::wstring> names;
        DWORD error;
    };
    const Row rows[] = {
        {"/Rec_*.mp4", {L"Rec_20240131_235959.mp4", L"REC_1.MP4"}, ERROR_SUCCESS},
        {"/*.?kv", {L"Rec_x.mkv"}, ERROR_SUCCESS},
        {"/*.avi", {}, ERROR_FILE_NOT_FOUND},
        {"/missing/*", {}, ERROR_PATH_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(Wide(folder_ + row.pattern).c_str(), &found);
        std::set<std::wstring> names;
        if (search == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), row.error);
        } else {
            do names.insert(found.cFileName);
            while (FindNextFileW(search, &found));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
            EXPECT_TRUE(FindClose(search));
        }
        EXPECT_EQ(names, row.names);
    }
}

}  // namespace
