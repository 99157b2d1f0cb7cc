#include "expected_texts.h"

// Non-ASCII characters are spelled as escapes so that every code unit is
// visible: U+25B6, U+23F8 and U+23F9 are followed by one plain space, the
// colon and the dots are ASCII, and the Chinese messages use full-width
// punctuation.
const ExpectedTexts g_expectedEnglish = {
    "en",
    L"Velbrook",
    L"Save to:",
    L"Browse...",
    L"Select Output Folder",
    L"\u25B6 Start",
    L"\u23F8 Pause",
    L"\u25B6 Resume",
    L"\u23F9 Stop",
    L"Ready",
    L"Recording",
    L"Failed",
    L"Initialization Failed",
    L"Error Code",
    L"Failed to capture screen (HDR may be enabled or GPU access restricted).",
    L"H.264 hardware/software encoder is not supported on this system.",
};

const ExpectedTexts g_expectedChinese = {
    "zh",
    L"Velbrook",
    L"\u4FDD\u5B58\u81F3:",
    L"\u6D4F\u89C8...",
    L"\u9009\u62E9\u89C6\u9891\u4FDD\u5B58\u76EE\u5F55",
    L"\u25B6 \u5F00\u59CB",
    L"\u23F8 \u6682\u505C",
    L"\u25B6 \u7EE7\u7EED",
    L"\u23F9 \u7ED3\u675F",
    L"\u51C6\u5907\u5C31\u7EEA",
    L"\u5F55\u5236\u4E2D",
    L"\u5F55\u5236\u5931\u8D25",
    L"\u5F55\u5C4F\u521D\u59CB\u5316\u5931\u8D25",
    L"\u9519\u8BEF\u7801",
    L"\u65E0\u6CD5\u6355\u83B7\u5C4F\u5E55\u753B\u9762\uFF08\u53EF\u80FD\u662F HDR "
    L"\u5DF2\u5F00\u542F\u6216\u663E\u5361\u6743\u9650\u53D7\u9650\uFF09\u3002",
    L"\u7CFB\u7EDF\u4E0D\u652F\u6301 H.264 \u89C6\u9891\u7F16\u7801\u5668\u3002",
};
