#include "fakes/fake_shell.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>

namespace fakes {

FakeShell::FakeShell() { previous_ = compat::SetShellBackend(this); }

FakeShell::~FakeShell() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(box_, nullptr) << "a message box is still up";
    }
    compat::SetShellBackend(previous_);
}

bool FakeShell::ShowMessageBox(HWND box, HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    MessageBoxCall call{owner, text, caption, type, GetWindowThreadProcessId(box, nullptr), GetCurrentThreadId()};
    std::function<void(const MessageBoxCall&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(box_, nullptr) << "a second message box while one is up";
        boxes_.push_back(call);
        hook = shownHook_;
    }
    changed_.notify_all();
    if (hook) hook(call);
    std::lock_guard<std::mutex> lock(mutex_);
    if (boxResult_ == 0) return false;
    box_ = box;
    if (!hold_ || dismissals_ > 0) {
        if (dismissals_ > 0) --dismissals_;
        PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(hold_ ? IDOK : boxResult_), 0);
    }
    return true;
}

void FakeShell::CloseMessageBox(HWND box) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        EXPECT_EQ(box, box_) << "a box closed that was not shown";
        box_ = nullptr;
    }
    changed_.notify_all();
}

void FakeShell::SetMessageBoxResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    boxResult_ = result;
}

void FakeShell::HoldMessageBoxes(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
}

bool FakeShell::WaitForMessageBoxes(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return boxes_.size() >= count; });
}

void FakeShell::DismissMessageBox() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (box_ != nullptr)
        PostMessageW(box_, WM_COMMAND, IDOK, 0);
    else
        ++dismissals_;
}

bool FakeShell::MessageBoxIsUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return box_ != nullptr;
}

std::vector<MessageBoxCall> FakeShell::MessageBoxCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

void FakeShell::OnMessageBoxShown(std::function<void(const MessageBoxCall&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    shownHook_ = std::move(hook);
}

HRESULT FakeShell::FolderPath(HWND owner, int csidl, HANDLE token, DWORD flags, std::wstring* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    folderCalls_.push_back({owner, csidl, token, flags});
    if (SUCCEEDED(folderResult_)) *path = folderPath_;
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

BOOL FakeShell::PathFromIDList(PCIDLIST_ABSOLUTE pidl, std::wstring* path) {
    std::lock_guard<std::mutex> lock(mutex_);
    pathArguments_.push_back(pidl);
    EXPECT_TRUE(std::find(itemLists_.begin(), itemLists_.end(), pidl) != itemLists_.end())
        << "SHGetPathFromIDListW got an item list the dialog did not return";
    if (!browsePathSucceeds_) return FALSE;
    *path = browsePath_;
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
