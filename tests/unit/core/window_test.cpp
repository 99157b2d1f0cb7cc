// Window records: creation with its messages, styles and geometry, the system
// controls, destruction, lookups, fonts and the presenter's hooks.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include <sstream>
#include <string>

#include "compat/seam.h"
#include "sequence.h"
#include "compat/text.h"
#include "window_log.h"
#include "compat/window_record.h"

namespace {

using coretest::kAnyWindow;
using coretest::WindowLog;

std::wstring TextOf(HWND window) {
    wchar_t buffer[256];
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

std::wstring ClassOf(HWND window) {
    wchar_t buffer[64];
    GetClassNameW(window, buffer, 64);
    return buffer;
}

TEST(CreateWindow, ControlsKeepClassTextStyleRectangleIdAndState) {
    WindowLog log;
    HWND parent = log.CreateTopLevel();
    ASSERT_NE(parent, nullptr);
    struct Case {
        const wchar_t* className;
        const wchar_t* registeredName;
        const wchar_t* text;
        DWORD style;
        RECT rect;
        int id;
        bool enabled;
    };
    const Case cases[] = {
        {L"STATIC", L"Static", L"Save to:", 0x50000000, {15, 18, 75, 42}, 0, true},
        {L"edit", L"Edit", L"C:\\Videos", 0x50800800, {78, 15, 290, 41}, 101, true},
        {L"BUTTON", L"Button", L"Browse...", 0x50000000, {296, 15, 368, 41}, 102, true},
        {L"Static", L"Static", L"", 0x50000001, {15, 55, 368, 83}, 0, true},
        {L"BUTTON", L"Button", L"\u23f8 Pause", 0x58000000, {136, 95, 246, 129}, 104, false},
    };
    RECT parentRect;
    GetWindowRect(parent, &parentRect);
    for (const Case& c : cases) {
        HWND control = CreateWindowExW(0, c.className, c.text, c.style, c.rect.left, c.rect.top,
                                       c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, parent,
                                       reinterpret_cast<HMENU>(static_cast<intptr_t>(c.id)), nullptr, nullptr);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(ClassOf(control), c.registeredName);
        EXPECT_EQ(TextOf(control), c.text);
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)), c.style);
        EXPECT_EQ(GetWindowLongW(control, GWL_EXSTYLE), 0);
        EXPECT_EQ(GetWindowLongW(control, GWL_ID), c.id);
        EXPECT_EQ(IsWindowEnabled(control) != FALSE, c.enabled);
        EXPECT_EQ(GetParent(control), parent);
        if (c.id != 0) {
            EXPECT_EQ(GetDlgItem(parent, c.id), control);
        }

        compat::WindowSnapshot snapshot;
        ASSERT_TRUE(compat::SnapshotWindow(control, &snapshot));
        EXPECT_EQ(snapshot.rect.left, c.rect.left);
        EXPECT_EQ(snapshot.rect.top, c.rect.top);
        EXPECT_EQ(snapshot.rect.right, c.rect.right);
        EXPECT_EQ(snapshot.rect.bottom, c.rect.bottom);
        EXPECT_EQ(snapshot.parent, parent);
        EXPECT_EQ(snapshot.enabled, c.enabled);
        EXPECT_TRUE(snapshot.visible);

        // On screen a child sits at its parent's client origin plus its position.
        RECT screen;
        ASSERT_TRUE(GetWindowRect(control, &screen));
        EXPECT_EQ(screen.left, parentRect.left + compat::kFixedFrameWidth + c.rect.left);
        EXPECT_EQ(screen.top, parentRect.top + compat::kFixedFrameWidth + compat::kCaptionHeight + c.rect.top);
        EXPECT_EQ(screen.right - screen.left, c.rect.right - c.rect.left);
    }
    DestroyWindow(parent);
}

TEST(CreateWindow, FixedCaptionWindowAtTheDefaultPositionHasTheClassicClientArea) {
    WindowLog log;
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"CoreTestLogged", L"Velbrook", 0x00CA0000, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 400, 180, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, compat::kDefaultWindowX);
    EXPECT_EQ(rect.top, compat::kDefaultWindowY);
    EXPECT_EQ(rect.right - rect.left, 400);
    EXPECT_EQ(rect.bottom - rect.top, 180);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 400 - 2 * compat::kFixedFrameWidth);
    EXPECT_EQ(client.bottom, 180 - 2 * compat::kFixedFrameWidth - compat::kCaptionHeight);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), 0x00CA0000u);
    EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE), WS_EX_TOPMOST);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_FALSE(ShowWindow(window, SW_SHOWNORMAL));  // was hidden
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(ShowWindow(window, SW_SHOWNORMAL));
    EXPECT_TRUE(UpdateWindow(window));
    DestroyWindow(window);
}

// The frame and the caption at the system DPI, each rounded up from its 96-DPI
// size: never thinner than Windows' own there. A bordered control keeps its
// one-pixel line.
TEST(NonClientArea, GrowsWithTheSystemDpiAsAdjustWindowRectExSays) {
    const struct {
        unsigned dpi;
        RECT frame;  // what AdjustWindowRectEx adds on each side of a captioned window
    } cases[] = {{96, {3, 26, 3, 3}},  {120, {4, 33, 4, 4}}, {144, {5, 40, 5, 5}},
                 {192, {6, 52, 6, 6}}, {240, {8, 66, 8, 8}}, {288, {9, 78, 9, 9}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        compat::SetSystemDpi(c.dpi);
        RECT rect = {10, 20, 390, 161};
        ASSERT_TRUE(AdjustWindowRectEx(&rect, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, WS_EX_TOPMOST));
        EXPECT_EQ(rect.left, 10 - c.frame.left);
        EXPECT_EQ(rect.top, 20 - c.frame.top);
        EXPECT_EQ(rect.right, 390 + c.frame.right);
        EXPECT_EQ(rect.bottom, 161 + c.frame.bottom);
        // A window of that size has the client area asked for.
        HWND window = CreateWindowExW(0, L"STATIC", L"", WS_CAPTION | WS_SYSMENU, 0, 0, rect.right - rect.left,
                                      rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
        RECT client = {};
        GetClientRect(window, &client);
        EXPECT_EQ(client.right, 380);
        EXPECT_EQ(client.bottom, 141);
        DestroyWindow(window);
        RECT edit = {0, 0, 10, 10};
        ASSERT_TRUE(AdjustWindowRectEx(&edit, WS_CHILD | WS_BORDER, FALSE, 0));
        EXPECT_EQ(edit.left, -1);
        EXPECT_EQ(edit.bottom, 11);
    }
    compat::SetSystemDpi(96);
    RECT menu = {};
    EXPECT_FALSE(AdjustWindowRectEx(&menu, WS_CAPTION, TRUE, 0)) << "no window here has a menu bar";
}

TEST(ShutdownBlockReason, OnlyTheWindowsOwnThreadSetsOrClearsIt) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_CAPTION, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    wchar_t reason[16] = {};
    DWORD size = 16;
    EXPECT_FALSE(ShutdownBlockReasonQuery(window, reason, &size)) << "none was set";
    std::thread([&] {
        EXPECT_FALSE(ShutdownBlockReasonCreate(window, L"Recording"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }).join();
    ASSERT_TRUE(ShutdownBlockReasonCreate(window, L"Recording"));
    size = 0;
    ASSERT_TRUE(ShutdownBlockReasonQuery(window, nullptr, &size));
    EXPECT_EQ(size, 10u);
    size = 16;
    ASSERT_TRUE(ShutdownBlockReasonQuery(window, reason, &size));
    EXPECT_EQ(std::wstring(reason), L"Recording");
    ASSERT_TRUE(ShutdownBlockReasonDestroy(window));
    size = 16;
    EXPECT_FALSE(ShutdownBlockReasonQuery(window, reason, &size));
    DestroyWindow(window);
}

TEST(CreateWindow, SendsNcCreateThenCreateWithTheCreationValues) {
    WindowLog log;
    std::wstring seenName;
    int seenWidth = 0;
    log.handler = [&](HWND, UINT message, WPARAM, LPARAM lParam, LRESULT*) {
        if (message == WM_CREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            seenName = create->lpszName;
            seenWidth = create->cx;
        }
        return false;
    };
    HWND window = log.CreateTopLevel(L"Title");
    EXPECT_TRUE(log.Sequence({WM_NCCREATE, WM_CREATE}, {{kAnyWindow, WM_NCCREATE}, {kAnyWindow, WM_CREATE}}));
    EXPECT_EQ(seenName, L"Title");
    EXPECT_EQ(seenWidth, 400);
    EXPECT_EQ(TextOf(window), L"Title");  // set by DefWindowProcW's WM_NCCREATE
    DestroyWindow(window);
}

TEST(CreateWindow, CreateReturningMinusOneDestroysTheWindowAndGivesNull) {
    WindowLog log;
    log.handler = [](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
        if (message != WM_CREATE) return false;
        *result = -1;
        return true;
    };
    EXPECT_EQ(log.CreateTopLevel(), nullptr);
    ASSERT_TRUE(log.Sequence({WM_CREATE, WM_DESTROY, WM_NCDESTROY},
                             {{kAnyWindow, WM_CREATE}, {kAnyWindow, WM_DESTROY}, {kAnyWindow, WM_NCDESTROY}}));
    EXPECT_FALSE(IsWindow(log.Messages({WM_CREATE})[0].hwnd));
}

TEST(CreateWindow, RefusesUnknownClassesAndChildrenWithoutParent) {
    SetLastError(0);
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    EXPECT_EQ(CreateWindowExW(0, L"BUTTON", L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TLW_WITH_WSCHILD));
}

TEST(RegisterClass, NamesAreCaseInsensitiveAndRegisteredOnce) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = L"CaseClass";
    EXPECT_NE(RegisterClassW(&windowClass), 0);
    windowClass.lpszClassName = L"CASECLASS";
    EXPECT_EQ(RegisterClassW(&windowClass), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    HWND window = CreateWindowExW(0, L"caseclass", L"x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ClassOf(window), L"CaseClass");
    DestroyWindow(window);
}

TEST(DestroyWindow, DestroyGoesToTheWindowThenChildrenNcDestroyToChildrenFirst) {
    WindowLog log;
    HWND parent = log.CreateTopLevel();
    HWND first = log.CreateChild(parent, 1);
    HWND second = log.CreateChild(parent, 2);
    log.Clear();
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_TRUE(log.Sequence({WM_DESTROY, WM_NCDESTROY}, {{parent, WM_DESTROY},
                                                          {first, WM_DESTROY},
                                                          {second, WM_DESTROY},
                                                          {first, WM_NCDESTROY},
                                                          {second, WM_NCDESTROY},
                                                          {parent, WM_NCDESTROY}}));
    for (HWND window : {parent, first, second}) EXPECT_FALSE(IsWindow(window));

    // A destroyed window's procedure is never called again.
    log.Clear();
    EXPECT_EQ(SendMessageW(parent, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(PostMessageW(first, WM_USER, 0, 0));
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_TRUE(log.Messages().empty());
}

TEST(DefWindowProc, CloseDestroysTheWindow) {
    WindowLog log;
    HWND window = log.CreateTopLevel();
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(log.Sequence({WM_DESTROY}, {{kAnyWindow, WM_DESTROY}}));
}

TEST(Button, ClickSendsCommandToTheParentOnlyWhenEnabled) {
    WindowLog log;
    HWND parent = log.CreateTopLevel();
    HWND button = CreateWindowExW(0, L"BUTTON", L"Start", WS_CHILD | WS_VISIBLE, 15, 95, 110, 34, parent,
                                  reinterpret_cast<HMENU>(103), nullptr, nullptr);
    log.Clear();
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_TRUE(log.Sequence({WM_COMMAND},
                             {{parent, WM_COMMAND, MAKEWPARAM(103, BN_CLICKED), reinterpret_cast<LPARAM>(button)}}));

    EXPECT_FALSE(EnableWindow(button, FALSE));  // it was enabled
    EXPECT_TRUE(EnableWindow(button, FALSE));   // now it was disabled
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(button, GWL_STYLE)) & WS_DISABLED, static_cast<DWORD>(WS_DISABLED));
    log.Clear();
    SendMessageW(button, BM_CLICK, 0, 0);
    EXPECT_TRUE(log.Sequence({WM_COMMAND}, {}));
    EXPECT_TRUE(EnableWindow(button, TRUE));
    EXPECT_TRUE(IsWindowEnabled(button));
    DestroyWindow(parent);
}

TEST(WindowText, SetGoesThroughTheProcedureAndGetTruncates) {
    WindowLog log;
    HWND window = log.CreateTopLevel(L"old");
    log.Clear();
    EXPECT_TRUE(SetWindowTextW(window, L"abcdef"));
    ASSERT_TRUE(log.Sequence({WM_SETTEXT}, {{kAnyWindow, WM_SETTEXT}}));
    EXPECT_STREQ(reinterpret_cast<LPCWSTR>(log.Messages({WM_SETTEXT})[0].lParam), L"abcdef");
    EXPECT_EQ(GetWindowTextLengthW(window), 6);
    wchar_t buffer[4] = L"zzz";
    EXPECT_EQ(GetWindowTextW(window, buffer, 3), 2);
    EXPECT_STREQ(buffer, L"ab");
    DestroyWindow(window);
    EXPECT_EQ(GetWindowTextW(window, buffer, 4), 0);
    EXPECT_STREQ(buffer, L"");
}

TEST(Fonts, ControlsKeepTheFontTheyAreGivenAndItsDescription) {
    HFONT font = CreateFontW(18, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
    ASSERT_NE(font, nullptr);
    LOGFONTW description{};
    EXPECT_EQ(GetObjectW(font, sizeof(description), &description), static_cast<int>(sizeof(LOGFONTW)));
    EXPECT_EQ(description.lfHeight, 18);
    EXPECT_EQ(description.lfWeight, FW_NORMAL);
    EXPECT_EQ(description.lfCharSet, DEFAULT_CHARSET);
    EXPECT_EQ(description.lfQuality, CLEARTYPE_QUALITY);
    EXPECT_EQ(description.lfPitchAndFamily, 0x20);
    EXPECT_STREQ(description.lfFaceName, L"Segoe UI");

    WindowLog log;
    HWND parent = log.CreateTopLevel();
    HWND label = CreateWindowExW(0, L"STATIC", L"x", WS_CHILD, 0, 0, 5, 5, parent, nullptr, nullptr, nullptr);
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    EXPECT_EQ(SendMessageW(label, WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
    compat::WindowSnapshot snapshot;
    ASSERT_TRUE(compat::SnapshotWindow(label, &snapshot));
    EXPECT_EQ(snapshot.font, font);
    EXPECT_EQ(snapshot.logFont.lfHeight, 18);
    EXPECT_EQ(SendMessageW(parent, WM_GETFONT, 0, 0), 0);  // plain windows keep no font
    DestroyWindow(parent);
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_EQ(GetObjectW(font, sizeof(description), &description), 0);
    EXPECT_FALSE(DeleteObject(font));
}

BOOL CALLBACK CollectWindows(HWND window, LPARAM found) {
    reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
    return TRUE;
}

TEST(FindWindow, FindsTopLevelWindowsByClassAndTitleIgnoringCase) {
    WindowLog log;
    HWND window = log.CreateTopLevel(L"Velbrook Test");
    HWND child = CreateWindowExW(0, L"BUTTON", L"Start", WS_CHILD, 0, 0, 5, 5, window, nullptr, nullptr, nullptr);
    EXPECT_EQ(FindWindowW(L"coretestlogged", L"VELBROOK TEST"), window);
    EXPECT_EQ(FindWindowW(nullptr, L"Velbrook Test"), window);
    EXPECT_EQ(FindWindowW(L"Button", L"Start"), nullptr);  // children are not searched
    std::vector<HWND> found;
    EXPECT_TRUE(EnumWindows(CollectWindows, reinterpret_cast<LPARAM>(&found)));
    EXPECT_NE(std::find(found.begin(), found.end(), window), found.end());
    EXPECT_EQ(std::find(found.begin(), found.end(), child), found.end());
    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(window, &process), GetCurrentThreadId());
    EXPECT_NE(process, 0u);
    EXPECT_EQ(GetWindow(window, GW_CHILD), child);
    DestroyWindow(window);
    EXPECT_EQ(FindWindowW(nullptr, L"Velbrook Test"), nullptr);
}

// Records the hooks in the order they come.
class RecordingPresenter : public compat::Presenter {
public:
    struct Event {
        std::string hook;
        HWND window;
        std::wstring text;  // the record's text when the hook came
    };
    std::vector<Event> events;
    void OnCreate(HWND w) override { Record("create", w); }
    void OnDestroy(HWND w) override { Record("destroy", w); }
    void OnShow(HWND w, int) override { Record("show", w); }
    void OnTextChanged(HWND w) override { Record("text", w); }
    void OnEnableChanged(HWND w) override { Record("enable", w); }
    void OnFontChanged(HWND w) override { Record("font", w); }
    void WaitForEvents(DWORD) override {}
    void Wake() override {}

private:
    void Record(const char* hook, HWND window) {
        compat::WindowSnapshot snapshot;
        compat::SnapshotWindow(window, &snapshot);
        events.push_back(Event{hook, window, snapshot.text});
    }
};

bool Matches(const RecordingPresenter::Event& got, const RecordingPresenter::Event& want) {
    return got.hook == want.hook && got.window == want.window && got.text == want.text;
}

std::string Describe(const RecordingPresenter::Event& event) {
    std::ostringstream text;
    text << event.hook << " " << static_cast<void*>(event.window) << " \"" << compat::ToUtf8(event.text) << "\"";
    return text.str();
}

TEST(Presenter, HooksComeAfterTheChangeParentsBeforeTheirChildren) {
    RecordingPresenter presenter;
    compat::Presenter* previous = compat::SetPresenter(&presenter);
    WindowLog log;
    HWND label = nullptr;
    log.handler = [&](HWND window, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message == WM_CREATE && label == nullptr) {
            label = CreateWindowExW(0, L"STATIC", L"first", WS_CHILD | WS_VISIBLE, 0, 0, 5, 5, window, nullptr, nullptr,
                                    nullptr);
            SetWindowTextW(label, L"second");  // before the presenter shows anything
        }
        return false;
    };
    HWND window = log.CreateTopLevel(L"main");
    ShowWindow(window, SW_SHOW);
    SetWindowTextW(label, L"third");
    EnableWindow(label, FALSE);
    DestroyWindow(window);
    compat::SetPresenter(previous);

    // DestroyWindow hides a visible window before WM_DESTROY: a show (SW_HIDE)
    // comes before the destroys.
    const std::vector<RecordingPresenter::Event> expected = {
        {"create", window, L"main"},  {"create", label, L"second"}, {"show", window, L"main"},
        {"text", label, L"third"},    {"enable", label, L"third"},  {"show", window, L"main"},
        {"destroy", label, L"third"}, {"destroy", window, L"main"},
    };
    EXPECT_TRUE(coretest::MatchSequence(presenter.events, expected));
}

}  // namespace

namespace {

DWORD WINAPI CreateWindowAndEnd(LPVOID result) {
    *static_cast<HWND*>(result) =
        CreateWindowExW(0, L"STATIC", L"worker", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

TEST(ThreadExit, TheWindowsOfAnEndedThreadGoWithIt) {
    HWND window = nullptr;
    HANDLE thread = CreateThread(nullptr, 0, CreateWindowAndEnd, &window, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
    EXPECT_EQ(FindWindowW(nullptr, L"worker"), nullptr);
}

}  // namespace
