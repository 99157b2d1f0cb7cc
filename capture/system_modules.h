// The system's graphics and timer modules, loaded from System32 when a
// recording starts rather than imported: d3d11.dll, dxgi.dll and winmm.dll are
// no KnownDLLs, so an import of them would be looked for in the program's own
// folder first, and a file of that name beside Velbrook.exe (in a downloads
// folder, say) would run inside it.
#pragma once

#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <timeapi.h>

// A module of the system's folder alone, by its bare name: S_OK, or the code
// of the failed load (0x8007007E when it is missing); then module is null.
HRESULT LoadSystemModule(const wchar_t* name, HMODULE& module);

// The code of the failed call that set the thread's last error.
HRESULT LastLoadFailure();

// Finds one function of a module; a failure before is passed on untouched.
template <class Function>
HRESULT FindFunction(HRESULT before, HMODULE module, const char* name, Function& function)
{
    if (FAILED(before))
    {
        return before;
    }
    // Through the generic function type, which converts to any other.
    function = reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(GetProcAddress(module, name)));
    return function != NULL ? S_OK : LastLoadFailure();
}

// The functions of those modules that a recording calls.
struct SystemModules
{
    HMODULE direct3d;  // d3d11.dll
    HMODULE dxgi;      // dxgi.dll
    HMODULE winmm;     // winmm.dll
    decltype(&::D3D11CreateDevice) D3D11CreateDevice;
    decltype(&::CreateDXGIFactory1) CreateDXGIFactory1;
    decltype(&::timeBeginPeriod) timeBeginPeriod;
    decltype(&::timeEndPeriod) timeEndPeriod;
};

// The modules as the running worker loaded them; the worker's thread alone
// uses them, from a successful LoadSystemModules to FreeSystemModules.
extern SystemModules g_systemModules;

// Loads the three modules and finds the functions: S_OK, or the code of the
// failed load or look-up; then nothing is held.
HRESULT LoadSystemModules();

// Lets go of the modules that are held, once every object made through them
// has been released.
void FreeSystemModules();
