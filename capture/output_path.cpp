// The name of a new recording: the folder, then Rec_ and the local time.
#include <windows.h>
#include <wchar.h>

#include "capture/output_path.h"

static bool PathIsTaken(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring BuildOutputPath(const wchar_t* folder) {
    SYSTEMTIME now;
    GetLocalTime(&now);

    wchar_t name[64] = {};
    swprintf_s(name, 64, L"\\Rec_%04d%02d%02d_%02d%02d%02d.mp4", static_cast<int>(now.wYear),
               static_cast<int>(now.wMonth), static_cast<int>(now.wDay), static_cast<int>(now.wHour),
               static_cast<int>(now.wMinute), static_cast<int>(now.wSecond));

    std::wstring path(folder);
    path += name;
    if (!PathIsTaken(path)) return path;

    // Two recordings in the same second would share a name and the second
    // would overwrite the first: take the first free "Rec_... (n).mp4", as the
    // shell names copies.
    const std::wstring stem = path.substr(0, path.size() - 4);  // without ".mp4"
    for (int n = 2;; ++n) {
        wchar_t suffix[32] = {};
        swprintf_s(suffix, 32, L" (%d).mp4", n);
        std::wstring candidate = stem + suffix;
        if (!PathIsTaken(candidate)) return candidate;
    }
}
