// Recordings that a crash, a killed program or a power cut left fragmented,
// finished in place the next time the program works on their folder.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// True for a name that a recording is given (Rec_YYYYMMDD_HHMMSS.mp4, or
// Rec_YYYYMMDD_HHMMSS (n).mp4 for a second one in the same second).
bool IsRecordingName(const wchar_t* name);

// Finishes every recording of the folder that is still fragmented, with the
// finaliser the recorder uses after Stop. A file that another program holds
// open in a way that refuses a writer (a recorder still writing it) is left
// alone, as is any file of another name or of a layout the finaliser does
// not read. Stops before the next file once the program is leaving
// (g_leaving). Says nothing: only the files change.
void FinishLeftRecordings(const wchar_t* folder);

// The two halves of it: the paths of the folder's files of a recording's
// name as the folder holds them now, and their finishing. Listed before a
// recording can start, they never include a file that this program is about
// to write or is writing.
std::vector<std::wstring> ListRecordings(const wchar_t* folder);
void FinishRecordings(const std::vector<std::wstring>& paths);

// Thread routine. lpParameter is a heap-allocated std::vector<std::wstring>
// of paths that ListRecordings gave; the thread takes it over and frees it.
DWORD WINAPI RecoveryThreadProc(LPVOID lpParameter);
