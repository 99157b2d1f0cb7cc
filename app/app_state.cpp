// The state shared by the UI thread and the recording worker, and the one way
// the UI thread waits for the worker.
#include "app/app_state.h"

#include <wchar.h>

HWND g_mainWindow = NULL;
HWND g_pathEdit = NULL;
HWND g_browseButton = NULL;
HWND g_statusLabel = NULL;
HWND g_startButton = NULL;
HWND g_pauseButton = NULL;
HWND g_stopButton = NULL;

std::atomic<bool> g_recording(false);
std::atomic<bool> g_paused(false);
std::atomic<ULONGLONG> g_haltedAt(0);
std::atomic<ULONGLONG> g_writingStoppedAt(kStillWriting);
std::atomic<ULONGLONG> g_fileMilliseconds(0);
std::atomic<bool> g_leaving(false);
std::atomic<bool> g_sessionEnding(false);

int g_elapsedSeconds = 0;
HANDLE g_captureThread = NULL;

// How often the session's end looks for the worker's error box to answer.
static const DWORD kBoxAnswerPeriodMs = 100;

static int g_waitDepth = 0;

bool IsWaitingForCaptureThread()
{
    return g_waitDepth > 0;
}

// A window of the worker's thread is its error box (the dialog class of
// MessageBoxW): answered as its OK button would be.
static BOOL CALLBACK AnswerBox(HWND window, LPARAM)
{
    wchar_t className[8] = {};
    GetClassNameW(window, className, 8);
    if (wcscmp(className, L"#32770") == 0)
        PostMessageW(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

// Serves the window until the worker has ended: it paints, and takes what is
// sent or posted to it. Two posted messages wait for the end of the wait and
// go back to the queue then: WM_QUIT (the loop that dispatched this one ends
// on it) and the worker's failure notice (which must follow what the waiting
// command shows, as it follows Stop's "Saved").
static void ServeWindowUntilEnded(HANDLE thread)
{
    bool quit = false;
    int quitCode = 0;
    bool failureNotice = false;
    for (;;)
    {
        // The session's end cannot wait for a person to answer a box.
        if (g_sessionEnding)
            EnumThreadWindows(GetThreadId(thread), AnswerBox, 0);
        DWORD timeout = g_sessionEnding ? kBoxAnswerPeriodMs : INFINITE;
        // Input that the message loop saw but left in the queue (it was
        // taken after the command that led here) must wake the wait too.
        DWORD result = MsgWaitForMultipleObjectsEx(1, &thread, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0)
            break;
        if (result == WAIT_FAILED)
        {
            WaitForSingleObject(thread, INFINITE);
            break;
        }
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE))
        {
            if (msg.message == WM_QUIT)
            {
                quit = true;
                quitCode = static_cast<int>(msg.wParam);
                continue;
            }
            if (msg.message == WM_RECORDING_FAILED)
            {
                failureNotice = true;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (failureNotice)
        PostMessageW(g_mainWindow, WM_RECORDING_FAILED, 0, 0);
    if (quit)
        PostQuitMessage(quitCode);
}

void WaitForCaptureThread()
{
    HANDLE thread = g_captureThread;
    if (thread == NULL)
        return;
    // A wait reached through a message served while another wait runs (the
    // window closed from inside it) returns at once: the outer wait still
    // holds the UI thread until the worker has ended. At the session's end it
    // waits too: the process may be ended as soon as WM_ENDSESSION returns.
    if (g_waitDepth > 0 && !g_sessionEnding)
        return;

    ++g_waitDepth;
    ServeWindowUntilEnded(thread);
    --g_waitDepth;

    // The outermost wait lets go of the handle.
    if (g_waitDepth == 0)
    {
        CloseHandle(thread);
        g_captureThread = NULL;
    }
}

void WaitServingWindow(HANDLE thread)
{
    ++g_waitDepth;
    ServeWindowUntilEnded(thread);
    --g_waitDepth;
}
