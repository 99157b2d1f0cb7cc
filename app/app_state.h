// State shared by the UI thread and the recording worker, and the identifiers
// of the controls, the timer and the private message.
#pragma once

#include <windows.h>

#include <atomic>

#define IDC_PATH_EDIT 101
#define IDC_BROWSE 102
#define IDC_START 103
#define IDC_PAUSE 104
#define IDC_STOP 105
#define IDT_ELAPSED 201
#define WM_RECORDING_FAILED (WM_USER + 1)

extern HWND g_mainWindow;
extern HWND g_pathEdit;
extern HWND g_browseButton;
extern HWND g_statusLabel;
extern HWND g_startButton;
extern HWND g_pauseButton;
extern HWND g_stopButton;

// Written by the UI thread, polled by the worker: one byte each, no lock.
extern std::atomic<bool> g_recording;
extern std::atomic<bool> g_paused;
// When the recorded time last halted (Pause pressed, or the recording ended),
// in milliseconds of the unbiased interrupt time (GridNow); written before
// g_paused or g_recording, so that the worker, busy when it came (a write
// that blocked), still ends the recorded time there.
extern std::atomic<ULONGLONG> g_haltedAt;
// When the worker stopped writing by itself (its set-up or a write failed),
// in GridNow milliseconds; kStillWriting until then (set by Start). With it,
// before it, the worker publishes how many milliseconds of the recording the
// file holds, so that the count stops where the recording did and, after the
// failure notice, shows what the file holds.
const ULONGLONG kStillWriting = ~0ULL;
extern std::atomic<ULONGLONG> g_writingStoppedAt;
extern std::atomic<ULONGLONG> g_fileMilliseconds;

extern int g_elapsedSeconds;    // UI thread only
extern HANDLE g_captureThread;  // UI thread only

// The program is leaving: its window is being destroyed, or the session
// ends. A failure the worker finds from then on shows no box. At the
// session's end the UI thread also answers a box that is up, as its OK does.
// Written by the UI thread, read by the worker.
extern std::atomic<bool> g_leaving;
extern std::atomic<bool> g_sessionEnding;

// Waits for the worker, if any, closes its handle and clears g_captureThread.
// The window is served meanwhile: it paints, and what is sent to it is
// answered; commands are not carried out (IsWaitingForCaptureThread).
void WaitForCaptureThread();
// True while WaitForCaptureThread waits; a command that reaches the window in
// that time was sent from outside the panel.
bool IsWaitingForCaptureThread();
// Waits for another thread of the program to end as WaitForCaptureThread
// waits for the worker, the window served meanwhile.
void WaitServingWindow(HANDLE thread);
