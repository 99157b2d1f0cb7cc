// The recordings of a folder that a crash left fragmented, made standard.
#include "capture/recording_recovery.h"

#include <wchar.h>

#include <string>

#include "app/app_state.h"
#include "capture/mp4_finalizer.h"
#include "capture/output_path.h"

static bool Digits(const wchar_t* text, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        if (text[i] < L'0' || text[i] > L'9')
        {
            return false;
        }
    }
    return true;
}

bool IsRecordingName(const wchar_t* name)
{
    // Rec_ 8 digits _ 6 digits, then " (n)" with n from 2, then .mp4.
    const size_t stamp = 4 + 8 + 1 + 6;
    size_t length = wcslen(name);
    if (length < stamp + 4 || wcsncmp(name, L"Rec_", 4) != 0 || !Digits(name + 4, 8) || name[12] != L'_' ||
        !Digits(name + 13, 6) || wcscmp(name + length - 4, L".mp4") != 0)
    {
        return false;
    }
    const wchar_t* copy = name + stamp;
    size_t copyLength = length - 4 - stamp;
    if (copyLength == 0)
    {
        return true;
    }
    return copyLength >= 4 && copy[0] == L' ' && copy[1] == L'(' && copy[2] != L'0' && copy[copyLength - 1] == L')' &&
           Digits(copy + 2, copyLength - 3) && !(copyLength == 4 && copy[2] == L'1');
}

std::vector<std::wstring> ListRecordings(const wchar_t* folder)
{
    std::vector<std::wstring> paths;
    if (folder == NULL || folder[0] == L'\0')
    {
        return paths;
    }
    std::wstring pattern(folder);
    pattern += L"\\Rec_*.mp4";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(LongPathForm(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return paths;
    }
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsRecordingName(found.cFileName))
        {
            paths.push_back(std::wstring(folder) + L"\\" + found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return paths;
}

void FinishRecordings(const std::vector<std::wstring>& paths)
{
    for (size_t i = 0; i < paths.size() && !g_leaving; ++i)
    {
        // A recorder writing the file shares no write access: the open is
        // refused and the file left to it. Tried once: a file held now is
        // held for as long as its recording lasts.
        HANDLE file = CreateFileW(LongPathForm(paths[i]).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        if (file == INVALID_HANDLE_VALUE)
        {
            continue;
        }
        FinalizeFragmentedMp4(file);
        CloseHandle(file);
    }
}

void FinishLeftRecordings(const wchar_t* folder)
{
    FinishRecordings(ListRecordings(folder));
}

DWORD WINAPI RecoveryThreadProc(LPVOID lpParameter)
{
    std::vector<std::wstring>* paths = static_cast<std::vector<std::wstring>*>(lpParameter);
    FinishRecordings(*paths);
    delete paths;
    return 0;
}
