// The two string tables, code unit by code unit, and the language rule.
#include <gtest/gtest.h>

#include <string>

#include "app/ui_strings.h"

namespace {

// The texts as the user reads them, spelled here as plain characters; the
// program spells them as escapes, so the two spellings check each other.
struct Row {
    StringId id;
    const char16_t* english;
    const char16_t* chinese;
};

const Row kRows[] = {
    {Title, u"Velbrook", u"Velbrook"},
    {SaveToLabel, u"Save to:", u"保存至:"},
    {BrowseButton, u"Browse...", u"浏览..."},
    {BrowseDialogTitle, u"Select Output Folder", u"选择视频保存目录"},
    {StartButton, u"▶ Start", u"▶ 开始"},
    {PauseButton, u"⏸ Pause", u"⏸ 暂停"},
    {ResumeButton, u"▶ Resume", u"▶ 继续"},
    {StopButton, u"⏹ Stop", u"⏹ 结束"},
    {StatusReady, u"Ready", u"准备就绪"},
    {StatusRecording, u"Recording", u"录制中"},
    {StatusPaused, u"Paused", u"已暂停"},
    {StatusSaved, u"Saved", u"已保存"},
    {StatusFailed, u"Failed", u"录制失败"},
    {ErrorCaption, u"Initialization Failed", u"录屏初始化失败"},
    {ErrorCodeLabel, u"Error Code", u"错误码"},
    {ErrCaptureInit, u"Failed to capture screen (HDR may be enabled or GPU access restricted).",
     u"无法捕获屏幕画面（可能是 HDR 已开启或显卡权限受限）。"},
    {ErrStagingTexture, u"Failed to create staging texture.", u"创建显存纹理失败。"},
    {ErrCreateOutput, u"Failed to create MP4 output file. Check folder permissions.",
     u"创建 MP4 输出文件失败，请检查保存路径权限。"},
    {ErrEncoderUnsupported, u"H.264 hardware/software encoder is not supported on this system.",
     u"系统不支持 H.264 视频编码器。"},
    {ErrInputType, u"Failed to configure video input media type.", u"设置视频输入格式失败。"},
    {ErrBeginWriting, u"Failed to start video sink writer.", u"启动视频写入器失败。"},
    {ErrWriteFailed, u"Failed to write the video file. Check free disk space.",
     u"写入视频文件失败，请检查磁盘剩余空间。"},
    {RecordingErrorCaption, u"Recording Error", u"录制出错"},
    {ErrFileTooLarge, u"The video file is too large for this drive. Save to an NTFS or exFAT drive.",
     u"视频文件超出此磁盘允许的大小，请保存到 NTFS 或 exFAT 格式的磁盘。"},
    {ErrFileGone, u"The video file or its folder was moved or deleted.", u"视频文件或其所在目录已被移动或删除。"},
    {ErrFileAccessDenied, u"Access to the video file was denied. Check folder permissions.",
     u"无法访问视频文件，请检查保存路径权限。"},
    {ErrEncoderStopped, u"The video encoder stopped (the graphics driver may have been updated or reset).",
     u"视频编码器已停止工作（可能是显卡驱动已更新或重置）。"},
    {ErrWriteOther, u"Failed to write the video file.", u"写入视频文件失败。"},
    {ErrNotStandard,
     u"The recording was saved, but could not be made a standard MP4 file. It plays as it is in most players.",
     u"录像已保存，但未能转为标准 MP4 文件，该文件在多数播放器中仍可播放。"},
    {ErrStartRecording, u"Failed to start recording.", u"无法开始录制。"},
};

std::u16string Units(const wchar_t* text) {
    std::u16string units;
    for (; *text != L'\0'; ++text) units += static_cast<char16_t>(*text);
    return units;
}

TEST(UiStrings, EveryTextHoldsExactlyTheGivenCodeUnits) {
    static_assert(sizeof(kRows) / sizeof(kRows[0]) == StringCount, "one row per text");
    for (const Row& row : kRows) {
        SCOPED_TRACE(testing::Message() << "StringId " << row.id);
        EXPECT_EQ(Units(g_englishStrings[row.id]), std::u16string(row.english));
        EXPECT_EQ(Units(g_chineseStrings[row.id]), std::u16string(row.chinese));
    }
}

TEST(UiStrings, TheEasilyConfusedCharactersAreTheIntendedOnes) {
    const UiStringTable* tables[] = {&g_englishStrings, &g_chineseStrings};
    for (const UiStringTable* table : tables) {
        const wchar_t* const* t = *table;
        // Symbol, then exactly one ASCII space; no variation selector.
        EXPECT_EQ(t[StartButton][0], 0x25B6);
        EXPECT_EQ(t[PauseButton][0], 0x23F8);
        EXPECT_EQ(t[ResumeButton][0], 0x25B6);
        EXPECT_EQ(t[StopButton][0], 0x23F9);
        for (StringId id : {StartButton, PauseButton, ResumeButton, StopButton}) {
            EXPECT_EQ(t[id][1], L' ');
            EXPECT_NE(t[id][2], L' ');
        }
        EXPECT_EQ(Units(t[SaveToLabel]).back(), u':');
        EXPECT_EQ(Units(t[BrowseButton]).substr(Units(t[BrowseButton]).size() - 3), u"...");
    }
    for (StringId id : {ErrCaptureInit, ErrStagingTexture, ErrCreateOutput, ErrEncoderUnsupported, ErrInputType,
                        ErrBeginWriting, ErrWriteFailed, ErrFileTooLarge, ErrFileGone, ErrFileAccessDenied,
                        ErrEncoderStopped, ErrWriteOther, ErrNotStandard, ErrStartRecording})
        EXPECT_EQ(Units(g_chineseStrings[id]).back(), 0x3002) << id;
    EXPECT_NE(Units(g_chineseStrings[ErrCaptureInit]).find(u"\uFF08\u53EF\u80FD\u662F HDR \u5DF2"),
              std::u16string::npos);
    EXPECT_NE(Units(g_chineseStrings[ErrCreateOutput]).find(u"\u521B\u5EFA MP4 \u8F93"), std::u16string::npos);
    EXPECT_NE(Units(g_chineseStrings[ErrCreateOutput]).find(0xFF0C), std::u16string::npos);
    EXPECT_NE(Units(g_chineseStrings[ErrEncoderUnsupported]).find(u" H.264 "), std::u16string::npos);
}

TEST(UiStrings, NoTextIsEmptyOrHoldsAFormatDirectiveOrLineBreak) {
    for (const UiStringTable* table : {&g_englishStrings, &g_chineseStrings}) {
        for (int id = 0; id < StringCount; ++id) {
            const wchar_t* text = (*table)[id];
            ASSERT_NE(text, nullptr) << id;
            EXPECT_NE(text[0], L'\0') << id;
            for (const wchar_t* c = text; *c != L'\0'; ++c) {
                EXPECT_NE(*c, L'%') << id;
                EXPECT_NE(*c, L'\n') << id;
                EXPECT_NE(*c, L'\r') << id;
            }
        }
    }
}

TEST(UiStrings, TheEnglishTableIsActiveFromTheStart) { EXPECT_EQ(g_strings, g_englishStrings); }

struct LanguageCase {
    LANGID language;
    bool chinese;
};

class LanguageRule : public testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageRule, OnlyThePrimaryLanguageChooses) {
    const LanguageCase& c = GetParam();
    EXPECT_EQ(SelectStringTable(c.language), c.chinese ? g_chineseStrings : g_englishStrings) << std::hex << c.language;
}

INSTANTIATE_TEST_SUITE_P(
    ListedLanguages, LanguageRule,
    testing::Values(LanguageCase{0x0804, true}, LanguageCase{0x0404, true}, LanguageCase{0x0C04, true},
                    LanguageCase{0x1004, true}, LanguageCase{0x1404, true}, LanguageCase{0x0004, true},
                    LanguageCase{0x7C04, true}, LanguageCase{0xFC04, true}, LanguageCase{0x0409, false},
                    LanguageCase{0x0809, false}, LanguageCase{0x0411, false}, LanguageCase{0x0412, false},
                    LanguageCase{0x0000, false}, LanguageCase{0x0400, false}, LanguageCase{0x0805, false}));

TEST(UiStrings, EveryLanguageIdWhoseLowTenBitsAreChineseSelectsChinese) {
    for (unsigned language = 0; language <= 0xFFFF; ++language) {
        bool chinese = (language & 0x3FF) == 0x004;
        ASSERT_EQ(SelectStringTable(static_cast<LANGID>(language)), chinese ? g_chineseStrings : g_englishStrings)
            << std::hex << language;
    }
}

}  // namespace
