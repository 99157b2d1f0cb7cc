#include "win32_probe.h"

#include "checks.h"

namespace
{

const wchar_t kMainClass[] = L"VelbrookClass";
const DWORD kMessageTimeoutMs = 5000;

HWND FindMainWindow(DWORD processId)
{
    HWND window = NULL;
    while ((window = FindWindowExW(NULL, window, kMainClass, NULL)) != NULL)
    {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId && IsWindowVisible(window))
            return window;
    }
    return NULL;
}

struct OwnedSearch
{
    HWND owner;
    HWND found;
};

BOOL CALLBACK MatchOwnedDialog(HWND window, LPARAM param)
{
    OwnedSearch* search = reinterpret_cast<OwnedSearch*>(param);
    if (GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window) && ClassOf(window) == L"#32770")
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM param)
{
    reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    return TRUE;
}

}  // namespace

bool StartProgram(const std::wstring& exePath, RunningProgram* program)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into the command line, so it gets its own copy.
    std::wstring commandLine = L"\"" + exePath + L"\"";
    if (!CreateProcessW(exePath.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
    {
        Fail("CreateProcessW(%s) failed with error %lu", Quoted(exePath).c_str(),
             static_cast<unsigned long>(GetLastError()));
        return false;
    }
    CloseHandle(info.hThread);
    program->process = info.hProcess;
    program->processId = info.dwProcessId;
    WaitForInputIdle(info.hProcess, 30000);
    // A fresh Wine prefix loads a great deal on the first start.
    bool found = WaitUntil(
        [&]
        {
            return (program->mainWindow = FindMainWindow(info.dwProcessId)) != NULL ||
                   WaitForSingleObject(info.hProcess, 0) == WAIT_OBJECT_0;
        },
        60000);
    if (!found || !program->mainWindow)
    {
        DWORD code = 0;
        if (WaitForExit(*program, 0, &code))
            Fail("the program ended with exit code %lu before it showed a window of the class \"VelbrookClass\"",
                 static_cast<unsigned long>(code));
        else
            Fail("no visible window of the class \"VelbrookClass\" appeared within 60 s");
        return false;
    }
    return true;
}

bool WaitForExit(const RunningProgram& program, DWORD timeoutMs, DWORD* exitCode)
{
    if (!program.process || WaitForSingleObject(program.process, timeoutMs) != WAIT_OBJECT_0)
        return false;
    GetExitCodeProcess(program.process, exitCode);
    return true;
}

void EndProgram(RunningProgram* program)
{
    if (!program->process)
        return;
    if (WaitForSingleObject(program->process, 0) != WAIT_OBJECT_0)
    {
        TerminateProcess(program->process, 1);
        WaitForSingleObject(program->process, 10000);
    }
    CloseHandle(program->process);
    *program = RunningProgram();
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring CaptionOf(HWND window)
{
    wchar_t text[1024] = {};
    GetWindowTextW(window, text, 1024);
    return text;
}

std::wstring TextOf(HWND control)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs, &length))
        return L"<no answer to WM_GETTEXTLENGTH>";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG,
                             kMessageTimeoutMs, &copied))
        return L"<no answer to WM_GETTEXT>";
    text.resize(copied < text.size() ? copied : text.size() - 1);
    return text;
}

DWORD StyleOf(HWND window)
{
    return static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE));
}

DWORD ExStyleOf(HWND window)
{
    return static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
}

int IdOf(HWND window)
{
    return static_cast<int>(GetWindowLongW(window, GWL_ID));
}

RECT RectInClient(HWND window, HWND parent)
{
    RECT rect = {};
    GetWindowRect(window, &rect);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::vector<HWND> ChildrenInCreationOrder(HWND parent)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

std::vector<HWND> Descendants(HWND parent)
{
    std::vector<HWND> all;
    EnumChildWindows(parent, CollectChild, reinterpret_cast<LPARAM>(&all));
    return all;
}

HWND FindDescendant(HWND parent, const std::function<bool(HWND)>& match)
{
    for (HWND window : Descendants(parent))
        if (match(window))
            return window;
    return NULL;
}

HWND WaitForOwnedDialog(HWND owner, DWORD timeoutMs)
{
    OwnedSearch search = {owner, NULL};
    WaitUntil(
        [&]
        {
            EnumWindows(MatchOwnedDialog, reinterpret_cast<LPARAM>(&search));
            return search.found != NULL;
        },
        timeoutMs);
    return search.found;
}

void Click(HWND button)
{
    PostMessageW(button, BM_CLICK, 0, 0);
}

void PostClose(HWND window)
{
    PostMessageW(window, WM_CLOSE, 0, 0);
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    for (;;)
    {
        if (condition())
            return true;
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(50);
    }
}
