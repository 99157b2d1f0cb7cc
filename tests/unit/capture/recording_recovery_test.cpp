// The recordings a crash left in a folder, finished in place: only files of a
// recording's name and of a layout the finaliser reads, and none that another
// handle holds as a writer holds it.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "capture/recording_recovery.h"
#include "compat/text.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Fixture(const std::string& name) {
    return ReadAll(std::string(VELBROOK_FRAGMENTED_FIXTURES) + "/" + name + ".mp4");
}

// A finished file: its old movie header became the header of the one mdat
// right after the ftyp.
bool Finished(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(4, 4, "ftyp") != 0) return false;
    size_t ftyp = static_cast<unsigned char>(bytes[0]) << 24 | static_cast<unsigned char>(bytes[1]) << 16 |
                  static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]);
    return bytes.size() >= ftyp + 8 && bytes.compare(ftyp + 4, 4, "mdat") == 0;
}

TEST(RecordingRecovery, OnlyARecordingsOwnNameIsOne) {
    struct Row {
        const wchar_t* name;
        bool recording;
    };
    const Row rows[] = {
        {L"Rec_20240131_235959.mp4", true},
        {L"Rec_20240131_235959 (2).mp4", true},
        {L"Rec_20240131_235959 (12).mp4", true},
        {L"Rec_20240131_235959 (1).mp4", false},
        {L"Rec_20240131_235959 (02).mp4", false},
        {L"Rec_20240131_235959 ().mp4", false},
        {L"Rec_20240131_235959 (2)x.mp4", false},
        {L"Rec_20240131_235959(2).mp4", false},
        {L"Rec_2024013_235959.mp4", false},
        {L"Rec_20240131-235959.mp4", false},
        {L"Rec_2024013a_235959.mp4", false},
        {L"rec_20240131_235959.mp4", false},
        {L"Rec_20240131_235959.MP4", false},
        {L"Rec_20240131_235959.mp4.part", false},
        {L"Rec_copy.mp4", false},
        {L"holiday.mp4", false},
        {L"", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsRecordingName(row.name), row.recording) << compat::ToUtf8(row.name);
    }
}

TEST(RecordingRecovery, FinishesTheFolderFragmentedRecordingsAndNothingElse) {
    char folderName[] = "/tmp/velbrook-recovery-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    struct Row {
        const char* name;
        const char* fixture;
        bool finished;
    };
    const Row rows[] = {
        {"Rec_20240131_235959.mp4", "lavf_empty_moov", true},
        {"Rec_20240131_235959 (2).mp4", "cut_in_last_moof", true},  // killed in its last fragment
        {"Rec_20240131_235958.mp4", "lavf_empty_moov", false},      // held below as a writer holds it
        {"Rec_20240131_235957.mp4", "unreadable_two_tracks", false},
        {"Rec_copy.mp4", "lavf_empty_moov", false},
        {"holiday.mp4", "lavf_empty_moov", false},
    };
    for (const Row& row : rows) {
        std::ofstream(folder + "/" + row.name, std::ios::binary) << Fixture(row.fixture);
    }
    ASSERT_EQ(mkdir((folder + "/Rec_20240131_235956.mp4").c_str(), 0755), 0);  // a folder of that name
    HANDLE writer = CreateFileW(compat::FromFileSystemPath(folder + "/Rec_20240131_235958.mp4").c_str(),
                                GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);

    g_leaving = false;
    FinishLeftRecordings(compat::FromFileSystemPath(folder).c_str());
    CloseHandle(writer);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string bytes = ReadAll(folder + "/" + row.name);
        if (row.finished) {
            EXPECT_TRUE(Finished(bytes));
        } else {
            EXPECT_TRUE(bytes == Fixture(row.fixture)) << "the file changed";
        }
    }
    std::string command = "rm -rf '" + folder + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

TEST(RecordingRecovery, AFileMadeAfterTheListingIsNeverTouched) {
    // The folder is listed before a recording can start; the recording's
    // file, fragmented as a writer leaves it before the finaliser, is not
    // the recovery's.
    char folderName[] = "/tmp/velbrook-recovery-XXXXXX";
    ASSERT_NE(mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    std::ofstream(folder + "/Rec_20240131_235958.mp4", std::ios::binary) << Fixture("lavf_empty_moov");
    g_leaving = false;
    std::vector<std::wstring> listed = ListRecordings(compat::FromFileSystemPath(folder).c_str());
    ASSERT_EQ(listed.size(), 1u);
    std::ofstream(folder + "/Rec_20240131_235959.mp4", std::ios::binary) << Fixture("lavf_empty_moov");
    FinishRecordings(listed);
    EXPECT_TRUE(Finished(ReadAll(folder + "/Rec_20240131_235958.mp4")));
    EXPECT_TRUE(ReadAll(folder + "/Rec_20240131_235959.mp4") == Fixture("lavf_empty_moov")) << "the file changed";
    std::string command = "rm -rf '" + folder + "'";
    ASSERT_EQ(system(command.c_str()), 0);
}

}  // namespace
