// What the test client checks, one function per scenario; each starts its
// own Velbrook.exe and leaves none running.
#pragma once

#include "expected_texts.h"

#include <string>

struct ClientConfig
{
    std::wstring exePath;
    const ExpectedTexts* texts;
};

// The main window and its seven controls as they appear after start-up.
bool CheckWindowAtStart(const ClientConfig& config);
// Every control whole in the client area, at the layout's device pixels,
// whatever the DPI; 400 x 180 at 96 DPI.
bool CheckLayoutAtThisDpi(const ClientConfig& config);
// Start, the error box of the failed capture set-up, OK, and the failed idle panel.
bool CheckStartShowsErrorBox(const ClientConfig& config);
// On a system without Media Foundation (run with MFPlat.DLL disabled): the
// window starts; Start shows the encoder box with the load's code, OK, Failed.
bool CheckStartWithoutMediaFoundation(const ClientConfig& config);
// Closing the window while that box is up, then dismissing it: exit code 0.
bool CheckCloseDuringErrorBox(const ClientConfig& config);
// WM_QUERYENDSESSION is granted; WM_ENDSESSION with the error box up closes
// the box and is answered once the worker has ended. The process goes on:
// the next Start shows its box again; WM_ENDSESSION with ENDSESSION_CLOSEAPP
// then ends the program with exit code 0.
bool CheckSessionEndDuringErrorBox(const ClientConfig& config);
// Browse opens the folder dialog with its title line; Cancel changes nothing.
bool CheckBrowseCancel(const ClientConfig& config);
// Closing the idle window ends the program with exit code 0.
bool CheckCloseIdle(const ClientConfig& config);
