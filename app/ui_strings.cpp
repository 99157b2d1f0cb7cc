// The two string tables and the choice between them. Characters outside ASCII
// are spelled as escapes so that the code units are plain to see: the symbols
// of the buttons carry no variation selector, and the Chinese texts use the
// full-width comma, parentheses and full stop but ASCII colon and dots.
#include "app/ui_strings.h"

const UiStringTable g_englishStrings = {
    L"Velbrook",                                                                         // Title
    L"Save to:",                                                                         // SaveToLabel
    L"Browse...",                                                                        // BrowseButton
    L"Select Output Folder",                                                             // BrowseDialogTitle
    L"\u25B6 Start",                                                                     // StartButton
    L"\u23F8 Pause",                                                                     // PauseButton
    L"\u25B6 Resume",                                                                    // ResumeButton
    L"\u23F9 Stop",                                                                      // StopButton
    L"Ready",                                                                            // StatusReady
    L"Recording",                                                                        // StatusRecording
    L"Paused",                                                                           // StatusPaused
    L"Saved",                                                                            // StatusSaved
    L"Failed",                                                                           // StatusFailed
    L"Initialization Failed",                                                            // ErrorCaption
    L"Error Code",                                                                       // ErrorCodeLabel
    L"Failed to capture screen (HDR may be enabled or GPU access restricted).",          // ErrCaptureInit
    L"Failed to create staging texture.",                                                // ErrStagingTexture
    L"Failed to create MP4 output file. Check folder permissions.",                      // ErrCreateOutput
    L"H.264 hardware/software encoder is not supported on this system.",                 // ErrEncoderUnsupported
    L"Failed to configure video input media type.",                                      // ErrInputType
    L"Failed to start video sink writer.",                                               // ErrBeginWriting
    L"Failed to write the video file. Check free disk space.",                           // ErrWriteFailed
    L"Recording Error",                                                                  // RecordingErrorCaption
    L"The video file is too large for this drive. Save to an NTFS or exFAT drive.",      // ErrFileTooLarge
    L"The video file or its folder was moved or deleted.",                               // ErrFileGone
    L"Access to the video file was denied. Check folder permissions.",                   // ErrFileAccessDenied
    L"The video encoder stopped (the graphics driver may have been updated or reset).",  // ErrEncoderStopped
    L"Failed to write the video file.",                                                  // ErrWriteOther
    L"The recording was saved, but could not be made a standard MP4 file. "
    L"It plays as it is in most players.",  // ErrNotStandard
    L"Failed to start recording.",          // ErrStartRecording
};

const UiStringTable g_chineseStrings = {
    L"Velbrook",                                          // Title
    L"\u4FDD\u5B58\u81F3:",                               // SaveToLabel
    L"\u6D4F\u89C8...",                                   // BrowseButton
    L"\u9009\u62E9\u89C6\u9891\u4FDD\u5B58\u76EE\u5F55",  // BrowseDialogTitle
    L"\u25B6 \u5F00\u59CB",                               // StartButton
    L"\u23F8 \u6682\u505C",                               // PauseButton
    L"\u25B6 \u7EE7\u7EED",                               // ResumeButton
    L"\u23F9 \u7ED3\u675F",                               // StopButton
    L"\u51C6\u5907\u5C31\u7EEA",                          // StatusReady
    L"\u5F55\u5236\u4E2D",                                // StatusRecording
    L"\u5DF2\u6682\u505C",                                // StatusPaused
    L"\u5DF2\u4FDD\u5B58",                                // StatusSaved
    L"\u5F55\u5236\u5931\u8D25",                          // StatusFailed
    L"\u5F55\u5C4F\u521D\u59CB\u5316\u5931\u8D25",        // ErrorCaption
    L"\u9519\u8BEF\u7801",                                // ErrorCodeLabel
    L"\u65E0\u6CD5\u6355\u83B7\u5C4F\u5E55\u753B\u9762\uFF08\u53EF\u80FD\u662F HDR "
    L"\u5DF2\u5F00\u542F\u6216\u663E\u5361\u6743\u9650\u53D7\u9650\uFF09\u3002",  // ErrCaptureInit
    L"\u521B\u5EFA\u663E\u5B58\u7EB9\u7406\u5931\u8D25\u3002",                    // ErrStagingTexture
    L"\u521B\u5EFA MP4 "
    L"\u8F93\u51FA\u6587\u4EF6\u5931\u8D25\uFF0C\u8BF7\u68C0\u67E5\u4FDD\u5B58\u8DEF\u5F84\u6743\u9650\u3002",  // ErrCreateOutput
    L"\u7CFB\u7EDF\u4E0D\u652F\u6301 H.264 \u89C6\u9891\u7F16\u7801\u5668\u3002",  // ErrEncoderUnsupported
    L"\u8BBE\u7F6E\u89C6\u9891\u8F93\u5165\u683C\u5F0F\u5931\u8D25\u3002",         // ErrInputType
    L"\u542F\u52A8\u89C6\u9891\u5199\u5165\u5668\u5931\u8D25\u3002",               // ErrBeginWriting
    L"\u5199\u5165\u89C6\u9891\u6587\u4EF6\u5931\u8D25\uFF0C\u8BF7\u68C0\u67E5\u78C1\u76D8\u5269\u4F59\u7A7A\u95F4"
    L"\u3002",                    // ErrWriteFailed
    L"\u5F55\u5236\u51FA\u9519",  // RecordingErrorCaption
    L"\u89C6\u9891\u6587\u4EF6\u8D85\u51FA\u6B64\u78C1\u76D8\u5141\u8BB8\u7684\u5927\u5C0F\uFF0C"
    L"\u8BF7\u4FDD\u5B58\u5230 NTFS \u6216 exFAT \u683C\u5F0F\u7684\u78C1\u76D8\u3002",  // ErrFileTooLarge
    L"\u89C6\u9891\u6587\u4EF6\u6216\u5176\u6240\u5728\u76EE\u5F55\u5DF2\u88AB\u79FB\u52A8\u6216\u5220\u9664\u3002",  // ErrFileGone
    L"\u65E0\u6CD5\u8BBF\u95EE\u89C6\u9891\u6587\u4EF6\uFF0C\u8BF7\u68C0\u67E5\u4FDD\u5B58\u8DEF\u5F84\u6743\u9650"
    L"\u3002",  // ErrFileAccessDenied
    L"\u89C6\u9891\u7F16\u7801\u5668\u5DF2\u505C\u6B62\u5DE5\u4F5C"
    L"\uFF08\u53EF\u80FD\u662F\u663E\u5361\u9A71\u52A8\u5DF2\u66F4\u65B0\u6216\u91CD\u7F6E\uFF09\u3002",  // ErrEncoderStopped
    L"\u5199\u5165\u89C6\u9891\u6587\u4EF6\u5931\u8D25\u3002",  // ErrWriteOther
    L"\u5F55\u50CF\u5DF2\u4FDD\u5B58\uFF0C\u4F46\u672A\u80FD\u8F6C\u4E3A\u6807\u51C6 MP4 \u6587\u4EF6\uFF0C"
    L"\u8BE5\u6587\u4EF6\u5728\u591A\u6570\u64AD\u653E\u5668\u4E2D\u4ECD\u53EF\u64AD\u653E\u3002",  // ErrNotStandard
    L"\u65E0\u6CD5\u5F00\u59CB\u5F55\u5236\u3002",                                                  // ErrStartRecording
};

const wchar_t* const* g_strings = g_englishStrings;

const wchar_t* const* SelectStringTable(LANGID language)
{
    // Only the primary language counts: every Chinese variant gets the
    // Simplified Chinese table, everything else English.
    return PRIMARYLANGID(language) == LANG_CHINESE ? g_chineseStrings : g_englishStrings;
}
