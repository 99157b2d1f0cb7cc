// The state shared by the UI thread and the recording worker, and the one way
// the UI thread waits for the worker.
#include "app/app_state.h"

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

int g_elapsedSeconds = 0;
HANDLE g_captureThread = NULL;

static int g_waitDepth = 0;

bool IsWaitingForCaptureThread()
{
    return g_waitDepth > 0;
}

void WaitForCaptureThread()
{
    HANDLE thread = g_captureThread;
    // A wait reached through a message handled while another wait runs (a
    // window closed from a modal loop) returns at once: the outer wait still
    // holds the UI thread until the worker has ended.
    if (thread == NULL || g_waitDepth > 0)
        return;

    // The worker's error box is owned by the main window: while the worker
    // sets up, it may need this thread to serve a sent message before it can
    // end. Serve those, and nothing else, until the worker has ended.
    ++g_waitDepth;
    for (;;)
    {
        DWORD result = MsgWaitForMultipleObjects(1, &thread, FALSE, INFINITE, QS_SENDMESSAGE);
        if (result == WAIT_OBJECT_0)
            break;
        if (result == WAIT_OBJECT_0 + 1)
        {
            MSG msg;
            PeekMessageW(&msg, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        // The wait itself failed: fall back to a plain wait on the handle.
        WaitForSingleObject(thread, INFINITE);
        break;
    }
    --g_waitDepth;

    CloseHandle(thread);
    g_captureThread = NULL;
}
