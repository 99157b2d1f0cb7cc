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
    DWORD threadId;  // the box's own: the thread that called MessageBoxW
    DWORD shownOn;   // the thread that showed it: the owner's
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

    bool ShowMessageBox(HWND box, HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) override;
    void CloseMessageBox(HWND box) override;
    PIDLIST_ABSOLUTE BrowseForFolder(LPBROWSEINFOW info) override;
    BOOL PathFromIDList(PCIDLIST_ABSOLUTE pidl, std::wstring* path) override;
    HRESULT FolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, std::wstring* path) override;
    LANGID UserDefaultUILanguage() override;

    // ---- message boxes
    // The button the user presses at once (IDOK by default); 0: the box
    // cannot be shown, and MessageBoxW fails.
    void SetMessageBoxResult(int result);
    // While held, a box stays up until DismissMessageBox (or until the
    // program answers it itself).
    void HoldMessageBoxes(bool hold);
    // Waits until `count` boxes have been shown in all; false on time-out.
    bool WaitForMessageBoxes(size_t count, std::chrono::milliseconds timeout);
    // Presses OK in the box that is up (or in the next one, if none is up yet).
    void DismissMessageBox();
    // A box is on the screen: shown and not yet taken away.
    bool MessageBoxIsUp();
    std::vector<MessageBoxCall> MessageBoxCalls();
    // Runs as a box is shown, on the thread that shows it.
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
    HWND box_ = nullptr;  // the box on the screen
    int dismissals_ = 0;  // presses of OK that came before their box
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
