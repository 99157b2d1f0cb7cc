// The recordings that a crash left in a folder, finished when the program
// starts on the folder or Browse chooses it.
#pragma once

#include <windows.h>

// Starts finishing them on a thread of its own (RecoveryThreadProc); the
// window goes on meanwhile.
void RecoverFolder(const wchar_t* folder);

// Waits for every such thread, the window served meanwhile; they stop before
// their next file once the program is leaving.
void WaitForFolderRecoveries();
