// LoadLibraryExW, GetModuleHandleW, GetProcAddress, FreeLibrary and
// SetDefaultDllDirectories for the system modules that the stand-in provides
// itself: Media Foundation's MFPlat.DLL and MFReadWrite.dll (the functions of
// seam_media.cpp, behind the media backend), d3d11.dll and dxgi.dll (behind
// the graphics backend), winmm.dll (timer_period.cpp's, behind the clock) and
// kernel32.dll's functions looked up at run time (behind the power backend). The backend says whether
// the system has each module and function; any other module is not found, as
// a DLL that is not on the system.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <mfapi.h>
#include <mfreadwrite.h>
#include <processthreadsapi.h>
#include <timeapi.h>

#include <atomic>
#include <cstring>
#include <string>

#include "compat/seam_media.h"
#include "core_internal.h"

namespace compat {

DWORD ModuleProvider::LoadModule(const char*, DWORD) { return ERROR_SUCCESS; }
DWORD ModuleProvider::FindProcedure(const char*, const char*) { return ERROR_SUCCESS; }
void ModuleProvider::FreeModule(const char*) {}

namespace {

struct Export {
    const char* name;
    FARPROC address;
};

template <class Function>
FARPROC Procedure(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

// Which backend stands behind a module.
enum class Provider { kMedia, kGraphics, kClock, kPower };

struct SystemModule {
    const char* name;  // lower case, as Windows compares names without case
    const Export* exports;
    size_t exportCount;
    Provider provider;
    std::atomic<int> loads;
};

template <size_t N>
constexpr size_t CountOf(const Export (&)[N]) {
    return N;
}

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
    static const Export direct3d[] = {
        {"D3D11CreateDevice", Procedure(&D3D11CreateDevice)},
    };
    static const Export dxgi[] = {
        {"CreateDXGIFactory1", Procedure(&CreateDXGIFactory1)},
    };
    static const Export winmm[] = {
        {"timeBeginPeriod", Procedure(&timeBeginPeriod)},
        {"timeEndPeriod", Procedure(&timeEndPeriod)},
    };
    // Only what a program looks up at run time; kernel32.dll is loaded in
    // every process from its start.
    static const Export kernel32[] = {
        {"SetProcessInformation", Procedure(&SetProcessInformation)},
        {"QueryUnbiasedInterruptTimePrecise", Procedure(&QueryUnbiasedInterruptTimePrecise)},
    };
    static SystemModule modules[] = {
        {"mfplat.dll", platform, CountOf(platform), Provider::kMedia, {0}},
        {"mfreadwrite.dll", readWrite, CountOf(readWrite), Provider::kMedia, {0}},
        {"d3d11.dll", direct3d, CountOf(direct3d), Provider::kGraphics, {0}},
        {"dxgi.dll", dxgi, CountOf(dxgi), Provider::kGraphics, {0}},
        {"winmm.dll", winmm, CountOf(winmm), Provider::kClock, {0}},
        {"kernel32.dll", kernel32, CountOf(kernel32), Provider::kPower, {1}},
    };
    *count = sizeof modules / sizeof modules[0];
    return modules;
}

// The backend behind a module, or null when none is installed (the clock
// always has one).
ModuleProvider* ProviderOf(const SystemModule& module) {
    switch (module.provider) {
        case Provider::kMedia: return detail::InstalledMediaBackend();
        case Provider::kGraphics: return detail::InstalledGraphicsBackend();
        case Provider::kClock: return &detail::Clock();
        case Provider::kPower: {
            // kernel32.dll is always there; the power backend may say that
            // a function of it is not (a Windows before 8).
            static ModuleProvider always;
            ModuleProvider* power = detail::InstalledPowerBackend();
            return power != nullptr ? power : &always;
        }
    }
    return nullptr;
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

// The search flags that LoadLibraryExW and SetDefaultDllDirectories take.
const DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                           LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

std::atomic<DWORD> g_defaultDirectories{0};

}  // namespace

DWORD DefaultDllDirectories() { return g_defaultDirectories.load(); }

}  // namespace compat

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
    if (lpLibFileName == nullptr || hFile != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    compat::SystemModule* module = compat::ModuleNamed(lpLibFileName);
    compat::ModuleProvider* provider = module != nullptr ? compat::ProviderOf(*module) : nullptr;
    DWORD error = provider == nullptr ? ERROR_MOD_NOT_FOUND : provider->LoadModule(module->name, dwFlags);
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
        compat::ModuleProvider* provider = compat::ProviderOf(*module);
        DWORD error = provider == nullptr ? ERROR_PROC_NOT_FOUND : provider->FindProcedure(module->name, lpProcName);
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
    // A module loaded from the process's start stays.
    if (module->provider != compat::Provider::kPower) module->loads.fetch_sub(1);
    compat::ModuleProvider* provider = compat::ProviderOf(*module);
    if (provider != nullptr) provider->FreeModule(module->name);
    return TRUE;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    if (lpModuleName == nullptr) {
        // The program's own module: any stable non-null value serves as HINSTANCE.
        static char image;
        return reinterpret_cast<HMODULE>(&image);
    }
    // A module already loaded, without loading it or counting a load.
    compat::SystemModule* module = compat::ModuleNamed(lpModuleName);
    if (module == nullptr || module->loads.load() <= 0) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HMODULE>(module);
}

// Windows takes a combination of the search flags and nothing else.
BOOL WINAPI SetDefaultDllDirectories(DWORD DirectoryFlags) {
    if (DirectoryFlags == 0 || (DirectoryFlags & ~compat::kSearchFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    compat::g_defaultDirectories.store(DirectoryFlags);
    return TRUE;
}
