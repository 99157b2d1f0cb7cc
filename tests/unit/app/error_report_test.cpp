// The error box of a failed set-up or recording: its text, caption, flags and
// owner, and the one failure notice posted after it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/error_report.h"
#include "fakes/fake_shell.h"

namespace {

LRESULT CALLBACK PlainProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A main window on the test thread, so the box runs here and the queue can be
// inspected while it is up and after.
class ErrorReport : public testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = PlainProcedure;
        windowClass.lpszClassName = L"ErrorReportOwner";
        RegisterClassW(&windowClass);
        owner_ = CreateWindowExW(0, L"ErrorReportOwner", L"owner", WS_CAPTION, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(owner_, nullptr);
        g_mainWindow = owner_;
        g_leaving = false;
        g_sessionEnding = false;
    }
    void TearDown() override {
        DestroyWindow(owner_);
        g_mainWindow = nullptr;
        g_strings = g_englishStrings;
        g_leaving = false;
        g_sessionEnding = false;
    }

    // Removes and returns the messages queued for the owner.
    std::vector<MSG> TakeQueued() {
        std::vector<MSG> messages;
        MSG msg;
        while (PeekMessageW(&msg, owner_, 0, 0, PM_REMOVE)) messages.push_back(msg);
        return messages;
    }

    void ExpectOneFailureNotice() {
        std::vector<MSG> queued = TakeQueued();
        ASSERT_EQ(queued.size(), 1u);
        EXPECT_EQ(queued[0].hwnd, owner_);
        EXPECT_EQ(queued[0].message, static_cast<UINT>(WM_RECORDING_FAILED));
        EXPECT_EQ(queued[0].message, 1025u);
        EXPECT_EQ(queued[0].wParam, 0u);
        EXPECT_EQ(queued[0].lParam, 0);
    }

    fakes::FakeShell shell_;
    HWND owner_ = nullptr;
};

struct ReportCase {
    const wchar_t* const* table;
    StringId captionId;
    StringId message;
    HRESULT code;
    const wchar_t* text;
    const wchar_t* caption;
};

class ErrorReportCases : public ErrorReport, public testing::WithParamInterface<ReportCase> {};

TEST_P(ErrorReportCases, TheBoxShowsMessageAndCodeAndIsFollowedByOneNotice) {
    const ReportCase& c = GetParam();
    g_strings = c.table;
    bool noticeQueuedDuringBox = true;
    shell_.OnMessageBoxShown([&](const fakes::MessageBoxCall&) {
        MSG msg;
        noticeQueuedDuringBox = PeekMessageW(&msg, owner_, WM_RECORDING_FAILED, WM_RECORDING_FAILED, PM_NOREMOVE);
    });

    ReportRecordingError(c.table[c.captionId], c.table[c.message], c.code);

    std::vector<fakes::MessageBoxCall> boxes = shell_.MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, owner_);
    EXPECT_EQ(boxes[0].text, c.text);
    EXPECT_EQ(boxes[0].caption, c.caption);
    EXPECT_EQ(boxes[0].flags, 0x00000010u);
    EXPECT_FALSE(noticeQueuedDuringBox) << "the notice was posted before the box was dismissed";
    ExpectOneFailureNotice();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorReportCases,
    testing::Values(
        ReportCase{g_englishStrings, ErrorCaption, ErrCaptureInit, E_ACCESSDENIED,
                   L"Failed to capture screen (HDR may be enabled or GPU access restricted).\nError Code: 0x80070005",
                   L"Initialization Failed"},
        ReportCase{g_englishStrings, ErrorCaption, ErrStagingTexture, S_OK,
                   L"Failed to create staging texture.\nError Code: 0x00000000", L"Initialization Failed"},
        ReportCase{g_englishStrings, ErrorCaption, ErrBeginWriting, static_cast<HRESULT>(0xC00D36B4),
                   L"Failed to start video sink writer.\nError Code: 0xC00D36B4", L"Initialization Failed"},
        ReportCase{g_englishStrings, RecordingErrorCaption, ErrWriteFailed, static_cast<HRESULT>(0x80070070),
                   L"Failed to write the video file. Check free disk space.\nError Code: 0x80070070",
                   L"Recording Error"},
        ReportCase{g_chineseStrings, RecordingErrorCaption, ErrEncoderStopped, static_cast<HRESULT>(0x887A0005),
                   L"视频编码器已停止工作（可能是显卡驱动已更新或重置）。\n错误码: 0x887A0005", L"录制出错"},
        ReportCase{g_chineseStrings, ErrorCaption, ErrCreateOutput, static_cast<HRESULT>(0x80070003),
                   L"创建 MP4 输出文件失败，请检查保存路径权限。\n错误码: 0x80070003", L"录屏初始化失败"},
        ReportCase{g_chineseStrings, ErrorCaption, ErrEncoderUnsupported, static_cast<HRESULT>(0x887A0026),
                   L"系统不支持 H.264 视频编码器。\n错误码: 0x887A0026", L"录屏初始化失败"},
        ReportCase{g_englishStrings, ErrorCaption, ErrInputType, 0x0000ABCD,
                   L"Failed to configure video input media type.\nError Code: 0x0000ABCD", L"Initialization Failed"}));

TEST_F(ErrorReport, TheNoticeIsPostedAlsoWhenTheBoxFails) {
    shell_.SetMessageBoxResult(0);
    ReportRecordingError(g_strings[ErrorCaption], g_strings[ErrCaptureInit], E_FAIL);
    EXPECT_EQ(shell_.MessageBoxCalls().size(), 1u);
    ExpectOneFailureNotice();
}

// Whether a box shows while the program leaves; the notice is posted always.
TEST_F(ErrorReport, WhileLeavingOnlyAFileLeftIncompleteByACloseShowsItsBox) {
    struct Case {
        bool leaving;
        bool sessionEnding;
        StringId caption;
        StringId message;
        bool box;
    } cases[] = {
        // the window closed: the file it saved holds pictures, and what went wrong with it
        {true, false, RecordingErrorCaption, ErrWriteFailed, true},
        {true, false, RecordingErrorCaption, ErrNotStandard, true},
        // the window closed during set-up, or before a first sample was taken: nothing was recorded
        {true, false, ErrorCaption, ErrCaptureInit, false},
        {true, false, ErrorCaption, ErrWriteFailed, false},
        // the session ends: nobody is there to answer
        {true, true, RecordingErrorCaption, ErrWriteFailed, false},
        {true, true, ErrorCaption, ErrCreateOutput, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "leaving " << c.leaving << ", session ending " << c.sessionEnding
                                        << ", caption " << c.caption << ", message " << c.message);
        size_t boxesBefore = shell_.MessageBoxCalls().size();
        g_leaving = c.leaving;
        g_sessionEnding = c.sessionEnding;
        ReportRecordingError(g_strings[c.caption], g_strings[c.message], static_cast<HRESULT>(0x80070070));
        EXPECT_EQ(shell_.MessageBoxCalls().size() - boxesBefore, c.box ? 1u : 0u);
        ExpectOneFailureNotice();
    }
}

TEST_F(ErrorReport, AnOverlongMessageIsCutSoTheCodeLineStillShows) {
    std::wstring message(400, L'm');
    ReportRecordingError(g_strings[ErrorCaption], message.c_str(), E_ACCESSDENIED);
    std::vector<fakes::MessageBoxCall> boxes = shell_.MessageBoxCalls();
    ASSERT_EQ(boxes.size(), 1u);
    const std::wstring codeLine = L"\nError Code: 0x80070005";
    EXPECT_EQ(boxes[0].text.size(), 255u);
    EXPECT_EQ(boxes[0].text.substr(boxes[0].text.size() - codeLine.size()), codeLine);
    ExpectOneFailureNotice();
}

}  // namespace
