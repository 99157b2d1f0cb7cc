// LoadLibraryExW, GetProcAddress and FreeLibrary for the system modules that
// the stand-in provides itself: Media Foundation's MFPlat.DLL and
// MFReadWrite.dll, whose exports are the functions of seam_media.cpp. The
// media backend says whether the system has them; any other module is not
// found, as a DLL that is not on the system.
#include <windows.h>
#include <mfapi.h>
#include <mfreadwrite.h>

#include <atomic>
#include <cstring>
#include <string>

#include "compat/seam_media.h"
#include "core_internal.h"

namespace compat {
namespace {

struct Export {
    const char* name;
    FARPROC address;
};

template <class Function>
FARPROC Procedure(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct SystemModule {
    const char* name;  // lower case, as Windows compares names without case
    const Export* exports;
    size_t exportCount;
    std::atomic<int> loads;
};

SystemModule* Modules(size_t* count) {
    static const Export platform[] = {
        {"MFStartup", Procedure(&MFStartup)},
        {"MFShutdown", Procedure(&MFShutdown)},
        {"MFCreateAttributes", Procedure(&MFCreateAttributes)},
        {"MFCreateMediaType", Procedure(&MFCreateMediaType)},
        {"MFCreateMemoryBuffer", Procedure(&MFCreateMemoryBuffer)},
        {"MFCreateSample", Procedure(&MFCreateSample)},
    };
    static const Export readWrite[] = {
        {"MFCreateSinkWriterFromURL", Procedure(&MFCreateSinkWriterFromURL)},
    };
    static SystemModule modules[] = {
        {"mfplat.dll", platform, sizeof platform / sizeof platform[0], {0}},
        {"mfreadwrite.dll", readWrite, sizeof readWrite / sizeof readWrite[0], {0}},
    };
    *count = sizeof modules / sizeof modules[0];
    return modules;
}

// The module a file name names: a bare name, in any case, with or without
// ".dll" (Windows adds it to a name without an extension). A path names no
// system module here.
SystemModule* ModuleNamed(LPCWSTR fileName) {
    std::string name;
    for (const wchar_t* c = fileName; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/' || *c == L':' || *c > 0x7F) return nullptr;
        name += static_cast<char>(*c >= L'A' && *c <= L'Z' ? *c - L'A' + L'a' : *c);
    }
    if (name.find('.') == std::string::npos) name += ".dll";
    size_t count = 0;
    SystemModule* modules = Modules(&count);
    for (size_t i = 0; i < count; ++i)
        if (name == modules[i].name) return &modules[i];
    return nullptr;
}

// The loaded module that a handle names, or null.
SystemModule* LoadedModule(HMODULE handle) {
    size_t count = 0;
    SystemModule* modules = Modules(&count);
    for (size_t i = 0; i < count; ++i)
        if (reinterpret_cast<HMODULE>(&modules[i]) == handle && modules[i].loads.load() > 0) return &modules[i];
    return nullptr;
}

}  // namespace
}  // namespace compat

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (lpLibFileName == nullptr || hFile != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    compat::SystemModule* module = compat::ModuleNamed(lpLibFileName);
    compat::MediaBackend* backend = compat::detail::InstalledMediaBackend();
    DWORD error =
        module == nullptr || backend == nullptr ? ERROR_MOD_NOT_FOUND : backend->LoadModule(module->name, dwFlags);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    module->loads.fetch_add(1);
    return reinterpret_cast<HMODULE>(module);
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    compat::SystemModule* module = compat::LoadedModule(hModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A name, not an ordinal (a value below 0x10000).
    if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    for (size_t i = 0; i < module->exportCount; ++i) {
        if (std::strcmp(module->exports[i].name, lpProcName) != 0) continue;
        compat::MediaBackend* backend = compat::detail::InstalledMediaBackend();
        DWORD error = backend == nullptr ? ERROR_PROC_NOT_FOUND : backend->FindProcedure(module->name, lpProcName);
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return nullptr;
        }
        return module->exports[i].address;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    compat::SystemModule* module = compat::LoadedModule(hLibModule);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    module->loads.fetch_sub(1);
    compat::MediaBackend* backend = compat::detail::InstalledMediaBackend();
    if (backend != nullptr) backend->FreeModule(module->name);
    return TRUE;
}
