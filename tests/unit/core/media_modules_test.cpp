// LoadLibraryExW, GetProcAddress and FreeLibrary of Media Foundation's
// modules: names as Windows compares them, the functions each module holds,
// a system without them, and handles that are no longer loaded.
#include <windows.h>
#include <mfapi.h>
#include <mfreadwrite.h>

#include <gtest/gtest.h>

#include <string>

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

TEST(MediaModules, NamesAreComparedAsWindowsComparesThem) {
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

TEST(MediaModules, EachModuleHandsOutItsOwnFunctionsWhileLoaded) {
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

TEST(MediaModules, ASystemWithoutThemFailsTheLoadOrTheLookUp) {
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

TEST(MediaModules, NothingIsFoundWithoutAMediaBackend) {
    compat::MediaBackend* previous = compat::SetMediaBackend(nullptr);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    compat::SetMediaBackend(previous);
}

}  // namespace
