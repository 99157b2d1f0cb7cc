// Browse, Start, Pause/Resume and Stop, the elapsed-time tick, the status
// line, and the worker's failure notice. Everything here runs on the UI thread.
#include <windows.h>
#include <wchar.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "app/app_state.h"
#include "app/commands.h"
#include "app/folder_recovery.h"
#include "app/recording_clock.h"
#include "app/ui_strings.h"
#include "capture/capture_worker.h"
#include "capture/error_report.h"
#include "capture/output_path.h"
#include "capture/pacing_grid.h"

// The longest path the system takes, in characters with the terminating null
// (the long form's limit).
static const DWORD kLongestPath = 32768;

static void Browse(HWND hwnd)
{
    BROWSEINFOW info = {};
    info.hwndOwner = hwnd;
    info.lpszTitle = g_strings[BrowseDialogTitle];
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;

    LPITEMIDLIST item = SHBrowseForFolderW(&info);
    if (item == NULL)
        return;  // cancelled

    // A folder's path may pass MAX_PATH: room for the longest path Windows has.
    std::wstring folder(kLongestPath, L'\0');
    if (SHGetPathFromIDListEx(item, &folder[0], kLongestPath, GPFIDL_DEFAULT))
    {
        SetWindowTextW(g_pathEdit, folder.c_str());
        RecoverFolder(folder.c_str());
    }
    CoTaskMemFree(item);
}

// The looks of the panel, one per recording state.
enum PanelState
{
    PanelIdle,
    PanelRecording,
    PanelPaused
};

// Shows a panel state: which controls can be used, the caption of
// Pause/Resume, and the status line with the state word.
static void ShowPanelState(PanelState state, const wchar_t* stateText)
{
    BOOL idle = state == PanelIdle;
    EnableWindow(g_startButton, idle);
    EnableWindow(g_browseButton, idle);
    EnableWindow(g_pauseButton, !idle);
    EnableWindow(g_stopButton, !idle);
    SetWindowTextW(g_pauseButton, g_strings[state == PanelPaused ? ResumeButton : PauseButton]);
    UpdateStatusText(stateText);
}

// A Start that records nothing: the panel idle and "Failed" with no time
// counted, then the box with the step's text and the code of its cause.
static void FailStart(StringId text, HRESULT cause)
{
    g_elapsedSeconds = 0;
    ShowPanelState(PanelIdle, g_strings[StatusFailed]);
    ShowErrorBox(g_strings[ErrorCaption], g_strings[text], cause);
}

static void Start(HWND hwnd)
{
    // Only an idle panel starts: never wait on a worker that still records.
    if (g_recording)
        return;
    WaitForCaptureThread();

    // The whole folder, however long.
    std::wstring folder(GetWindowTextLengthW(g_pathEdit) + 1, L'\0');
    GetWindowTextW(g_pathEdit, &folder[0], static_cast<int>(folder.size()));
    DWORD claimError = ERROR_SUCCESS;
    std::wstring built = BuildOutputPath(folder.c_str(), &claimError);
    if (built.empty() && folder[0] != L'\0')
    {
        // Every name the folder was asked for is taken: the box shows why
        // the last claim failed.
        FailStart(ErrCreateOutput, HRESULT_FROM_WIN32(claimError));
        return;
    }
    std::wstring* path = new std::wstring(built);

    // The flags are set before the worker exists: its first look finds a
    // running, unpaused recording.
    g_recording = true;
    g_paused = false;
    g_elapsedSeconds = 0;
    g_writingStoppedAt = kStillWriting;
    StartRecordingClock();

    g_captureThread = CreateThread(NULL, 0, CaptureThreadProc, path, 0, NULL);
    if (g_captureThread == NULL)
    {
        // Nothing records: say so rather than count a recording that is not,
        // and take back the name claimed for it, as a worker that recorded
        // nothing does.
        HRESULT cause = HRESULT_FROM_WIN32(GetLastError());
        if (!path->empty())
            DeleteFileW(path->c_str());
        delete path;
        EndRecording();
        FailStart(ErrStartRecording, cause);
        return;
    }

    ShowPanelState(PanelRecording, g_strings[StatusRecording]);
    SetTimer(hwnd, IDT_ELAPSED, 1000, NULL);
}

// The recording clock runs while the flags say the recording does, and the
// count is its whole seconds. While it runs, the next tick comes as it
// reaches its next whole second: the count moves on once a second on a calm
// machine, and is right again at the first tick after a stall. Once the
// worker has stopped writing by itself, the clock stops where it did.
static void CountRecordedTime()
{
    bool running = g_recording && !g_paused;
    ULONGLONG stoppedAt = g_writingStoppedAt;
    if (stoppedAt != kStillWriting)
    {
        HaltRecordingClock(stoppedAt);
        running = false;
    }
    else
    {
        RunRecordingClock(running);
    }
    ULONGLONG recorded = RecordedMilliseconds();
    g_elapsedSeconds = static_cast<int>(recorded / 1000);
    if (running)
        SetTimer(g_mainWindow, IDT_ELAPSED, 1000 - static_cast<UINT>(recorded % 1000), NULL);
}

static void PauseOrResume()
{
    if (!g_recording)
        return;

    bool paused = !g_paused;
    if (paused)
        g_haltedAt = GridNow();
    g_paused = paused;
    CountRecordedTime();
    if (paused)
        ShowPanelState(PanelPaused, g_strings[StatusPaused]);
    else
        ShowPanelState(PanelRecording, g_strings[StatusRecording]);
}

void StopRecording()
{
    if (!g_recording)
        return;
    EndRecording();
    ShowPanelState(PanelIdle, g_strings[StatusSaved]);
}

void OnCommand(HWND hwnd, WORD id)
{
    // A command sent from outside the panel while the UI thread waits for the
    // worker would start or stop a recording inside that wait: ignore it.
    if (IsWaitingForCaptureThread())
        return;

    switch (id)
    {
    case IDC_BROWSE:
        Browse(hwnd);
        break;
    case IDC_START:
        Start(hwnd);
        break;
    case IDC_PAUSE:
        PauseOrResume();
        break;
    case IDC_STOP:
        StopRecording();
        break;
    }
}

void OnTimer(WPARAM timerId)
{
    if (timerId != IDT_ELAPSED)
        return;
    // A tick already queued when the recording ended must not count.
    if (!g_recording || g_paused)
        return;

    CountRecordedTime();
    UpdateStatusText(g_strings[StatusRecording]);
}

void OnRecordingFailed()
{
    // The worker posts the notice just before it ends, after its loop. Should
    // the notice come from elsewhere while the worker still records, the
    // cleared flag ends the recording, so the wait cannot last for ever.
    // Where the worker stopped writing by itself, the count is the time
    // that the file holds.
    EndRecording();
    if (g_writingStoppedAt != kStillWriting)
        g_elapsedSeconds = static_cast<int>(g_fileMilliseconds / 1000);
    ShowPanelState(PanelIdle, g_strings[StatusFailed]);
}

void EndRecording()
{
    // The worker sees the cleared flag, leaves its loop and finalises the
    // file; a tick already queued finds the flag cleared and does not count.
    KillTimer(g_mainWindow, IDT_ELAPSED);
    g_haltedAt = GridNow();
    g_recording = false;
    CountRecordedTime();
    // The window is served while the worker finishes the file, but nothing in
    // it can be pressed until then.
    EnableWindow(g_pauseButton, FALSE);
    EnableWindow(g_stopButton, FALSE);
    WaitForCaptureThread();
    g_paused = false;
}

void UpdateStatusText(const wchar_t* stateText)
{
    int n = g_elapsedSeconds;
    wchar_t text[64] = {};
    swprintf_s(text, 64, L"%02d:%02d:%02d  |  %s", n / 3600, (n % 3600) / 60, n % 60, stateText);
    SetWindowTextW(g_statusLabel, text);
}
