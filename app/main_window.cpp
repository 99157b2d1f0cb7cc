// The entry point, the main window with its seven controls, and the message
// loop.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/folder_recovery.h"
#include "app/ui_strings.h"

static const wchar_t kClassName[] = L"VelbrookClass";

static const DWORD kWindowStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
static const DWORD kWindowExStyle = WS_EX_TOPMOST;
// The outer size where the frame leaves the controls room, as at 96 DPI.
static const int kWindowWidth = 400;
static const int kWindowHeight = 180;
// The client area the controls need: the layout's right and lower edges
// (x 368, y 129) and a margin of 12, the gap above the buttons.
static const int kClientWidth = 368 + 12;
static const int kClientHeight = 129 + 12;

// The outer size: 400 x 180 wherever the frame leaves the controls their
// client area, larger by as much as a frame grown with the DPI takes more.
// Positions, sizes and the font stay the layout's device pixels.
static SIZE MainWindowSize()
{
    RECT rect = {0, 0, kClientWidth, kClientHeight};
    SIZE size = {kWindowWidth, kWindowHeight};
    if (AdjustWindowRectEx(&rect, kWindowStyle, FALSE, kWindowExStyle))
    {
        if (rect.right - rect.left > size.cx)
            size.cx = rect.right - rect.left;
        if (rect.bottom - rect.top > size.cy)
            size.cy = rect.bottom - rect.top;
    }
    return size;
}

static HWND CreateControl(HWND parent, const wchar_t* className, const wchar_t* text, DWORD style, int x, int y,
                          int width, int height, int id)
{
    return CreateWindowExW(0, className, text, style, x, y, width, height, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), NULL, NULL);
}

static LRESULT OnCreate(HWND hwnd)
{
    HFONT font = CreateFontW(18, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");

    // Without a Videos folder the field starts empty. The folder may be
    // longer than MAX_PATH.
    PWSTR videos = NULL;
    bool haveVideos = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Videos, KF_FLAG_DEFAULT, NULL, &videos));
    const wchar_t* folder = haveVideos && videos != NULL ? videos : L"";

    const DWORD child = WS_CHILD | WS_VISIBLE;
    HWND label = CreateControl(hwnd, L"STATIC", g_strings[SaveToLabel], child | SS_LEFT, 15, 18, 60, 24, 0);
    g_pathEdit = CreateControl(hwnd, L"EDIT", folder, child | WS_BORDER | ES_READONLY, 78, 15, 212, 26, IDC_PATH_EDIT);
    g_browseButton =
        CreateControl(hwnd, L"BUTTON", g_strings[BrowseButton], child | BS_PUSHBUTTON, 296, 15, 72, 26, IDC_BROWSE);
    g_statusLabel = CreateControl(hwnd, L"STATIC", L"", child | SS_CENTER, 15, 55, 353, 28, 0);
    g_startButton = CreateControl(hwnd, L"BUTTON", g_strings[StartButton], child, 15, 95, 110, 34, IDC_START);
    g_pauseButton =
        CreateControl(hwnd, L"BUTTON", g_strings[PauseButton], child | WS_DISABLED, 136, 95, 110, 34, IDC_PAUSE);
    g_stopButton =
        CreateControl(hwnd, L"BUTTON", g_strings[StopButton], child | WS_DISABLED, 258, 95, 110, 34, IDC_STOP);

    // One font for all seven controls, in creation order; it lives as long as
    // the process.
    const HWND controls[] = {label,         g_pathEdit,    g_browseButton, g_statusLabel,
                             g_startButton, g_pauseButton, g_stopButton};
    for (HWND control : controls)
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);

    UpdateStatusText(g_strings[StatusReady]);
    RecoverFolder(folder);
    CoTaskMemFree(videos);  // freed whether the call succeeded or not
    return 0;
}

static void OnDestroy()
{
    g_leaving = true;
    EndRecording();
    WaitForFolderRecoveries();
    PostQuitMessage(0);
}

// The session ends (shutdown, log-off): the process may be ended as soon as
// this returns, so the recording is finalised first, as closing does, and
// Windows is asked to hold the shutdown meanwhile. The worker's error box,
// if one is up, is answered as its OK would be: nobody is there to read it.
// The process may also go on (the user cancelled the shutdown while it was
// held): the panel then shows how the recording ended, as after Stop, and
// works again. The Restart Manager (ENDSESSION_CLOSEAPP) leaves the closing
// to the program.
static void OnEndSession(HWND hwnd, WPARAM ending, LPARAM reason)
{
    if (!ending)
        return;
    // A session end that comes while the window is being destroyed leaves
    // the flags of that as they were.
    bool wasLeaving = g_leaving;
    bool wasSessionEnding = g_sessionEnding;
    g_leaving = true;
    g_sessionEnding = true;
    BOOL holding = g_captureThread != NULL && ShutdownBlockReasonCreate(hwnd, g_strings[StatusRecording]);
    // As Stop; a worker that is already ending is waited for too.
    if (g_recording)
        StopRecording();
    else
        EndRecording();
    WaitForFolderRecoveries();
    if (holding)
        ShutdownBlockReasonDestroy(hwnd);
    g_leaving = wasLeaving;
    g_sessionEnding = wasSessionEnding;
    if ((reason & ENDSESSION_CLOSEAPP) != 0)
        DestroyWindow(hwnd);
}

static LRESULT CALLBACK MainWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_CREATE:
        return OnCreate(hwnd);
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_ENDSESSION:
        OnEndSession(hwnd, wParam, lParam);
        return 0;
    case WM_COMMAND:
        OnCommand(hwnd, LOWORD(wParam));
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_RECORDING_FAILED:
        OnRecordingFailed();
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int showCommand)
{
    // Every module loaded from now on (the ones the system loads for us
    // included) comes from System32, never from the program's own folder.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    SetProcessDPIAware();
    g_strings = SelectStringTable(GetUserDefaultUILanguage());

    // The folder dialog wants a single-threaded apartment on this thread.
    HRESULT com = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);

    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(NULL, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass);

    SIZE size = MainWindowSize();
    g_mainWindow = CreateWindowExW(kWindowExStyle, kClassName, g_strings[Title], kWindowStyle, CW_USEDEFAULT,
                                   CW_USEDEFAULT, size.cx, size.cy, NULL, NULL, instance, NULL);
    // Without a window no WM_QUIT would ever come: end at once.
    if (g_mainWindow != NULL)
    {
        ShowWindow(g_mainWindow, showCommand);
        UpdateWindow(g_mainWindow);

        MSG msg;
        while (GetMessageW(&msg, NULL, 0, 0) > 0)
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    if (SUCCEEDED(com))
        CoUninitialize();
    return 0;
}
