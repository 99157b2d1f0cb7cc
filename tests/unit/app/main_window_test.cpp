// Start-up: the window, its seven controls after WM_CREATE in both languages,
// the status line, and closing the idle window.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <cwctype>
#include <string>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/ui_strings.h"
#include "app_harness.h"
#include "compat/seam.h"
#include "compat/window_record.h"

namespace {

using apptest::AppHarness;

std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

struct ControlRow {
    const wchar_t* className;
    int text;  // a StringId, or -1 for the folder and -2 for the status line
    DWORD style;
    RECT rect;  // left, top, right, bottom in the main window's client area
    UINT_PTR id;
    bool enabled;
};

const ControlRow kControls[] = {
    {L"STATIC", SaveToLabel, 0x50000000, {15, 18, 75, 42}, 0, true},
    {L"EDIT", -1, 0x50800800, {78, 15, 290, 41}, 101, true},
    {L"BUTTON", BrowseButton, 0x50000000, {296, 15, 368, 41}, 102, true},
    {L"STATIC", -2, 0x50000001, {15, 55, 368, 83}, 0, true},
    {L"BUTTON", StartButton, 0x50000000, {15, 95, 125, 129}, 103, true},
    {L"BUTTON", PauseButton, 0x58000000, {136, 95, 246, 129}, 104, false},
    {L"BUTTON", StopButton, 0x58000000, {258, 95, 368, 129}, 105, false},
};

struct LanguageCase {
    LANGID language;
    const wchar_t* const* table;
};

class MainWindowLanguages : public testing::TestWithParam<LanguageCase> {};

TEST_P(MainWindowLanguages, WindowAndControlsAfterCreation) {
    const LanguageCase& c = GetParam();
    AppHarness app(c.language);
    app.shell.SetFolderPath(S_OK, L"C:\\Users\\\u5F20\\Videos");
    app.Launch();
    EXPECT_EQ(compat::DefaultDllDirectories(), static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32))
        << "every module the process loads comes from System32";

    compat::WindowSnapshot main;
    ASSERT_TRUE(compat::SnapshotWindow(app.Main(), &main));
    EXPECT_EQ(main.className, L"VelbrookClass");
    EXPECT_EQ(main.text, c.table[Title]);
    EXPECT_EQ(main.style & ~WS_VISIBLE, 0x00CA0000u);
    EXPECT_TRUE(main.visible);
    EXPECT_EQ(main.exStyle & WS_EX_TOPMOST, static_cast<DWORD>(WS_EX_TOPMOST));
    EXPECT_EQ(main.rect.right - main.rect.left, 400);
    EXPECT_EQ(main.rect.bottom - main.rect.top, 180);
    EXPECT_EQ(main.font, nullptr) << "the main window itself gets no font";

    HFONT font = nullptr;
    HWND child = GetWindow(app.Main(), GW_CHILD);
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(testing::Message() << "control id " << row.id << " "
                                        << std::string(row.className, row.className + wcslen(row.className)));
        ASSERT_NE(child, nullptr);
        compat::WindowSnapshot control;
        ASSERT_TRUE(compat::SnapshotWindow(child, &control));
        EXPECT_EQ(Upper(control.className), row.className);
        std::wstring text = row.text == -1   ? L"C:\\Users\\\u5F20\\Videos"
                            : row.text == -2 ? apptest::StatusLine(L"00:00:00", c.table[StatusReady])
                                             : c.table[row.text];
        EXPECT_EQ(control.text, text);
        EXPECT_EQ(control.style, row.style);
        EXPECT_EQ(control.exStyle, 0u);
        EXPECT_EQ(control.rect.left, row.rect.left);
        EXPECT_EQ(control.rect.top, row.rect.top);
        EXPECT_EQ(control.rect.right, row.rect.right);
        EXPECT_EQ(control.rect.bottom, row.rect.bottom);
        EXPECT_EQ(control.id, row.id);
        EXPECT_EQ(control.parent, app.Main());
        EXPECT_EQ(control.enabled, row.enabled);
        EXPECT_EQ(control.style & WS_TABSTOP, 0u);
        // One font for all seven.
        ASSERT_NE(control.font, nullptr);
        if (font == nullptr) font = control.font;
        EXPECT_EQ(control.font, font);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr) << "more than seven controls";

    LOGFONTW logFont = {};
    ASSERT_EQ(GetObjectW(font, sizeof logFont, &logFont), static_cast<int>(sizeof logFont));
    EXPECT_EQ(logFont.lfHeight, 18);
    EXPECT_EQ(logFont.lfWidth, 0);
    EXPECT_EQ(logFont.lfEscapement, 0);
    EXPECT_EQ(logFont.lfOrientation, 0);
    EXPECT_EQ(logFont.lfWeight, 400);
    EXPECT_EQ(logFont.lfItalic, 0);
    EXPECT_EQ(logFont.lfUnderline, 0);
    EXPECT_EQ(logFont.lfStrikeOut, 0);
    EXPECT_EQ(logFont.lfCharSet, 1);
    EXPECT_EQ(logFont.lfOutPrecision, 0);
    EXPECT_EQ(logFont.lfClipPrecision, 0);
    EXPECT_EQ(logFont.lfQuality, 5);
    EXPECT_EQ(logFont.lfPitchAndFamily, 0x20);
    EXPECT_EQ(std::wstring(logFont.lfFaceName), L"Segoe UI");

    std::vector<fakes::FolderPathCall> folderCalls = app.shell.FolderPathCalls();
    ASSERT_EQ(folderCalls.size(), 1u);
    EXPECT_EQ(folderCalls[0].owner, nullptr);
    EXPECT_EQ(folderCalls[0].csidl, 0x000E);
    EXPECT_EQ(folderCalls[0].token, nullptr);
    EXPECT_EQ(folderCalls[0].flags, 0u);
}

INSTANTIATE_TEST_SUITE_P(BothTables, MainWindowLanguages,
                         testing::Values(LanguageCase{0x0409, g_englishStrings},
                                         LanguageCase{0x0804, g_chineseStrings}),
                         [](const testing::TestParamInfo<LanguageCase>& info) {
                             return info.param.table == g_englishStrings ? std::string("English")
                                                                         : std::string("Chinese");
                         });

TEST(MainWindow, WithoutAVideosFolderTheFieldStartsEmpty) {
    AppHarness app;
    app.shell.SetFolderPath(E_FAIL, L"ignored");
    app.Launch();
    EXPECT_EQ(apptest::WindowText(app.Control(IDC_PATH_EDIT)), L"");
    EXPECT_EQ(app.Status(), apptest::StatusLine(L"00:00:00", L"Ready"));
}

TEST(MainWindow, ClosingTheIdleWindowEndsTheLoopWithZero) {
    AppHarness app;
    DWORD uiThread = 0;
    HRESULT comAfterLoop = E_FAIL;
    app.OnExit([&] {
        uiThread = GetCurrentThreadId();
        // The loop's single-threaded apartment has been left again: the
        // thread may now join the multithreaded one.
        comAfterLoop = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(comAfterLoop)) CoUninitialize();
    });
    app.Launch();
    app.Close();
    int code = -1;
    ASSERT_TRUE(app.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(FindWindowW(L"VelbrookClass", nullptr), nullptr);
    EXPECT_EQ(comAfterLoop, S_OK);
}

// The outer size at the system DPI: 400 x 180 where the frame leaves the
// controls room, larger by what a frame grown with the DPI takes; the
// controls keep their device pixels and lie whole in the client area.
class MainWindowAtDpi : public testing::TestWithParam<unsigned> {
protected:
    void TearDown() override { compat::SetSystemDpi(96); }
};

TEST_P(MainWindowAtDpi, EveryControlLiesWholeInTheClientArea) {
    const unsigned dpi = GetParam();
    compat::SetSystemDpi(dpi);
    AppHarness app;
    app.Launch();
    RECT outer = {};
    RECT client = {};
    ASSERT_TRUE(GetWindowRect(app.Main(), &outer));
    ASSERT_TRUE(GetClientRect(app.Main(), &client));
    LONG width = outer.right - outer.left;
    LONG height = outer.bottom - outer.top;
    if (dpi == 96) {
        EXPECT_EQ(width, 400);
        EXPECT_EQ(height, 180);
    }
    EXPECT_GE(width, 400);
    EXPECT_GE(height, 180);
    // No larger than the controls need: 12 pixels beyond the layout's edges.
    EXPECT_TRUE(width == 400 || client.right == 368 + 12) << client.right;
    EXPECT_TRUE(height == 180 || client.bottom == 129 + 12) << client.bottom;
    HWND child = GetWindow(app.Main(), GW_CHILD);
    for (const ControlRow& row : kControls) {
        ASSERT_NE(child, nullptr);
        compat::WindowSnapshot control;
        ASSERT_TRUE(compat::SnapshotWindow(child, &control));
        EXPECT_EQ(control.rect.left, row.rect.left);
        EXPECT_EQ(control.rect.bottom, row.rect.bottom);
        EXPECT_LE(control.rect.right, client.right) << "control " << row.id << " is cut on the right";
        EXPECT_LE(control.rect.bottom, client.bottom) << "control " << row.id << " is cut at the bottom";
        child = GetWindow(child, GW_HWNDNEXT);
    }
}

INSTANTIATE_TEST_SUITE_P(Dpis, MainWindowAtDpi, testing::Values(96u, 120u, 144u, 192u, 240u, 288u));

// The status line on its own: a bare label stands in for the window's.
class StatusText : public testing::TestWithParam<std::pair<int, const wchar_t*>> {};

TEST_P(StatusText, TimeThenSeparatorThenStateWord) {
    HWND label = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(label, nullptr);
    HWND saved = g_statusLabel;
    g_statusLabel = label;
    g_elapsedSeconds = GetParam().first;
    UpdateStatusText(L"Recording");
    EXPECT_EQ(apptest::WindowText(label), std::wstring(GetParam().second) + L"  |  Recording");
    UpdateStatusText(g_chineseStrings[StatusFailed]);
    EXPECT_EQ(apptest::WindowText(label), std::wstring(GetParam().second) + L"  |  \u5F55\u5236\u5931\u8D25");
    g_statusLabel = saved;
    g_elapsedSeconds = 0;
    DestroyWindow(label);
}

INSTANTIATE_TEST_SUITE_P(Counts, StatusText,
                         testing::Values(std::make_pair(0, L"00:00:00"), std::make_pair(59, L"00:00:59"),
                                         std::make_pair(60, L"00:01:00"), std::make_pair(3599, L"00:59:59"),
                                         std::make_pair(3600, L"01:00:00"), std::make_pair(86400, L"24:00:00"),
                                         std::make_pair(360000, L"100:00:00"),
                                         std::make_pair(2147483647, L"596523:14:07")));

}  // namespace
