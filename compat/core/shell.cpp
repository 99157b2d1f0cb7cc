// The shell calls: they reach the installed ShellBackend.
#include <shlobj.h>

#include <cstring>

#include "core_internal.h"
#include "compat/shell_items.h"
#include "compat/text.h"

namespace compat {
namespace {

// Marks our items so that a foreign list is never read as a path.
constexpr BYTE kPathItemTag[4] = {'V', 'P', 'T', 'H'};

}  // namespace

PIDLIST_ABSOLUTE CreatePathIDList(const std::wstring& path) {
    std::string utf8 = ToUtf8(path);
    size_t itemSize = sizeof(WORD) + sizeof(kPathItemTag) + utf8.size() + 1;
    if (itemSize > 0xFFFF) return nullptr;
    auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(itemSize + sizeof(WORD)));
    if (bytes == nullptr) return nullptr;
    WORD cb = static_cast<WORD>(itemSize);
    std::memcpy(bytes, &cb, sizeof(cb));
    std::memcpy(bytes + sizeof(WORD), kPathItemTag, sizeof(kPathItemTag));
    std::memcpy(bytes + sizeof(WORD) + sizeof(kPathItemTag), utf8.c_str(), utf8.size() + 1);
    std::memset(bytes + itemSize, 0, sizeof(WORD));  // the terminating empty item
    return reinterpret_cast<PIDLIST_ABSOLUTE>(bytes);
}

bool PathFromPathIDList(PCIDLIST_ABSOLUTE list, std::wstring* path) {
    if (list == nullptr) return false;
    const auto* bytes = reinterpret_cast<const BYTE*>(list);
    WORD cb;
    std::memcpy(&cb, bytes, sizeof(cb));
    const size_t header = sizeof(WORD) + sizeof(kPathItemTag);
    if (cb < header + 1 || std::memcmp(bytes + sizeof(WORD), kPathItemTag, sizeof(kPathItemTag)) != 0) return false;
    const char* text = reinterpret_cast<const char*>(bytes + header);
    size_t length = cb - header;
    if (text[length - 1] != '\0') return false;
    *path = FromUtf8(std::string(text, length - 1));
    return true;
}

}  // namespace compat

HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
    if (pszPath == nullptr) return E_INVALIDARG;
    return compat::detail::Shell().FolderPath(hwnd, csidl, hToken, dwFlags, pszPath);
}

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
    if (lpbi == nullptr) return nullptr;
    return compat::detail::Shell().BrowseForFolder(lpbi);
}

BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
    if (pidl == nullptr || pszPath == nullptr) return FALSE;
    return compat::detail::Shell().PathFromIDList(pidl, pszPath);
}
