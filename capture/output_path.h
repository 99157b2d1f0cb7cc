// Naming of a new recording's output file.
#pragma once

#include <string>

// folder + "\Rec_YYYYMMDD_HHMMSS.mp4" from the local time, with " (2)", " (3)"
// ... before the extension when that file already exists.
std::wstring BuildOutputPath(const wchar_t* folder);
