// The texts the test client expects to read from Velbrook's windows, kept
// apart from the program's own tables so that a wrong code unit shows.
#pragma once

struct ExpectedTexts
{
    const char* language;  // "en" or "zh", for the report
    const wchar_t* title;
    const wchar_t* saveToLabel;
    const wchar_t* browseButton;
    const wchar_t* browseDialogTitle;
    const wchar_t* startButton;
    const wchar_t* pauseButton;
    const wchar_t* resumeButton;
    const wchar_t* stopButton;
    const wchar_t* statusReady;
    const wchar_t* statusRecording;
    const wchar_t* statusFailed;
    const wchar_t* errorCaption;
    const wchar_t* errorCodeLabel;
    const wchar_t* errCaptureInit;
    const wchar_t* errEncoderUnsupported;
};

extern const ExpectedTexts g_expectedEnglish;
extern const ExpectedTexts g_expectedChinese;
