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

namespace {

// Copies a path into a caller's buffer of `capacity` characters; false, the
// buffer untouched, when it does not fit.
bool CopyPath(const std::wstring& path, LPWSTR buffer, size_t capacity) {
    if (path.size() >= capacity) return false;
    std::memcpy(buffer, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    return true;
}

}  // namespace

extern "C" const KNOWNFOLDERID FOLDERID_Videos = {
    0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};

HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
    if (pszPath == nullptr) return E_INVALIDARG;
    std::wstring path;
    HRESULT hr = compat::detail::Shell().FolderPath(hwnd, csidl, hToken, dwFlags, &path);
    if (FAILED(hr)) return hr;
    // The buffer holds MAX_PATH characters; a longer folder needs SHGetKnownFolderPath.
    return CopyPath(path, pszPath, MAX_PATH) ? hr : HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
}

HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath) {
    if (ppszPath == nullptr) return E_INVALIDARG;
    *ppszPath = nullptr;
    // The one known folder the program names; its CSIDL is the same folder.
    if (!IsEqualGUID(rfid, FOLDERID_Videos)) return E_INVALIDARG;
    int csidl = CSIDL_MYVIDEO | ((dwFlags & KF_FLAG_CREATE) != 0 ? CSIDL_FLAG_CREATE : 0);
    std::wstring path;
    HRESULT hr = compat::detail::Shell().FolderPath(nullptr, csidl, hToken, SHGFP_TYPE_CURRENT, &path);
    if (FAILED(hr)) return hr;
    auto* copy = static_cast<PWSTR>(CoTaskMemAlloc((path.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    CopyPath(path, copy, path.size() + 1);
    *ppszPath = copy;
    return S_OK;
}

PIDLIST_ABSOLUTE WINAPI SHBrowseForFolderW(LPBROWSEINFOW lpbi) {
    if (lpbi == nullptr) return nullptr;
    return compat::detail::Shell().BrowseForFolder(lpbi);
}

BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
    return SHGetPathFromIDListEx(pidl, pszPath, MAX_PATH, GPFIDL_DEFAULT);
}

// GPFIDL_ALTNAME asks for the short name, which the stand-in's files do not
// have: their one name is given, as Windows gives it where short names are off.
BOOL WINAPI SHGetPathFromIDListEx(PCIDLIST_ABSOLUTE pidl, PWSTR pszPath, DWORD cchPath, GPFIDL_FLAGS) {
    if (pidl == nullptr || pszPath == nullptr || cchPath == 0) return FALSE;
    std::wstring path;
    if (!compat::detail::Shell().PathFromIDList(pidl, &path)) return FALSE;
    return CopyPath(path, pszPath, cchPath) ? TRUE : FALSE;
}
