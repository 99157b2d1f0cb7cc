#include "fakes/fake_shell.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>

namespace fakes {

FakeShell::FakeShell() { previous_ = compat::SetShellBackend(this); }

FakeShell::~FakeShell() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_FALSE(boxUp_) << "a held message box is still up";
    }
    compat::SetShellBackend(previous_);
}

int FakeShell::MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    MessageBoxCall call{owner, text ? text : L"", caption ? caption : L"", type, GetCurrentThreadId()};
    std::function<void(const MessageBoxCall&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_FALSE(boxUp_) << "a second message box while one is up";
        boxes_.push_back(call);
        boxUp_ = true;
        hook = shownHook_;
    }
    changed_.notify_all();
    if (hook) hook(call);
    std::unique_lock<std::mutex> lock(mutex_);
    if (hold_ && pump_) {
        // A modal loop as a real box runs: the thread's posted messages and
        // timers are dispatched while the box waits; WM_QUIT ends the box and
        // goes back for the outer loop.
        bool quit = false;
        while (dismissals_ == 0 && !quit) {
            lock.unlock();
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT) {
                    PostQuitMessage(static_cast<int>(msg.wParam));
                    quit = true;
                    break;
                }
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            lock.lock();
            if (!quit) changed_.wait_for(lock, std::chrono::milliseconds(1), [this] { return dismissals_ > 0; });
        }
        if (!quit) --dismissals_;
    } else if (hold_) {
        changed_.wait(lock, [this] { return dismissals_ > 0; });
        --dismissals_;
    }
    boxUp_ = false;
    changed_.notify_all();
    return boxResult_;
}

void FakeShell::SetMessageBoxResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    boxResult_ = result;
}

void FakeShell::HoldMessageBoxes(bool hold, bool pumpMessages) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    pump_ = pumpMessages;
}

bool FakeShell::WaitForMessageBoxes(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return boxes_.size() >= count; });
}

void FakeShell::DismissMessageBox() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++dismissals_;
    }
    changed_.notify_all();
}

bool FakeShell::MessageBoxIsUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxUp_;
}

std::vector<MessageBoxCall> FakeShell::MessageBoxCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

void FakeShell::OnMessageBoxShown(std::function<void(const MessageBoxCall&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    shownHook_ = std::move(hook);
}

HRESULT FakeShell::FolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
    std::lock_guard<std::mutex> lock(mutex_);
    folderCalls_.push_back({owner, csidl, token, flags});
    // As the shell does, the buffer is written only on success.
    if (SUCCEEDED(folderResult_)) {
        size_t n = std::min<size_t>(folderPath_.size(), MAX_PATH - 1);
        std::copy(folderPath_.begin(), folderPath_.begin() + n, path);
        path[n] = L'\0';
    }
    return folderResult_;
}

void FakeShell::SetFolderPath(HRESULT result, const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    folderResult_ = result;
    folderPath_ = path;
}

std::vector<FolderPathCall> FakeShell::FolderPathCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return folderCalls_;
}

PIDLIST_ABSOLUTE FakeShell::BrowseForFolder(LPBROWSEINFOW info) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = browseHook_;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> lock(mutex_);
    browseCalls_.push_back({info->hwndOwner, info->pidlRoot == nullptr, info->pszDisplayName == nullptr,
                            info->lpszTitle ? info->lpszTitle : L"<null>", info->ulFlags, info->lpfn == nullptr,
                            info->lParam, info->iImage, GetCurrentThreadId()});
    if (browseCancels_) return nullptr;
    // A one-item list in task memory, as the shell returns: the caller frees it
    // with CoTaskMemFree (a leak or a double free shows under AddressSanitizer).
    auto* list = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(sizeof(ITEMIDLIST) + sizeof(WORD)));
    EXPECT_NE(list, nullptr);
    std::memset(list, 0, sizeof(ITEMIDLIST) + sizeof(WORD));
    list->mkid.cb = 0;
    itemLists_.push_back(list);
    return list;
}

BOOL FakeShell::PathFromIDList(PCIDLIST_ABSOLUTE pidl, LPWSTR path) {
    std::lock_guard<std::mutex> lock(mutex_);
    pathArguments_.push_back(pidl);
    EXPECT_TRUE(std::find(itemLists_.begin(), itemLists_.end(), pidl) != itemLists_.end())
        << "SHGetPathFromIDListW got an item list the dialog did not return";
    if (!browsePathSucceeds_) return FALSE;
    size_t n = std::min<size_t>(browsePath_.size(), MAX_PATH - 1);
    std::copy(browsePath_.begin(), browsePath_.begin() + n, path);
    path[n] = L'\0';
    return TRUE;
}

void FakeShell::ScriptBrowseCancel() {
    std::lock_guard<std::mutex> lock(mutex_);
    browseCancels_ = true;
}

void FakeShell::ScriptBrowseChoice(const std::wstring& path, bool pathSucceeds) {
    std::lock_guard<std::mutex> lock(mutex_);
    browseCancels_ = false;
    browsePath_ = path;
    browsePathSucceeds_ = pathSucceeds;
}

std::vector<BrowseCall> FakeShell::BrowseCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browseCalls_;
}

void FakeShell::OnBrowseForFolder(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    browseHook_ = std::move(hook);
}

int FakeShell::PathFromIDListCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(pathArguments_.size());
}

std::vector<PIDLIST_ABSOLUTE> FakeShell::ItemLists() {
    std::lock_guard<std::mutex> lock(mutex_);
    return itemLists_;
}

std::vector<PCIDLIST_ABSOLUTE> FakeShell::PathFromIDListArguments() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pathArguments_;
}

LANGID FakeShell::UserDefaultUILanguage() {
    std::lock_guard<std::mutex> lock(mutex_);
    return language_;
}

void FakeShell::SetUILanguage(LANGID language) {
    std::lock_guard<std::mutex> lock(mutex_);
    language_ = language;
}

}  // namespace fakes
