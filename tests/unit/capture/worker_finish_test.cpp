// The worker's end on a real file: a file the writer finished in fragments
// is made a standard MP4 once the writer is released and Media Foundation is
// down; one it finished otherwise, or that the finaliser does not read, is
// left as it was; a finalisation that cannot open or write is reported, and
// a failed recording still gets a standard file of what it wrote. The fake
// writer writes nothing: the file is a fragmented MP4 that another muxer
// made, put on the output path beforehand.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
    static std::wstring NotStandardBox(const wchar_t* code) {
        return std::wstring(g_englishStrings[ErrNotStandard]) + L"\nError Code: " + code;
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

// A recording that fails once the file holds pictures (a write refused, an
// encoder lost, a Finalize that fails) still leaves a standard file of what
// was written, and the box says what failed.
TEST_F(WorkerFinish, AFailedWriteOrFinalizeStillLeavesAStandardFileOfWhatWasWritten) {
    struct Case {
        const char* call;
        HRESULT code;
        StringId text;
    };
    const Case cases[] = {
        {"Finalize", E_FAIL, ErrWriteOther},
        {"WriteSample", static_cast<HRESULT>(0x80070070), ErrWriteFailed},     // the disk full
        {"WriteSample", static_cast<HRESULT>(0x887A0005), ErrEncoderStopped},  // the encoder's device removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + fakes::HexCode(c.code));
        FreshFakes fresh(*this);
        fresh.log.Script(c.call, std::string(c.call) == "Finalize" ? 1 : 3, c.code);
        size_t boxesBefore = Boxes().size();
        PutFixture("lavf_empty_moov");
        Record(fresh.log);
        EXPECT_EQ(TopLevel(path_), "ftyp mdat moov");
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back().caption, g_englishStrings[RecordingErrorCaption]);
        std::string code = fakes::HexCode(c.code);
        EXPECT_EQ(boxes.back().text,
                  std::wstring(g_englishStrings[c.text]) + L"\nError Code: " + std::wstring(code.begin(), code.end()));
    }
}

TEST_F(WorkerFinish, LeavesTheFileAsTheWriterFinishedItOtherwise) {
    struct Case {
        const char* what;
        const char* fixture;
        const char* refuseFragmentedAt;
    };
    const Case cases[] = {
        {"the default container, the fragmented one refused", "lavf_empty_moov", "MFCreateSinkWriterFromURL"},
        {"the default container, refused at the first picture's type", "lavf_empty_moov", "SetInputMediaType"},
        {"a layout the finaliser does not read", "unreadable_two_tracks", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshFakes fresh(*this);
        fresh.media.refuseFragmentedAt = c.refuseFragmentedAt;
        size_t boxesBefore = Boxes().size();
        std::string original = PutFixture(c.fixture);
        Record(fresh.log);
        EXPECT_GE(fresh.log.Count("WriteSample"), 3);
        EXPECT_TRUE(ReadAll(path_) == original) << "the file changed";
        EXPECT_EQ(Boxes().size(), boxesBefore);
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
        StringId text;      // the box's text for that cause
        const char* after;  // the top-level boxes left, or "" for no file
    };
    const Case cases[] = {
        {"Finalize failed on whole fragments", "lavf_empty_moov", 0, "Finalize", 1, E_FAIL, ErrWriteOther,
         "ftyp mdat moov"},
        {"the disk full while a fragment was written", "cut_in_last_mdat", 0, "WriteSample", 2,
         HRESULT_FROM_WIN32(ERROR_DISK_FULL), ErrWriteFailed, "ftyp mdat moov"},
        {"past the file size limit in the last moof", "cut_in_last_moof", 0, "Finalize", 1,
         HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), ErrFileTooLarge, "ftyp mdat moov"},
        {"the disk full in the first fragment", "lavf_empty_moov", 10, "WriteSample", 3,
         HRESULT_FROM_WIN32(ERROR_DISK_FULL), ErrWriteFailed, ""},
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
        EXPECT_EQ(boxes.back().text, std::wstring(g_englishStrings[c.text]) + L"\nError Code: " + code);
    }
}

// The index finds no room (here the file may not grow, as on a full disk or
// at a FAT32 volume's 4 GiB): a box that says the file was saved but is not
// standard, with the code, and the file as the writer finished it,
// fragmented and playing.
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
    EXPECT_EQ(Boxes()[0].text, NotStandardBox(L"0x800700DF"));  // ERROR_FILE_TOO_LARGE
    EXPECT_EQ(Boxes()[0].caption, g_englishStrings[RecordingErrorCaption]);
}

// A file that the finaliser may not open (made read-only while recording):
// the same box, with the code of the open, and the file as the writer
// finished it. As root, whom no mode stops, the finaliser runs as nobody.
TEST_F(WorkerFinish, AFileTheFinaliserMayNotOpenIsReportedWithTheFileAsItWas) {
    std::string original = PutFixture("lavf_empty_moov");
    ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
    uid_t fsuid = static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1)));
    log.OnCall("MFShutdown", 1, [](int) { setfsuid(65534); });
    Record(log);
    setfsuid(fsuid);
    EXPECT_TRUE(ReadAll(path_) == original) << "the file changed";
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, NotStandardBox(L"0x80070005"));  // E_ACCESSDENIED
    EXPECT_EQ(Boxes()[0].caption, g_englishStrings[RecordingErrorCaption]);
}

// The file is taken away once the writer has finished it, before it is made
// standard: the recording is lost, and the box says the file is gone.
TEST_F(WorkerFinish, AFileGoneAfterTheWriterIsReportedAsGone) {
    PutFixture("lavf_empty_moov");
    log.OnCall("MFShutdown", 1, [&](int) { std::filesystem::remove(path_); });
    Record(log);
    EXPECT_FALSE(std::filesystem::exists(path_));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, std::wstring(g_englishStrings[ErrFileGone]) + L"\nError Code: 0x80070002");
    EXPECT_EQ(Boxes()[0].caption, g_englishStrings[RecordingErrorCaption]);
}

// Another program reads the file without write sharing as the recording
// stops (a thumbnailer, an indexer): a second of it is waited out and the file
// made standard; a hold past the wait leaves it as the writer finished it,
// with the code of the refusal in the box.
TEST_F(WorkerFinish, AFileHeldWithoutWriteSharingAtStopIsWaitedFor) {
    struct Case {
        const char* what;
        DWORD holdMs;
        const char* boxes;
        const wchar_t* box;  // how the box's text ends, or none
    };
    const Case cases[] = {
        {"held for a second", 1000, "ftyp mdat moov", nullptr},
        {"held past the wait", INFINITE, "ftyp moov moof mdat moof mdat moof mdat mfra", L"0x80070020"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FreshFakes fresh(*this);
        size_t boxesBefore = Boxes().size();
        PutFixture("lavf_empty_moov");
        HANDLE holder = INVALID_HANDLE_VALUE;
        DWORD heldAt = 0;
        fresh.log.OnCall("MFShutdown", 1, [&](int) {
            holder = CreateFileW(compat::FromFileSystemPath(path_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            heldAt = GetTickCount();
        });
        clock.OnSleep([&] {
            if (holder != INVALID_HANDLE_VALUE && c.holdMs != INFINITE && GetTickCount() - heldAt >= c.holdMs) {
                CloseHandle(holder);
                holder = INVALID_HANDLE_VALUE;
            }
        });
        Record(fresh.log);
        clock.OnSleep(nullptr);
        ASSERT_NE(heldAt, 0u);
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        EXPECT_EQ(TopLevel(path_), c.boxes);
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        if (c.box == nullptr) {
            EXPECT_EQ(boxes.size(), boxesBefore);
        } else {
            ASSERT_EQ(boxes.size(), boxesBefore + 1);
            std::wstring code(c.box);
            EXPECT_EQ(boxes.back().text.substr(boxes.back().text.size() - code.size()), code);
        }
    }
}

}  // namespace
