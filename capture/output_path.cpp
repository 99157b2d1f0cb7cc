// The name of a new recording: the folder, then Rec_ and the local time.
#include <windows.h>
#include <wchar.h>

#include "capture/output_path.h"

// A path of MAX_PATH characters or more is given in the long form (\\?\,
// or \\?\UNC\ for a share), which the file calls and the sink writer take
// whole; a shorter one as it is. The folders the shell names are full paths,
// which the long form needs.
std::wstring LongPathForm(const std::wstring& path)
{
    if (path.size() < MAX_PATH || path.compare(0, 4, L"\\\\?\\") == 0)
        return path;
    if (path.compare(0, 2, L"\\\\") == 0)
        return L"\\\\?\\UNC\\" + path.substr(2);
    return L"\\\\?\\" + path;
}

// The names tried after the first: "Rec_... (2).mp4" to "Rec_... (100).mp4".
static const int kMostCopies = 100;

// Creates the file, empty, only if nothing of that name exists: no other
// recording or program is handed the same file, and a link of that name
// cannot send the recording elsewhere. ERROR_SUCCESS, or why it failed.
static DWORD ClaimFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(file);
    return ERROR_SUCCESS;
}

// Something of that name is there already (Windows answers a folder of that
// name with ERROR_ACCESS_DENIED): the next name is tried.
static bool NameIsTaken(const std::wstring& path, DWORD claimError)
{
    if (claimError == ERROR_SUCCESS)
        return false;
    return claimError == ERROR_FILE_EXISTS || claimError == ERROR_ALREADY_EXISTS ||
           GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring BuildOutputPath(const wchar_t* folder, DWORD* claimError)
{
    // Without a folder the bare name would be a file at the root of the
    // drive: no path at all.
    if (folder[0] == L'\0')
        return std::wstring();

    SYSTEMTIME now;
    GetLocalTime(&now);

    wchar_t name[64] = {};
    swprintf_s(name, 64, L"\\Rec_%04d%02d%02d_%02d%02d%02d.mp4", static_cast<int>(now.wYear),
               static_cast<int>(now.wMonth), static_cast<int>(now.wDay), static_cast<int>(now.wHour),
               static_cast<int>(now.wMinute), static_cast<int>(now.wSecond));

    // A name that cannot be claimed for another reason (a missing or
    // read-only folder) is returned all the same: creating the writer on it
    // fails for that reason and reports it.
    const std::wstring joined = std::wstring(folder) + name;
    std::wstring path = LongPathForm(joined);
    DWORD error = ClaimFile(path);
    if (!NameIsTaken(path, error))
        return path;

    // Two recordings in the same second would share a name: take the first
    // free "Rec_... (n).mp4", as the shell names copies. A folder that calls
    // every name taken (one that answers ERROR_FILE_EXISTS whatever the name)
    // gets no path rather than a search without end: no file of the user's
    // is handed to the writer, and Start fails at creating the output with
    // the last claim's error.
    const std::wstring stem = joined.substr(0, joined.size() - 4);  // without ".mp4"
    for (int n = 2; n <= kMostCopies; ++n)
    {
        wchar_t suffix[32] = {};
        swprintf_s(suffix, 32, L" (%d).mp4", n);
        std::wstring candidate = LongPathForm(stem + suffix);
        error = ClaimFile(candidate);
        if (!NameIsTaken(candidate, error))
            return candidate;
    }
    if (claimError != NULL)
        *claimError = error;
    return std::wstring();
}
