// The system modules that a recording needs beside Media Foundation, from
// System32 alone.
#include "capture/system_modules.h"

SystemModules g_systemModules = {};

HRESULT LastLoadFailure()
{
    DWORD error = GetLastError();
    return HRESULT_FROM_WIN32(error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND);
}

HRESULT LoadSystemModule(const wchar_t* name, HMODULE& module)
{
    module = LoadLibraryExW(name, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module != NULL ? S_OK : LastLoadFailure();
}

// Lets go of what a load holds, newest first, and forgets its functions.
static void FreeModules(SystemModules& modules)
{
    HMODULE held[] = {modules.winmm, modules.dxgi, modules.direct3d};
    for (HMODULE module : held)
    {
        if (module != NULL)
        {
            FreeLibrary(module);
        }
    }
    SystemModules nothing = {};
    modules = nothing;
}

HRESULT LoadSystemModules()
{
    SystemModules loaded = {};
    HRESULT hr = LoadSystemModule(L"d3d11.dll", loaded.direct3d);
    if (SUCCEEDED(hr))
    {
        hr = LoadSystemModule(L"dxgi.dll", loaded.dxgi);
    }
    if (SUCCEEDED(hr))
    {
        hr = LoadSystemModule(L"winmm.dll", loaded.winmm);
    }
    hr = FindFunction(hr, loaded.direct3d, "D3D11CreateDevice", loaded.D3D11CreateDevice);
    hr = FindFunction(hr, loaded.dxgi, "CreateDXGIFactory1", loaded.CreateDXGIFactory1);
    hr = FindFunction(hr, loaded.winmm, "timeBeginPeriod", loaded.timeBeginPeriod);
    hr = FindFunction(hr, loaded.winmm, "timeEndPeriod", loaded.timeEndPeriod);
    if (FAILED(hr))
    {
        FreeModules(loaded);
        return hr;
    }
    g_systemModules = loaded;
    return S_OK;
}

void FreeSystemModules()
{
    FreeModules(g_systemModules);
}
