// Naming of a new recording's output file.
#pragma once

#include <windows.h>

#include <string>

// folder + "\Rec_YYYYMMDD_HHMMSS.mp4" from the local time, with " (2)", " (3)"
// ... before the extension when something of that name exists. The name is
// claimed: the file is created empty, so the writer opens a file that is the
// recording's alone. A path of MAX_PATH characters or more comes in the long
// form (\\?\...). Empty for an empty folder: nothing is created. Empty, too,
// when every name it tries is taken; then claimError (where given) receives
// the error of the last claim that failed, the cause to show.
std::wstring BuildOutputPath(const wchar_t* folder, DWORD* claimError = NULL);

// The path as it is below MAX_PATH characters; at or past it, in the long
// form (\\?\, or \\?\UNC\ for a share) that the file calls take whole.
std::wstring LongPathForm(const std::wstring& path);
