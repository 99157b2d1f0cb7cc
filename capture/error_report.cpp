// The error box of a failed recording (its set-up, or writing the file), then
// the notice to the window.
#include <windows.h>
#include <wchar.h>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/error_report.h"

void ShowErrorBox(const wchar_t* caption, const wchar_t* message, HRESULT hresult)
{
    const wchar_t* label = g_strings[ErrorCodeLabel];

    // The text holds 255 characters; a message too long for it is cut so that
    // the code line always fits (the tables' longest gives 102 characters).
    const size_t codeLine = 1 + wcslen(label) + 2 + 10;  // "\n" label ": 0x" 8 digits
    const size_t room = codeLine < 255 ? 255 - codeLine : 0;
    wchar_t shortened[256] = {};
    size_t length = 0;
    while (length < room && message[length] != L'\0')
    {
        shortened[length] = message[length];
        ++length;
    }

    wchar_t text[256] = {};
    swprintf_s(text, 256, L"%s\n%s: 0x%08X", shortened, label, static_cast<unsigned int>(hresult));
    MessageBoxW(g_mainWindow, text, caption, MB_ICONERROR);
}

void ReportRecordingError(const wchar_t* caption, const wchar_t* message, HRESULT hresult)
{
    // The box is modal to the main window; the notice follows its dismissal,
    // also when the box could not be shown. At the session's end nobody is
    // there to answer a box: none is shown. A window being closed still says
    // what went wrong with the file it was saving, but a set-up that failed as
    // it closed (nothing recorded, a share dialog withdrawn) shows nothing.
    bool writtenData = caption == g_strings[RecordingErrorCaption];
    if (!g_sessionEnding && (!g_leaving || writtenData))
        ShowErrorBox(caption, message, hresult);
    PostMessageW(g_mainWindow, WM_RECORDING_FAILED, 0, 0);
}
