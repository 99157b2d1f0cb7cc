// The threads that finish the recordings a crash left: started by the UI
// thread, and waited for by it when the program leaves.
#include "app/folder_recovery.h"

#include <string>
#include <vector>

#include "app/app_state.h"
#include "capture/recording_recovery.h"

static std::vector<HANDLE> g_recoveryThreads;  // UI thread only

void RecoverFolder(const wchar_t* folder)
{
    if (folder == NULL || folder[0] == L'\0')
        return;
    // The threads that have ended let go of their handles.
    for (size_t i = g_recoveryThreads.size(); i-- > 0;)
    {
        if (WaitForSingleObject(g_recoveryThreads[i], 0) == WAIT_OBJECT_0)
        {
            CloseHandle(g_recoveryThreads[i]);
            g_recoveryThreads.erase(g_recoveryThreads.begin() + i);
        }
    }
    // Listed here, before the next Start can claim a name: the thread never
    // touches a recording of this program.
    std::vector<std::wstring> listed = ListRecordings(folder);
    if (listed.empty())
        return;
    std::vector<std::wstring>* parameter = new std::vector<std::wstring>(listed);
    HANDLE thread = CreateThread(NULL, 0, RecoveryThreadProc, parameter, 0, NULL);
    if (thread == NULL)
    {
        delete parameter;  // nothing is finished; the files stay as they play
        return;
    }
    g_recoveryThreads.push_back(thread);
}

void WaitForFolderRecoveries()
{
    while (!g_recoveryThreads.empty())
    {
        HANDLE thread = g_recoveryThreads.back();
        g_recoveryThreads.pop_back();
        WaitServingWindow(thread);
        CloseHandle(thread);
    }
}
