// The output path: folder, then the name from one reading of the local clock,
// and the first free "(n)" name when that file exists.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/output_path.h"
#include "fakes/fake_clock.h"

namespace {

using fakes::FakeClock;

struct PathCase {
    const char* what;
    std::wstring folder;
    SYSTEMTIME time;
    std::wstring expected;
};

class OutputPathCases : public testing::TestWithParam<PathCase> {};

TEST_P(OutputPathCases, FolderFollowedByTheTimestampedName) {
    const PathCase& c = GetParam();
    FakeClock clock;
    clock.SetLocalTime(c.time);
    EXPECT_EQ(BuildOutputPath(c.folder.c_str()), c.expected);
    EXPECT_EQ(clock.LocalTimeCalls(), 1);
}

const std::wstring kLongFolder = L"Q:\\" + std::wstring(256, L'x');  // 259 characters, nowhere on disk
// A folder whose recordings' paths are 259 characters long: the most without the long form.
const std::wstring kFolder235 = L"Q:\\" + std::wstring(232, L'x');
const std::wstring kName = L"\\Rec_20240131_235959.mp4";

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputPathCases,
    testing::Values(PathCase{"example", L"D:\\Video", FakeClock::MakeTime(2024, 1, 31, 9, 5, 7),
                             L"D:\\Video\\Rec_20240131_090507.mp4"},
                    PathCase{"last second of a year", L"D:\\Video", FakeClock::MakeTime(2024, 12, 31, 23, 59, 59),
                             L"D:\\Video\\Rec_20241231_235959.mp4"},
                    PathCase{"drive root: two backslashes, no separator removed", L"E:\\",
                             FakeClock::MakeTime(2024, 3, 1, 0, 0, 0), L"E:\\\\Rec_20240301_000000.mp4"},
                    PathCase{"folder used unchanged, spaces and all", L" Q:\\My Videos ",
                             FakeClock::MakeTime(2024, 3, 1, 12, 0, 0), L" Q:\\My Videos \\Rec_20240301_120000.mp4"},
                    PathCase{"year above 9999 takes five digits", L"Q:\\v",
                             FakeClock::MakeTime(65535, 12, 31, 23, 59, 59), L"Q:\\v\\Rec_655351231_235959.mp4"},
                    PathCase{"year below 1000 is zero-padded", L"Q:\\v", FakeClock::MakeTime(999, 1, 2, 3, 4, 5),
                             L"Q:\\v\\Rec_09990102_030405.mp4"},
                    PathCase{"non-ASCII folder", L"Q:\\\u89C6\u9891", FakeClock::MakeTime(2024, 1, 31, 23, 59, 59),
                             L"Q:\\\u89C6\u9891\\Rec_20240131_235959.mp4"},
                    PathCase{"a path of 259 characters as it is", kFolder235,
                             FakeClock::MakeTime(2024, 1, 31, 23, 59, 59), kFolder235 + kName},
                    PathCase{"a path of 260 characters in the long form", kFolder235 + L"y",
                             FakeClock::MakeTime(2024, 1, 31, 23, 59, 59), L"\\\\?\\" + kFolder235 + L"y" + kName},
                    PathCase{"a share past MAX_PATH in the long form of a share", L"\\\\server\\share\\" + kFolder235,
                             FakeClock::MakeTime(2024, 1, 31, 23, 59, 59),
                             L"\\\\?\\UNC\\server\\share\\" + kFolder235 + kName},
                    PathCase{"a folder already in the long form as it is", L"\\\\?\\" + kLongFolder,
                             FakeClock::MakeTime(2024, 1, 31, 23, 59, 59), L"\\\\?\\" + kLongFolder + kName}));

TEST(OutputPath, AnEmptyFolderGivesNoPathAndCreatesNothing) {
    FakeClock clock;
    clock.SetLocalTime(2024, 1, 31, 23, 59, 59);
    EXPECT_EQ(BuildOutputPath(L""), L"");
    // Not at the root, nor beside the test.
    EXPECT_FALSE(std::filesystem::exists("/Rec_20240131_235959.mp4"));
    EXPECT_FALSE(std::filesystem::exists("Rec_20240131_235959.mp4"));
}

TEST(OutputPath, AFolderOfThousandsOfCharactersGivesTheWholePathInTheLongForm) {
    FakeClock clock;
    clock.SetLocalTime(2024, 1, 31, 23, 59, 59);
    const std::wstring folder = L"Q:\\" + std::wstring(5000, L'x');
    EXPECT_EQ(BuildOutputPath(folder.c_str()), L"\\\\?\\" + folder + kName);
}

TEST(OutputPath, AllFieldsComeFromOneReadingOfTheClock) {
    FakeClock clock;
    // Two readings at the turn of the year would mix the two dates.
    clock.QueueLocalTime(FakeClock::MakeTime(2023, 12, 31, 23, 59, 59, 999));
    clock.SetLocalTime(2024, 1, 1, 0, 0, 0);
    EXPECT_EQ(BuildOutputPath(L"Q:\\v"), L"Q:\\v\\Rec_20231231_235959.mp4");
    EXPECT_EQ(clock.LocalTimeCalls(), 1);
}

// A real folder, for the collision rule.
class OutputPathCollision : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/velbrook-path-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        folder_ = std::wstring(dir_.begin(), dir_.end());
        clock_.SetLocalTime(2024, 1, 31, 23, 59, 59);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void Touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
    std::wstring Expected(const std::wstring& name) { return folder_ + L"\\" + name; }

    FakeClock clock_;
    std::string dir_;
    std::wstring folder_;
};

TEST_F(OutputPathCollision, AFreeNameIsUsedAsFormedAndClaimedAsAnEmptyFile) {
    EXPECT_EQ(BuildOutputPath(folder_.c_str()), Expected(L"Rec_20240131_235959.mp4"));
    std::filesystem::path file = dir_ + "/Rec_20240131_235959.mp4";
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

TEST_F(OutputPathCollision, ALinkOfThatNameIsNeverFollowed) {
    // A dangling link would otherwise lead the recording out of the folder.
    std::string outside = dir_ + "/elsewhere.mp4";
    std::filesystem::create_symlink(outside, dir_ + "/Rec_20240131_235959.mp4");
    EXPECT_EQ(BuildOutputPath(folder_.c_str()), Expected(L"Rec_20240131_235959 (2).mp4"));
    EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(OutputPathCollision, StartsAtTheSameMomentEachClaimANameOfTheirOwn) {
    // As two programs started in the same instant: the same second, the same
    // folder, each claim at once.
    const int kStarts = 8;
    std::vector<std::wstring> paths(kStarts);
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i) starts.emplace_back([&, i] { paths[i] = BuildOutputPath(folder_.c_str()); });
    for (std::thread& t : starts) t.join();
    std::set<std::wstring> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kStarts));
    EXPECT_EQ(distinct.count(Expected(L"Rec_20240131_235959.mp4")), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), kStarts);
}

TEST_F(OutputPathCollision, AnExistingFileGetsTheSuffixTwo) {
    Touch("Rec_20240131_235959.mp4");
    EXPECT_EQ(BuildOutputPath(folder_.c_str()), Expected(L"Rec_20240131_235959 (2).mp4"));
}

TEST_F(OutputPathCollision, TheFirstFreeSuffixIsTaken) {
    Touch("Rec_20240131_235959.mp4");
    Touch("Rec_20240131_235959 (2).mp4");
    Touch("Rec_20240131_235959 (3).mp4");
    Touch("Rec_20240131_235959 (5).mp4");
    EXPECT_EQ(BuildOutputPath(folder_.c_str()), Expected(L"Rec_20240131_235959 (4).mp4"));
}

TEST_F(OutputPathCollision, AFolderOfThatNameCountsAsTaken) {
    std::filesystem::create_directory(dir_ + "/Rec_20240131_235959.mp4");
    EXPECT_EQ(BuildOutputPath(folder_.c_str()), Expected(L"Rec_20240131_235959 (2).mp4"));
}

TEST_F(OutputPathCollision, EveryNameTakenGivesNoPathAndTheLastClaimsError) {
    Touch("Rec_20240131_235959.mp4");
    for (int n = 2; n <= 100; ++n) Touch("Rec_20240131_235959 (" + std::to_string(n) + ").mp4");
    DWORD claimError = ERROR_SUCCESS;
    EXPECT_EQ(BuildOutputPath(folder_.c_str(), &claimError), L"");
    EXPECT_EQ(claimError, static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 100);
}

TEST_F(OutputPathCollision, OnlyTheExactNameCollides) {
    Touch("Rec_20240131_235958.mp4");
    Touch("Rec_20240131_235959.mkv");
    Touch("Rec_20240131_235959 (2).mp4");
    EXPECT_EQ(BuildOutputPath(folder_.c_str()), Expected(L"Rec_20240131_235959.mp4"));
}

TEST_F(OutputPathCollision, TwoRecordingsInOneSecondGetTwoFiles) {
    std::wstring first = BuildOutputPath(folder_.c_str());
    std::wstring second = BuildOutputPath(folder_.c_str());
    EXPECT_NE(first, second);
    EXPECT_EQ(second, Expected(L"Rec_20240131_235959 (2).mp4"));
    EXPECT_EQ(clock_.LocalTimeCalls(), 2);
}

}  // namespace
