// Media Foundation's modules, loaded from System32 alone: a plain
// LoadLibraryW looks in the program's own folder first, and MFPlat.DLL is no
// KnownDLL, so a file of that name beside Velbrook.exe (in a downloads
// folder, say) would be loaded in its place.
#include "capture/media_foundation.h"

MediaFoundation g_mediaFoundation = {};

// The code of the failed call that set the thread's last error.
static HRESULT LastFailure()
{
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND);
}

static HRESULT LoadSystemModule(const wchar_t* name, HMODULE& module)
{
    module = LoadLibraryExW(name, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module != NULL ? S_OK : LastFailure();
}

// Finds one function of a module; a failure before is passed on untouched.
template <class Function>
static HRESULT FindFunction(HRESULT before, HMODULE module, const char* name, Function& function)
{
    if (FAILED(before))
    {
        return before;
    }
    // Through the generic function type, which converts to any other.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
    return function != NULL ? S_OK : LastFailure();
}

static void FreeModules(MediaFoundation& mediaFoundation)
{
    if (mediaFoundation.readWrite != NULL)
    {
        FreeLibrary(mediaFoundation.readWrite);
    }
    if (mediaFoundation.platform != NULL)
    {
        FreeLibrary(mediaFoundation.platform);
    }
    MediaFoundation nothing = {};
    mediaFoundation = nothing;
}

HRESULT StartMediaFoundation()
{
    MediaFoundation loaded = {};
    HRESULT hr = LoadSystemModule(L"mfplat.dll", loaded.platform);
    if (SUCCEEDED(hr))
    {
        hr = LoadSystemModule(L"mfreadwrite.dll", loaded.readWrite);
    }
    hr = FindFunction(hr, loaded.platform, "MFStartup", loaded.MFStartup);
    hr = FindFunction(hr, loaded.platform, "MFShutdown", loaded.MFShutdown);
    hr = FindFunction(hr, loaded.platform, "MFCreateAttributes", loaded.MFCreateAttributes);
    hr = FindFunction(hr, loaded.platform, "MFCreateMediaType", loaded.MFCreateMediaType);
    hr = FindFunction(hr, loaded.platform, "MFCreateMemoryBuffer", loaded.MFCreateMemoryBuffer);
    hr = FindFunction(hr, loaded.platform, "MFCreateSample", loaded.MFCreateSample);
    hr = FindFunction(hr, loaded.readWrite, "MFCreateSinkWriterFromURL", loaded.MFCreateSinkWriterFromURL);
    if (SUCCEEDED(hr))
    {
        hr = loaded.MFStartup(MF_VERSION, MFSTARTUP_FULL);
    }
    if (FAILED(hr))
    {
        FreeModules(loaded);
        return hr;
    }
    g_mediaFoundation = loaded;
    return S_OK;
}

void StopMediaFoundation()
{
    g_mediaFoundation.MFShutdown();
    FreeModules(g_mediaFoundation);
}
