// The worker's end on a real file: a file the writer finished in fragments
// is made a standard MP4 once the writer is released and Media Foundation is
// down; one it finished otherwise, or that the finaliser does not read, is
// left as it was; a finalisation that cannot write is reported. The fake
// writer writes nothing: the file is a fragmented MP4 that another muxer
// made, put on the output path beforehand.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/capture_worker.h"
#include "capture_harness.h"
#include "compat/text.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The types of the top-level boxes, space-separated.
std::string TopLevel(const std::string& path) {
    std::string bytes = ReadAll(path);
    auto load = [&bytes](size_t at, int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | uint8_t(bytes[at + i]);
        return value;
    };
    std::string types;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        uint64_t size = load(at, 4);
        if (size == 1 && at + 16 <= bytes.size()) size = load(at + 8, 8);
        if (size < 8 || size > bytes.size() - at) return types + " (cut)";
        types += (types.empty() ? "" : " ") + bytes.substr(at + 4, 4);
        at += size;
    }
    return types;
}

class WorkerFinish : public CaptureHarness {
protected:
    void SetUp() override {
        CaptureHarness::SetUp();
        OneOutput(64, 48);
        char folder[] = "/tmp/worker_finish_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        path_ = folder_ + "/Rec.mp4";
    }
    void TearDown() override {
        std::filesystem::remove_all(folder_);
        CaptureHarness::TearDown();
    }

    // The fixture on the output path; its bytes.
    std::string PutFixture(const std::string& name) {
        std::string bytes = ReadAll(std::string(VELBROOK_FRAGMENTED_FIXTURES) + "/" + name + ".mp4");
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
        return bytes;
    }
    // A recording of three samples on the output path, on these fakes.
    void Record(fakes::CallLog& callLog) {
        callLog.OnCall("WriteSample", 3, [](int) { g_recording = false; });
        EXPECT_EQ(CaptureThreadProc(new std::wstring(compat::FromFileSystemPath(path_))), 0u);
    }
    static std::wstring WriteFailedBox(const wchar_t* code) {
        return std::wstring(g_englishStrings[ErrWriteFailed]) + L"\nError Code: " + code;
    }

    std::string folder_;
    std::string path_;
};

TEST_F(WorkerFinish, MakesTheFragmentedFileStandardOnceTheWriterIsGone) {
    PutFixture("lavf_empty_moov");
    std::string atShutdown;
    log.OnCall("MFShutdown", 1, [&](int) { atShutdown = TopLevel(path_); });
    Record(log);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(log.Count("Finalize"), 1);
    EXPECT_EQ(atShutdown, "ftyp moov moof mdat moof mdat moof mdat mfra") << "finalised while the writer was there";
    EXPECT_EQ(TopLevel(path_), "ftyp mdat moov");
}

TEST_F(WorkerFinish, LeavesTheFileAsTheWriterFinishedItOtherwise) {
    struct Case {
        const char* what;
        const char* fixture;
        const char* refuseFragmentedAt;
        HRESULT finalizeResult;
        const wchar_t* box;  // the code in the error box, or none
    };
    const Case cases[] = {
        {"the default container, the fragmented one refused", "lavf_empty_moov", "MFCreateSinkWriterFromURL", S_OK,
         nullptr},
        {"the default container, refused at the first picture's type", "lavf_empty_moov", "SetInputMediaType", S_OK,
         nullptr},
        {"a layout the finaliser does not read", "unreadable_two_tracks", "", S_OK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshFakes fresh(*this);
        fresh.media.refuseFragmentedAt = c.refuseFragmentedAt;
        if (FAILED(c.finalizeResult)) fresh.log.Script("Finalize", 1, c.finalizeResult);
        size_t boxesBefore = Boxes().size();
        std::string original = PutFixture(c.fixture);
        Record(fresh.log);
        EXPECT_GE(fresh.log.Count("WriteSample"), 3);
        EXPECT_TRUE(ReadAll(path_) == original) << "the file changed";
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        if (c.box == nullptr) {
            EXPECT_EQ(boxes.size(), boxesBefore);
        } else {
            ASSERT_EQ(boxes.size(), boxesBefore + 1);
            EXPECT_EQ(boxes.back().text, WriteFailedBox(c.box));
        }
    }
}

// A write that failed: the writer's failure box with its code, and the file
// made a standard MP4 of what is whole, the torn tail cut away; a file that
// holds no whole picture is not left behind.
TEST_F(WorkerFinish, AFailedWriteKeepsWhatIsWholeAsAStandardFile) {
    struct Case {
        const char* what;
        const char* fixture;
        size_t keepBytesPastFirstMoof;  // 0: the whole fixture
        const char* failing;
        int callNumber;
        HRESULT code;
        const char* after;  // the top-level boxes left, or "" for no file
    };
    const Case cases[] = {
        {"Finalize failed on whole fragments", "lavf_empty_moov", 0, "Finalize", 1, E_FAIL, "ftyp mdat moov"},
        {"the disk full while a fragment was written", "cut_in_last_mdat", 0, "WriteSample", 2,
         HRESULT_FROM_WIN32(ERROR_DISK_FULL), "ftyp mdat moov"},
        {"past the file size limit in the last moof", "cut_in_last_moof", 0, "Finalize", 1,
         HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), "ftyp mdat moov"},
        {"the disk full in the first fragment", "lavf_empty_moov", 10, "WriteSample", 3,
         HRESULT_FROM_WIN32(ERROR_DISK_FULL), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshFakes fresh(*this);
        fresh.log.Script(c.failing, c.callNumber, c.code);
        size_t boxesBefore = Boxes().size();
        std::string bytes = PutFixture(c.fixture);
        if (c.keepBytesPastFirstMoof > 0) {
            size_t moof = bytes.find("moof");
            ASSERT_NE(moof, std::string::npos);
            std::ofstream(path_, std::ios::binary | std::ios::trunc)
                << bytes.substr(0, moof - 4 + c.keepBytesPastFirstMoof);
        }
        Record(fresh.log);
        EXPECT_EQ(fresh.log.Count("Finalize"), 1);
        if (*c.after == '\0') {
            EXPECT_FALSE(std::filesystem::exists(path_)) << TopLevel(path_);
        } else {
            EXPECT_EQ(TopLevel(path_), c.after);
        }
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        wchar_t code[16];
        std::swprintf(code, 16, L"0x%08X", unsigned(c.code));
        EXPECT_EQ(boxes.back().text, WriteFailedBox(code));
    }
}

// The index finds no room (here the file may not grow, as on a full disk or
// at a FAT32 volume's 4 GiB): the writer's failure box with the code, and the
// file as the writer finished it, fragmented and playing.
TEST_F(WorkerFinish, AFinalisationThatCannotWriteIsReportedWithTheFileAsItWas) {
    std::string original = PutFixture("lavf_empty_moov");
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    struct rlimit limit = before;
    limit.rlim_cur = original.size();
    void (*previous)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Record(log);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, previous);
    EXPECT_TRUE(ReadAll(path_) == original) << "the file changed";
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, WriteFailedBox(L"0x800700DF"));  // ERROR_FILE_TOO_LARGE
}

}  // namespace
