// Scripted shell and user services for the unit tests: message boxes, the
// Videos folder, the folder dialog and the UI language. Every call is logged
// with its arguments and the thread it ran on.
#pragma once

#include "compat/seam.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fakes {

struct MessageBoxCall {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT flags;
    DWORD threadId;
};

struct BrowseCall {
    HWND owner;
    bool rootNull;
    bool displayNameNull;
    std::wstring title;
    UINT flags;
    bool callbackNull;
    LPARAM lParam;
    int image;
    DWORD threadId;
};

struct FolderPathCall {
    HWND owner;
    int csidl;
    HANDLE token;
    DWORD flags;
};

class FakeShell : public compat::ShellBackend {
public:
    // Installs itself as the shell backend; the destructor puts the previous
    // one back. It fails the test if a held box is still up then.
    FakeShell();
    ~FakeShell() override;
    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;

    int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override;
    PIDLIST_ABSOLUTE BrowseForFolder(LPBROWSEINFOW info) override;
    BOOL PathFromIDList(PCIDLIST_ABSOLUTE pidl, LPWSTR path) override;
    HRESULT FolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path) override;
    LANGID UserDefaultUILanguage() override;

    // ---- message boxes
    // What MessageBoxW returns (IDOK by default; 0 is the failure result).
    void SetMessageBoxResult(int result);
    // While held, a box stays up (its call does not return) until Dismiss.
    // With pumpMessages it runs a modal loop meanwhile, dispatching the
    // thread's posted messages, as the desktop's message box does.
    void HoldMessageBoxes(bool hold, bool pumpMessages = false);
    // Waits until `count` boxes have been shown in all; false on time-out.
    bool WaitForMessageBoxes(size_t count, std::chrono::milliseconds timeout);
    // Dismisses the box that is up (or the next one, if none is up yet).
    void DismissMessageBox();
    bool MessageBoxIsUp();
    std::vector<MessageBoxCall> MessageBoxCalls();
    // Runs on the box's thread while the box is up, before it is held.
    void OnMessageBoxShown(std::function<void(const MessageBoxCall&)> hook);

    // ---- Videos folder
    void SetFolderPath(HRESULT result, const std::wstring& path);
    std::vector<FolderPathCall> FolderPathCalls();

    // ---- folder dialog
    // The user cancels the dialog.
    void ScriptBrowseCancel();
    // The user chooses an item; SHGetPathFromIDListW turns it into `path`, or
    // fails when `pathSucceeds` is false.
    void ScriptBrowseChoice(const std::wstring& path, bool pathSucceeds = true);
    std::vector<BrowseCall> BrowseCalls();
    // Runs on the dialog's thread while the dialog is up.
    void OnBrowseForFolder(std::function<void()> hook);
    int PathFromIDListCalls();
    // The item lists handed out, in order, and the one each path call got.
    std::vector<PIDLIST_ABSOLUTE> ItemLists();
    std::vector<PCIDLIST_ABSOLUTE> PathFromIDListArguments();

    // ---- UI language
    void SetUILanguage(LANGID language);

private:
    ShellBackend* previous_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;

    int boxResult_ = IDOK;
    bool hold_ = false;
    bool pump_ = false;
    bool boxUp_ = false;
    int dismissals_ = 0;
    std::vector<MessageBoxCall> boxes_;
    std::function<void(const MessageBoxCall&)> shownHook_;

    HRESULT folderResult_ = S_OK;
    std::wstring folderPath_ = L"C:\\Users\\Test\\Videos";
    std::vector<FolderPathCall> folderCalls_;

    bool browseCancels_ = true;
    std::wstring browsePath_;
    bool browsePathSucceeds_ = true;
    std::vector<BrowseCall> browseCalls_;
    std::function<void()> browseHook_;
    std::vector<PIDLIST_ABSOLUTE> itemLists_;
    std::vector<PCIDLIST_ABSOLUTE> pathArguments_;

    LANGID language_ = 0x0409;
};

}  // namespace fakes
