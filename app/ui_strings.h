// The user-visible texts, in English and Simplified Chinese.
#pragma once

#include <windows.h>

enum StringId
{
    Title = 0,
    SaveToLabel,
    BrowseButton,
    BrowseDialogTitle,
    StartButton,
    PauseButton,
    ResumeButton,
    StopButton,
    StatusReady,
    StatusRecording,
    StatusPaused,
    StatusSaved,
    StatusFailed,
    ErrorCaption,
    ErrorCodeLabel,
    ErrCaptureInit,
    ErrStagingTexture,
    ErrCreateOutput,
    ErrEncoderUnsupported,
    ErrInputType,
    ErrBeginWriting,
    ErrWriteFailed,
    RecordingErrorCaption,
    ErrFileTooLarge,
    ErrFileGone,
    ErrFileAccessDenied,
    ErrEncoderStopped,
    ErrWriteOther,
    ErrNotStandard,
    ErrStartRecording,
    StringCount
};

typedef const wchar_t* const UiStringTable[StringCount];

extern const UiStringTable g_englishStrings;
extern const UiStringTable g_chineseStrings;

// The active table: English from process start, chosen once by wWinMain.
extern const wchar_t* const* g_strings;

// The table for a user's default UI language (Chinese for every LANG_CHINESE).
const wchar_t* const* SelectStringTable(LANGID language);
