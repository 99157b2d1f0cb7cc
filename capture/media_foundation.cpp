// Media Foundation's modules, loaded from System32 alone: a plain
// LoadLibraryW looks in the program's own folder first, and MFPlat.DLL is no
// KnownDLL, so a file of that name beside Velbrook.exe (in a downloads
// folder, say) would be loaded in its place.
#include "capture/media_foundation.h"

#include "capture/system_modules.h"

MediaFoundation g_mediaFoundation = {};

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
