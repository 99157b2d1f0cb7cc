// FindFirstFileW, FindNextFileW and FindClose: the entries of one folder whose
// names match a pattern of '*' and '?' without regard to case, as Windows
// matches them, with the entries "." and ".." as Windows lists them too.
#include <windows.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cwctype>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "compat/text.h"
#include "core_internal.h"

namespace {

struct FindState {
    DIR* folder = nullptr;
    std::string path;  // the folder, with a trailing '/'
    std::wstring pattern;
    ~FindState() {
        if (folder != nullptr) closedir(folder);
    }
};

std::mutex& FindMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The open searches; a handle of no search fails as on Windows.
std::set<FindState*>& Searches() {
    static auto* searches = new std::set<FindState*>;
    return *searches;
}

bool Matches(const wchar_t* pattern, const wchar_t* name) {
    if (*pattern == L'\0') return *name == L'\0';
    if (*pattern == L'*') {
        for (const wchar_t* rest = name;; ++rest) {
            if (Matches(pattern + 1, rest)) return true;
            if (*rest == L'\0') return false;
        }
    }
    if (*name == L'\0') return false;
    if (*pattern != L'?' && std::towupper(static_cast<wint_t>(*pattern)) != std::towupper(static_cast<wint_t>(*name)))
        return false;
    return Matches(pattern + 1, name + 1);
}

// The next matching entry, described into data; false at the end.
bool NextMatch(FindState& search, LPWIN32_FIND_DATAW data) {
    while (dirent* entry = readdir(search.folder)) {
        std::wstring name = compat::FromUtf8(entry->d_name);
        if (name.size() >= MAX_PATH || !Matches(search.pattern.c_str(), name.c_str())) continue;
        struct stat info {};
        if (lstat((search.path + entry->d_name).c_str(), &info) != 0) continue;  // gone meanwhile
        *data = WIN32_FIND_DATAW{};
        data->dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
        if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) data->dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
        if (data->dwFileAttributes == 0) data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
        uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size);
        name.copy(data->cFileName, name.size());
        return true;
    }
    return false;
}

}  // namespace

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (lpFileName == nullptr || lpFileName[0] == L'\0' || lpFindFileData == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = compat::ToFileSystemPath(lpFileName);
    size_t slash = path.rfind('/');
    auto search = std::make_unique<FindState>();
    search->path = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    search->pattern = compat::FromUtf8(slash == std::string::npos ? path : path.substr(slash + 1));
    search->folder = opendir(search->path.c_str());
    if (search->folder == nullptr) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                         : compat::detail::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (!NextMatch(*search, lpFindFileData)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> lock(FindMutex());
    FindState* handle = search.release();
    Searches().insert(handle);
    return reinterpret_cast<HANDLE>(handle);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    FindState* search = reinterpret_cast<FindState*>(hFindFile);
    {
        std::lock_guard<std::mutex> lock(FindMutex());
        if (Searches().count(search) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    if (!NextMatch(*search, lpFindFileData)) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    FindState* search = reinterpret_cast<FindState*>(hFindFile);
    {
        std::lock_guard<std::mutex> lock(FindMutex());
        if (Searches().erase(search) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete search;
    return TRUE;
}
