#include "scenarios.h"

#include "checks.h"
#include "win32_probe.h"

#include <shlobj.h>

#include <cwctype>

namespace
{

// Generous limits for a slow machine: they only bound a hang.
const DWORD kBoxTimeoutMs = 60000;  // an error box or the folder dialog
const DWORD kStateTimeoutMs = 15000;
const DWORD kExitTimeoutMs = 20000;

struct Controls
{
    HWND label, edit, browse, status, start, pause, stop;
};

enum class Panel
{
    Idle,
    Recording
};

bool ReadControls(HWND mainWindow, Controls* controls)
{
    std::vector<HWND> children = ChildrenInCreationOrder(mainWindow);
    if (children.size() != 7)
    {
        Fail("the main window has %u child windows, expected 7", static_cast<unsigned>(children.size()));
        return false;
    }
    *controls = {children[0], children[1], children[2], children[3], children[4], children[5], children[6]};
    return true;
}

// "hh:mm:ss  |  <word>", the hours at least two digits.
bool IsStatusLine(const std::wstring& line, const wchar_t* word)
{
    size_t bar = line.find(L"  |  ");
    if (bar == std::wstring::npos || bar < 8 || line.substr(bar + 5) != word)
        return false;
    for (size_t i = 0; i < bar; ++i)
    {
        bool colon = i == bar - 3 || i == bar - 6;
        if (colon ? line[i] != L':' : !iswdigit(line[i]))
            return false;
    }
    return true;
}

bool PanelIs(const Controls& c, Panel panel, const ExpectedTexts& t, const wchar_t* word)
{
    bool idle = panel == Panel::Idle;
    return (IsWindowEnabled(c.start) != FALSE) == idle && (IsWindowEnabled(c.browse) != FALSE) == idle &&
           (IsWindowEnabled(c.pause) != FALSE) == !idle && (IsWindowEnabled(c.stop) != FALSE) == !idle &&
           TextOf(c.pause) == t.pauseButton && IsStatusLine(TextOf(c.status), word);
}

// Waits for the panel to reach the state; if it does not, says what differs.
bool ExpectPanel(const Controls& c, Panel panel, const ExpectedTexts& t, const wchar_t* word, const char* when)
{
    if (WaitUntil([&] { return PanelIs(c, panel, t, word); }, kStateTimeoutMs))
        return true;
    bool idle = panel == Panel::Idle;
    const struct
    {
        HWND button;
        const char* name;
        bool enabled;
    } buttons[] = {{c.start, "Start", idle},
                   {c.browse, "Browse", idle},
                   {c.pause, "Pause/Resume", !idle},
                   {c.stop, "Stop", !idle}};
    for (const auto& b : buttons)
        if ((IsWindowEnabled(b.button) != FALSE) != b.enabled)
            Fail("%s: %s is %s, expected %s", when, b.name, b.enabled ? "disabled" : "enabled",
                 b.enabled ? "enabled" : "disabled");
    std::string what = std::string(when) + ": the Pause/Resume caption";
    ExpectText(what.c_str(), TextOf(c.pause), t.pauseButton);
    std::wstring status = TextOf(c.status);
    if (!IsStatusLine(status, word))
        Fail("%s: the status line is %s, expected \"hh:mm:ss  |  %s\"", when, Quoted(status).c_str(),
             Utf8(word).c_str());
    return false;
}

std::wstring VideosFolder()
{
    wchar_t path[MAX_PATH] = {};
    SHGetFolderPathW(NULL, CSIDL_MYVIDEO, NULL, SHGFP_TYPE_CURRENT, path);
    return path;
}

// Ends the scenario: the program must end by itself with exit code 0 once
// its window is closed (or has been closed), and is terminated otherwise.
void ExpectCleanExit(RunningProgram* program, const char* when)
{
    DWORD code = 0;
    if (!WaitForExit(*program, kExitTimeoutMs, &code))
        Fail("%s: the process still runs %lu s later", when, kExitTimeoutMs / 1000);
    else if (code != 0)
        Fail("%s: the process ended with exit code %lu, expected 0", when, static_cast<unsigned long>(code));
    EndProgram(program);
}

bool CloseAndFinish(RunningProgram* program)
{
    if (program->mainWindow && IsWindow(program->mainWindow))
    {
        PostClose(program->mainWindow);
        ExpectCleanExit(program, "after closing the window");
    }
    EndProgram(program);
    return EndScenario();
}

bool StaticHoldsIcon(HWND window)
{
    return lstrcmpiW(ClassOf(window).c_str(), L"Static") == 0 && (StyleOf(window) & SS_TYPEMASK) == SS_ICON;
}

// The modal box of MessageBoxW: caption, "<message>\n<label>: 0x<8 hex digits>",
// the error icon and one button; the message is the failed capture set-up's
// unless another is given, and the code any failure code unless one is given.
void ExpectErrorBox(HWND box, const ExpectedTexts& t, const wchar_t* message, const wchar_t* code)
{
    ExpectText("the error box's caption", CaptionOf(box), t.errorCaption);
    HWND textControl = FindDescendant(
        box, [](HWND w)
        { return lstrcmpiW(ClassOf(w).c_str(), L"Static") == 0 && !StaticHoldsIcon(w) && !TextOf(w).empty(); });
    if (!textControl)
    {
        Fail("the error box holds no STATIC control with text");
        return;
    }
    std::wstring text = TextOf(textControl);
    std::wstring head = std::wstring(message != NULL ? message : t.errCaptureInit) + L"\n" + t.errorCodeLabel + L": 0x";
    bool headMatches = ExpectText("the error box's text up to its code", text.substr(0, head.size()), head);
    std::wstring digits = text.size() > head.size() ? text.substr(head.size()) : std::wstring();
    bool hex = digits.size() == 8;
    for (wchar_t c : digits)
        hex = hex && ((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'));
    if (headMatches && !hex)
        Fail("the error box's code is %s, expected eight upper-case hexadecimal digits after \"0x\"",
             Quoted(digits).c_str());
    if (hex && digits[0] < L'8')
        Fail("the error box shows the code 0x%s, which is not a failure code", Utf8(digits).c_str());
    if (hex)
        Note("error box code: 0x%s", Utf8(digits).c_str());
    if (hex && code != NULL)
        ExpectText("the error box's code", digits, code);
    ExpectTrue(FindDescendant(box, StaticHoldsIcon) != NULL, "the error box shows no icon");
    int buttons = 0;
    for (HWND w : Descendants(box))
        if (lstrcmpiW(ClassOf(w).c_str(), L"Button") == 0 && IsWindowVisible(w))
            ++buttons;
    ExpectNumber("the number of buttons in the error box", buttons, 1);
}

HWND OkButtonOf(HWND box)
{
    return FindDescendant(box,
                          [](HWND w) { return lstrcmpiW(ClassOf(w).c_str(), L"Button") == 0 && IsWindowVisible(w); });
}

// Clicks Start and waits for the error box that the failed capture set-up
// shows; null (with the reason reported) if it does not come.
HWND StartAndAwaitErrorBox(const RunningProgram& program, const Controls& c, const ExpectedTexts& t)
{
    Click(c.start);
    ExpectPanel(c, Panel::Recording, t, t.statusRecording, "after Start");
    HWND box = WaitForOwnedDialog(program.mainWindow, kBoxTimeoutMs);
    if (!box)
        Fail(
            "no error box owned by the main window appeared within %lu s of Start (this check needs a "
            "system without desktop duplication, such as Wine)",
            kBoxTimeoutMs / 1000);
    return box;
}

bool Dismiss(HWND box)
{
    HWND ok = OkButtonOf(box);
    if (!ok)
    {
        Fail("the error box has no button to dismiss it");
        return false;
    }
    Click(ok);
    if (!WaitUntil([&] { return !IsWindow(box) || !IsWindowVisible(box); }, kStateTimeoutMs))
    {
        Fail("the error box is still up %lu s after its OK button was clicked", kStateTimeoutMs / 1000);
        return false;
    }
    return true;
}

// The class brush shows where no control covers the client area. Another
// process's class brush cannot be read everywhere (Wine answers 0), but its
// colour on the screen can: the window is topmost, so nothing hides it.
void ExpectBackground(HWND mainWindow)
{
    RECT client = {};
    GetClientRect(mainWindow, &client);
    const POINT free[] = {{5, 5}, {200, 89}, {client.right - 5, client.bottom - 5}};
    COLORREF expected = GetSysColor(COLOR_WINDOW);
    HDC screen = GetDC(NULL);
    auto at = [&](POINT p)
    {
        ClientToScreen(mainWindow, &p);
        return GetPixel(screen, p.x, p.y);
    };
    WaitUntil(
        [&]
        {
            for (POINT p : free)
                if (at(p) != expected)
                    return false;
            return true;
        },
        kStateTimeoutMs);
    for (POINT p : free)
    {
        COLORREF seen = at(p);
        if (seen != expected)
            Fail(
                "the client area at (%ld, %ld) shows the colour 0x%06lX, expected the window colour 0x%06lX "
                "(COLOR_WINDOW)",
                p.x, p.y, static_cast<unsigned long>(seen), static_cast<unsigned long>(expected));
    }
    ReleaseDC(NULL, screen);
}

// Start, the error box (the failed capture set-up's, or the message and code
// given), modal while it is up, OK, and the failed idle panel.
bool StartShowsErrorBox(const ClientConfig& config, const char* scenario, const wchar_t* message, const wchar_t* code)
{
    const ExpectedTexts& t = *config.texts;
    BeginScenario(scenario);
    RunningProgram program;
    Controls c = {};
    if (!StartProgram(config.exePath, &program) || !ReadControls(program.mainWindow, &c))
        return CloseAndFinish(&program);
    std::wstring folder = TextOf(c.edit);
    HWND box = StartAndAwaitErrorBox(program, c, t);
    if (!box)
        return CloseAndFinish(&program);
    ExpectErrorBox(box, t, message, code);
    // The box is modal to its owner, and the panel goes on recording until
    // the box is dismissed.
    ExpectTrue(!IsWindowEnabled(program.mainWindow), "the main window stays enabled while the error box is up");
    ExpectPanel(c, Panel::Recording, t, t.statusRecording, "while the error box is up");
    if (!Dismiss(box))
        return CloseAndFinish(&program);
    ExpectPanel(c, Panel::Idle, t, t.statusFailed, "after OK in the error box");
    ExpectTrue(IsWindowEnabled(program.mainWindow) != FALSE,
               "the main window is still disabled after the error box was dismissed");
    ExpectText("the folder field after the failed recording", TextOf(c.edit), folder);
    return CloseAndFinish(&program);
}

}  // namespace

bool CheckWindowAtStart(const ClientConfig& config)
{
    const ExpectedTexts& t = *config.texts;
    BeginScenario("window at start");
    RunningProgram program;
    if (!StartProgram(config.exePath, &program))
        return CloseAndFinish(&program);
    HWND main = program.mainWindow;

    ExpectText("the window class", ClassOf(main), L"VelbrookClass");
    ExpectText("the window title", CaptionOf(main), t.title);
    // The system adds WS_VISIBLE when the window is shown and WS_CLIPSIBLINGS
    // to every overlapped window; the rest is what the program asked for.
    DWORD style = StyleOf(main);
    ExpectTrue((style & WS_VISIBLE) != 0, "the main window is not visible");
    ExpectHex("the window style without WS_VISIBLE and WS_CLIPSIBLINGS", style & ~(WS_VISIBLE | WS_CLIPSIBLINGS),
              WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
    // WS_EX_WINDOWEDGE comes with the caption.
    ExpectHex("the extended window style without WS_EX_WINDOWEDGE", ExStyleOf(main) & ~WS_EX_WINDOWEDGE, WS_EX_TOPMOST);
    RECT outer = {};
    GetWindowRect(main, &outer);
    ExpectNumber("the window's outer width", outer.right - outer.left, 400);
    ExpectNumber("the window's outer height", outer.bottom - outer.top, 180);
    ExpectHex("the class style", static_cast<DWORD>(GetClassLongPtrW(main, GCL_STYLE)), 0);
    ExpectBackground(main);

    Controls c = {};
    if (ReadControls(main, &c))
    {
        const struct
        {
            HWND window;
            const char* name;
            const wchar_t* className;
            std::wstring text;
            DWORD style;
            RECT rect;  // left, top, right, bottom
            int id;
            bool enabled;
        } expected[] = {
            {c.label, "folder label", L"Static", t.saveToLabel, 0x50000000, {15, 18, 75, 42}, 0, true},
            {c.edit, "folder field", L"Edit", VideosFolder(), 0x50800800, {78, 15, 290, 41}, 101, true},
            {c.browse, "Browse", L"Button", t.browseButton, 0x50000000, {296, 15, 368, 41}, 102, true},
            {c.status,
             "status line",
             L"Static",
             std::wstring(L"00:00:00  |  ") + t.statusReady,
             0x50000001,
             {15, 55, 368, 83},
             0,
             true},
            {c.start, "Start", L"Button", t.startButton, 0x50000000, {15, 95, 125, 129}, 103, true},
            {c.pause, "Pause/Resume", L"Button", t.pauseButton, 0x58000000, {136, 95, 246, 129}, 104, false},
            {c.stop, "Stop", L"Button", t.stopButton, 0x58000000, {258, 95, 368, 129}, 105, false},
        };
        for (size_t i = 0; i < 7; ++i)
        {
            const auto& e = expected[i];
            std::string at = "control " + std::to_string(i + 1) + " (" + e.name + ")";
            std::wstring className = ClassOf(e.window);
            if (lstrcmpiW(className.c_str(), e.className) != 0)
                Fail("%s: the class is %s, expected %s", at.c_str(), Quoted(className).c_str(),
                     Quoted(e.className).c_str());
            ExpectText((at + ": the text").c_str(), TextOf(e.window), e.text);
            // An edit control draws its own border and may drop WS_BORDER from
            // its window style (Wine's does).
            DWORD style = StyleOf(e.window);
            if (e.window == c.edit && (style | WS_BORDER) == e.style)
                style |= WS_BORDER;
            ExpectHex((at + ": the style").c_str(), style, e.style);
            ExpectHex((at + ": the extended style").c_str(), ExStyleOf(e.window), 0);
            RECT r = RectInClient(e.window, main);
            if (!EqualRect(&r, &e.rect))
                Fail(
                    "%s: the rectangle is x %ld y %ld width %ld height %ld, expected x %ld y %ld width %ld "
                    "height %ld",
                    at.c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top, e.rect.left, e.rect.top,
                    e.rect.right - e.rect.left, e.rect.bottom - e.rect.top);
            ExpectNumber((at + ": the id").c_str(), IdOf(e.window), e.id);
            if (e.id != 0 && GetDlgItem(main, e.id) != e.window)
                Fail("%s: GetDlgItem(%d) does not find it", at.c_str(), e.id);
            if ((IsWindowEnabled(e.window) != FALSE) != e.enabled)
                Fail("%s: it is %s, expected %s", at.c_str(), e.enabled ? "disabled" : "enabled",
                     e.enabled ? "enabled" : "disabled");
        }
    }
    PostClose(main);
    ExpectCleanExit(&program, "after closing the idle window");
    return EndScenario();
}

bool CheckLayoutAtThisDpi(const ClientConfig& config)
{
    BeginScenario("layout at this DPI");
    RunningProgram program;
    Controls c = {};
    if (!StartProgram(config.exePath, &program) || !ReadControls(program.mainWindow, &c))
        return CloseAndFinish(&program);
    HWND main = program.mainWindow;
    HDC screen = GetDC(NULL);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(NULL, screen);
    RECT outer = {};
    RECT client = {};
    GetWindowRect(main, &outer);
    GetClientRect(main, &client);
    Note("%d DPI: the window is %ld x %ld, its client area %ld x %ld", dpi, outer.right - outer.left,
         outer.bottom - outer.top, client.right, client.bottom);
    // The layout keeps its device pixels at every DPI; the window grows
    // around it where its frame takes more, and is 400 x 180 at 96 DPI.
    if (dpi == 96)
    {
        ExpectNumber("the window's outer width at 96 DPI", outer.right - outer.left, 400);
        ExpectNumber("the window's outer height at 96 DPI", outer.bottom - outer.top, 180);
    }
    ExpectTrue(outer.right - outer.left >= 400 && outer.bottom - outer.top >= 180,
               "the window is smaller than 400 x 180");
    const struct
    {
        HWND window;
        const char* name;
        RECT rect;
    } expected[] = {
        {c.label, "folder label", {15, 18, 75, 42}}, {c.edit, "folder field", {78, 15, 290, 41}},
        {c.browse, "Browse", {296, 15, 368, 41}},    {c.status, "status line", {15, 55, 368, 83}},
        {c.start, "Start", {15, 95, 125, 129}},      {c.pause, "Pause/Resume", {136, 95, 246, 129}},
        {c.stop, "Stop", {258, 95, 368, 129}},
    };
    for (const auto& e : expected)
    {
        RECT r = RectInClient(e.window, main);
        if (!EqualRect(&r, &e.rect))
            Fail("%s: the rectangle is x %ld y %ld width %ld height %ld, expected x %ld y %ld width %ld height %ld",
                 e.name, r.left, r.top, r.right - r.left, r.bottom - r.top, e.rect.left, e.rect.top,
                 e.rect.right - e.rect.left, e.rect.bottom - e.rect.top);
        if (r.left < 0 || r.top < 0 || r.right > client.right || r.bottom > client.bottom)
            Fail("%s (x %ld to %ld, y %ld to %ld) is cut by the client area of %ld x %ld at %d DPI", e.name, r.left,
                 r.right, r.top, r.bottom, client.right, client.bottom, dpi);
    }
    return CloseAndFinish(&program);
}

bool CheckStartShowsErrorBox(const ClientConfig& config)
{
    return StartShowsErrorBox(config, "start shows the error box", NULL, NULL);
}

bool CheckStartWithoutMediaFoundation(const ClientConfig& config)
{
    // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND): MFPlat.DLL cannot be loaded.
    return StartShowsErrorBox(config, "start without Media Foundation", config.texts->errEncoderUnsupported,
                              L"8007007E");
}

bool CheckCloseDuringErrorBox(const ClientConfig& config)
{
    BeginScenario("close during the error box");
    RunningProgram program;
    Controls c = {};
    if (!StartProgram(config.exePath, &program) || !ReadControls(program.mainWindow, &c))
        return CloseAndFinish(&program);
    HWND box = StartAndAwaitErrorBox(program, c, *config.texts);
    if (!box)
        return CloseAndFinish(&program);
    PostClose(program.mainWindow);
    // The window goes (it is hidden before it is destroyed), but the program
    // must wait for the worker, which waits for the user to dismiss the box.
    if (!WaitUntil([&] { return !IsWindow(program.mainWindow) || !IsWindowVisible(program.mainWindow); },
                   kStateTimeoutMs))
        Fail("the main window is still shown %lu s after WM_CLOSE", kStateTimeoutMs / 1000);
    DWORD code = 0;
    if (WaitForExit(program, 0, &code))
    {
        Fail("the process ended (exit code %lu) while its error box was still up", static_cast<unsigned long>(code));
        EndProgram(&program);
        return EndScenario();
    }
    if (!IsWindow(box) || !IsWindowVisible(box))
    {
        Fail("the error box vanished when the main window was closed");
    }
    else
    {
        Dismiss(box);
    }
    ExpectCleanExit(&program, "after closing the window during the error box and dismissing the box");
    return EndScenario();
}

bool CheckSessionEndDuringErrorBox(const ClientConfig& config)
{
    const ExpectedTexts& t = *config.texts;
    BeginScenario("session end during the error box");
    RunningProgram program;
    Controls c = {};
    if (!StartProgram(config.exePath, &program) || !ReadControls(program.mainWindow, &c))
        return CloseAndFinish(&program);
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(program.mainWindow, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, kStateTimeoutMs,
                             &answer))
        Fail("WM_QUERYENDSESSION was not answered within %lu s", kStateTimeoutMs / 1000);
    ExpectTrue(answer != 0, "the idle window refuses to let the session end");
    HWND box = StartAndAwaitErrorBox(program, c, t);
    if (!box)
        return CloseAndFinish(&program);
    // Nobody is there to answer the box at the end of a session: the program
    // answers it as OK itself, lets the worker end, and only then answers
    // WM_ENDSESSION, after which Windows may end the process.
    if (!SendMessageTimeoutW(program.mainWindow, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, kStateTimeoutMs,
                             &answer))
    {
        Fail("WM_ENDSESSION was not answered within %lu s of being sent while the error box was up",
             kStateTimeoutMs / 1000);
        if (IsWindow(box))
            Dismiss(box);
        return CloseAndFinish(&program);
    }
    ExpectTrue(!IsWindow(box) || !IsWindowVisible(box), "the error box is still up after WM_ENDSESSION");
    // The worker's failure notice, posted as its box ended, is handled after.
    ExpectPanel(c, Panel::Idle, t, t.statusFailed, "after the session end");
    // Nothing ended the process (a shutdown cancelled after the hold): the
    // window works as before, and a failure shows its box again.
    box = StartAndAwaitErrorBox(program, c, t);
    if (!box)
        return CloseAndFinish(&program);
    Dismiss(box);
    ExpectPanel(c, Panel::Idle, t, t.statusFailed, "after the box of a Start after the session end");
    // The Restart Manager leaves the closing to the program.
    if (!SendMessageTimeoutW(program.mainWindow, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP, SMTO_NORMAL,
                             kStateTimeoutMs, &answer) ||
        !SendMessageTimeoutW(program.mainWindow, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, SMTO_NORMAL, kStateTimeoutMs,
                             &answer))
        Fail("WM_QUERYENDSESSION or WM_ENDSESSION with ENDSESSION_CLOSEAPP was not answered within %lu s",
             kStateTimeoutMs / 1000);
    ExpectCleanExit(&program, "after WM_ENDSESSION with ENDSESSION_CLOSEAPP");
    return EndScenario();
}

bool CheckBrowseCancel(const ClientConfig& config)
{
    const ExpectedTexts& t = *config.texts;
    BeginScenario("browse and cancel");
    RunningProgram program;
    Controls c = {};
    if (!StartProgram(config.exePath, &program) || !ReadControls(program.mainWindow, &c))
        return CloseAndFinish(&program);
    std::wstring folder = TextOf(c.edit);
    Click(c.browse);
    HWND dialog = WaitForOwnedDialog(program.mainWindow, kBoxTimeoutMs);
    if (!dialog)
    {
        Fail("no folder dialog owned by the main window appeared within %lu s of Browse", kBoxTimeoutMs / 1000);
        return CloseAndFinish(&program);
    }
    HWND titleLine =
        FindDescendant(dialog, [&](HWND w)
                       { return lstrcmpiW(ClassOf(w).c_str(), L"Static") == 0 && TextOf(w) == t.browseDialogTitle; });
    if (!titleLine)
    {
        std::string seen;
        for (HWND w : Descendants(dialog))
            if (lstrcmpiW(ClassOf(w).c_str(), L"Static") == 0)
                seen += " " + Quoted(TextOf(w));
        Fail("the folder dialog has no title line %s; its STATIC texts:%s", Quoted(t.browseDialogTitle).c_str(),
             seen.c_str());
    }
    ExpectTrue(!IsWindowEnabled(program.mainWindow), "the main window stays enabled while the folder dialog is up");
    HWND cancel = FindDescendant(
        dialog, [](HWND w) { return IdOf(w) == IDCANCEL && lstrcmpiW(ClassOf(w).c_str(), L"Button") == 0; });
    if (!cancel)
    {
        Fail("the folder dialog has no Cancel button (id IDCANCEL)");
        return CloseAndFinish(&program);
    }
    Click(cancel);
    if (!WaitUntil([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, kStateTimeoutMs))
    {
        Fail("the folder dialog is still up %lu s after Cancel", kStateTimeoutMs / 1000);
        return CloseAndFinish(&program);
    }
    ExpectText("the folder field after Cancel", TextOf(c.edit), folder);
    ExpectPanel(c, Panel::Idle, t, t.statusReady, "after Cancel");
    return CloseAndFinish(&program);
}

bool CheckCloseIdle(const ClientConfig& config)
{
    BeginScenario("close the idle window");
    RunningProgram program;
    if (!StartProgram(config.exePath, &program))
    {
        EndProgram(&program);
        return EndScenario();
    }
    PostClose(program.mainWindow);
    ExpectCleanExit(&program, "after closing the idle window");
    return EndScenario();
}
