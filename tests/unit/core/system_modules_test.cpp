// LoadLibraryExW, GetProcAddress and FreeLibrary of the system modules that
// the stand-in provides: names as Windows compares them, the functions each
// module holds, the backend that answers for each, a system without them,
// handles that are no longer loaded; and SetDefaultDllDirectories.
#include <windows.h>
#include <mfapi.h>
#include <mfreadwrite.h>
#include <timeapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/seam.h"
#include "compat/seam_media.h"

namespace {

// A media backend that says which modules the system has.
class SystemMedia : public compat::MediaBackend {
public:
    SystemMedia() { previous_ = compat::SetMediaBackend(this); }
    ~SystemMedia() override { compat::SetMediaBackend(previous_); }
    HRESULT Startup(ULONG, DWORD) override { return S_OK; }
    HRESULT Shutdown() override { return S_OK; }
    HRESULT CreateSinkWriterFromURL(LPCWSTR, IMFByteStream*, IMFAttributes*, IMFSinkWriter**) override {
        return E_NOTIMPL;
    }
    DWORD LoadModule(const char* module, DWORD) override {
        return std::string(module) == missing ? ERROR_MOD_NOT_FOUND : ERROR_SUCCESS;
    }
    DWORD FindProcedure(const char*, const char* procedure) override {
        return std::string(procedure) == withoutProcedure ? ERROR_PROC_NOT_FOUND : ERROR_SUCCESS;
    }
    void FreeModule(const char*) override { ++frees; }

    std::string missing;
    std::string withoutProcedure;
    int frees = 0;

private:
    compat::MediaBackend* previous_ = nullptr;
};

template <class Function>
FARPROC Address(Function* function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct NameCase {
    const wchar_t* name;
    DWORD error;  // ERROR_SUCCESS: loaded
};

TEST(SystemModules, NamesAreComparedAsWindowsComparesThem) {
    SystemMedia media;
    const NameCase cases[] = {
        {L"mfplat.dll", ERROR_SUCCESS},
        {L"MFPlat.DLL", ERROR_SUCCESS},
        {L"MFReadWrite", ERROR_SUCCESS},  // ".dll" is added to a name without an extension
        {L"C:\\Windows\\System32\\mfplat.dll", ERROR_MOD_NOT_FOUND},
        {L"mfplat.dl", ERROR_MOD_NOT_FOUND},
        {L"kernel33.dll", ERROR_MOD_NOT_FOUND},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        SetLastError(0);
        HMODULE module = LoadLibraryExW(c.name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        EXPECT_EQ(module != nullptr, c.error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.error);
        if (module != nullptr) {
            EXPECT_TRUE(FreeLibrary(module));
        }
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"mfplat.dll", reinterpret_cast<HANDLE>(1), 0), nullptr) << "hFile is reserved";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SystemModules, EachModuleHandsOutItsOwnFunctionsWhileLoaded) {
    SystemMedia media;
    HMODULE platform = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE readWrite = LoadLibraryExW(L"mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(platform, nullptr);
    ASSERT_NE(readWrite, nullptr);
    EXPECT_EQ(LoadLibraryExW(L"MFPLAT.DLL", nullptr, 0), platform) << "the same module, counted twice";
    EXPECT_EQ(GetProcAddress(platform, "MFStartup"), Address(&MFStartup));
    EXPECT_EQ(GetProcAddress(platform, "MFCreateSample"), Address(&MFCreateSample));
    EXPECT_EQ(GetProcAddress(readWrite, "MFCreateSinkWriterFromURL"), Address(&MFCreateSinkWriterFromURL));
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(platform, "MFCreateSinkWriterFromURL"), nullptr) << "another module's function";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(platform, reinterpret_cast<LPCSTR>(1)), nullptr) << "an ordinal";

    EXPECT_TRUE(FreeLibrary(platform));
    EXPECT_NE(GetProcAddress(platform, "MFStartup"), nullptr) << "loaded once more";
    EXPECT_TRUE(FreeLibrary(platform));
    EXPECT_TRUE(FreeLibrary(readWrite));
    EXPECT_EQ(media.frees, 3);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(platform, "MFStartup"), nullptr) << "no longer loaded";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(platform));
    EXPECT_EQ(media.frees, 3);
}

TEST(SystemModules, ASystemWithoutThemFailsTheLoadOrTheLookUp) {
    SystemMedia media;
    media.missing = "mfreadwrite.dll";
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"mfreadwrite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    media.withoutProcedure = "MFCreateSample";
    HMODULE platform = LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(platform, nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(platform, "MFCreateSample"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_TRUE(FreeLibrary(platform));
}

TEST(SystemModules, NothingIsFoundWithoutAMediaBackend) {
    compat::MediaBackend* previous = compat::SetMediaBackend(nullptr);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    compat::SetMediaBackend(previous);
}

// What a backend heard of its modules, and the one it says the system lacks.
struct ModuleAnswers {
    std::string missing;
    std::vector<std::string> heard;
    DWORD Load(const char* module) {
        heard.push_back(std::string("load ") + module);
        return module == missing ? ERROR_MOD_NOT_FOUND : ERROR_SUCCESS;
    }
    void Free(const char* module) { heard.push_back(std::string("free ") + module); }
};

class SystemGraphics : public compat::GraphicsBackend {
public:
    SystemGraphics() { previous_ = compat::SetGraphicsBackend(this); }
    ~SystemGraphics() override { compat::SetGraphicsBackend(previous_); }
    HRESULT CreateFactory(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT, UINT,
                         ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**) override {
        return E_NOTIMPL;
    }
    DWORD LoadModule(const char* module, DWORD) override { return answers.Load(module); }
    void FreeModule(const char* module) override { answers.Free(module); }
    ModuleAnswers answers;

private:
    compat::GraphicsBackend* previous_ = nullptr;
};

class SystemTimer : public compat::ClockBackend {
public:
    SystemTimer() { previous_ = compat::SetClockBackend(this); }
    ~SystemTimer() override { compat::SetClockBackend(previous_); }
    DWORD TickCount() override { return compat::SystemClock().TickCount(); }
    ULONGLONG UnbiasedInterruptTime() override { return compat::SystemClock().UnbiasedInterruptTime(); }
    void Sleep(DWORD milliseconds) override { compat::SystemClock().Sleep(milliseconds); }
    void LocalTime(SYSTEMTIME* time) override { compat::SystemClock().LocalTime(time); }
    DWORD LoadModule(const char* module, DWORD) override { return answers.Load(module); }
    void FreeModule(const char* module) override { answers.Free(module); }
    ModuleAnswers answers;

private:
    compat::ClockBackend* previous_ = nullptr;
};

struct ProvidedCase {
    const wchar_t* fileName;
    const char* module;
    const char* function;
    FARPROC address;
    bool graphics;  // else the clock answers for it
};

// d3d11.dll and dxgi.dll are the graphics backend's to give, winmm.dll the
// clock's: each hears its own module's loads and frees, and a module it
// says is missing is not loaded.
TEST(SystemModules, TheGraphicsAndTimerModulesAreAnsweredByTheirBackend) {
    const ProvidedCase cases[] = {
        {L"d3d11.dll", "d3d11.dll", "D3D11CreateDevice", Address(&D3D11CreateDevice), true},
        {L"DXGI", "dxgi.dll", "CreateDXGIFactory1", Address(&CreateDXGIFactory1), true},
        {L"winmm.dll", "winmm.dll", "timeBeginPeriod", Address(&timeBeginPeriod), false},
        {L"WinMM.DLL", "winmm.dll", "timeEndPeriod", Address(&timeEndPeriod), false},
    };
    for (const ProvidedCase& c : cases) {
        SCOPED_TRACE(c.module);
        SystemGraphics graphics;
        SystemTimer timer;
        ModuleAnswers& answering = c.graphics ? graphics.answers : timer.answers;
        const ModuleAnswers& silent = c.graphics ? timer.answers : graphics.answers;

        HMODULE module = LoadLibraryExW(c.fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(GetProcAddress(module, c.function), c.address);
        EXPECT_EQ(GetProcAddress(module, "MFStartup"), nullptr) << "another module's function";
        EXPECT_TRUE(FreeLibrary(module));

        answering.missing = c.module;
        SetLastError(0);
        EXPECT_EQ(LoadLibraryExW(c.fileName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        EXPECT_EQ(answering.heard,
                  (std::vector<std::string>{std::string("load ") + c.module, std::string("free ") + c.module,
                                            std::string("load ") + c.module}));
        EXPECT_TRUE(silent.heard.empty());
    }
    compat::GraphicsBackend* previous = compat::SetGraphicsBackend(nullptr);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr) << "no graphics";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    compat::SetGraphicsBackend(previous);
    HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    EXPECT_NE(winmm, nullptr) << "the built-in clock has the timer";
    EXPECT_TRUE(FreeLibrary(winmm));
}

struct DirectoriesCase {
    DWORD flags;
    bool accepted;
};

TEST(SystemModules, DefaultDllDirectoriesTakeTheSearchFlagsAlone) {
    const DirectoriesCase cases[] = {
        {LOAD_LIBRARY_SEARCH_SYSTEM32, true},
        {LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, true},
        {LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS, true},
        {0, false},
        {LOAD_LIBRARY_SEARCH_SYSTEM32 | 0x00000008, false},  // LOAD_WITH_ALTERED_SEARCH_PATH is no search flag
    };
    for (const DirectoriesCase& c : cases) {
        SCOPED_TRACE(c.flags);
        ASSERT_TRUE(SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32));
        SetLastError(0);
        EXPECT_EQ(SetDefaultDllDirectories(c.flags), c.accepted ? TRUE : FALSE);
        EXPECT_EQ(GetLastError(), c.accepted ? 0u : static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(compat::DefaultDllDirectories(), c.accepted ? c.flags : LOAD_LIBRARY_SEARCH_SYSTEM32);
    }
}

}  // namespace
