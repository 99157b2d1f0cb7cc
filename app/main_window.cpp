// The entry point, the main window with its seven controls, and the message
// loop.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/ui_strings.h"

static const wchar_t kClassName[] = L"VelbrookClass";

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

    // Without a Videos folder the field starts empty.
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(NULL, CSIDL_MYVIDEO, NULL, SHGFP_TYPE_CURRENT, folder)))
        folder[0] = L'\0';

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
    return 0;
}

static void OnDestroy()
{
    EndRecording();
    PostQuitMessage(0);
}

// The session ends (shutdown, log-off): the process may be ended as soon as
// this returns, so the recording is finalised first, as closing does.
static void OnEndSession(WPARAM ending)
{
    if (ending)
        EndRecording();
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
        OnEndSession(wParam);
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

    g_mainWindow =
        CreateWindowExW(WS_EX_TOPMOST, kClassName, g_strings[Title], WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                        CW_USEDEFAULT, CW_USEDEFAULT, 400, 180, NULL, NULL, instance, NULL);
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
