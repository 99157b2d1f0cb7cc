/* A DLL of a system module's name, planted beside a program as an attacker
 * would plant it (tests/wine/run): when it is loaded, its DllMain leaves a
 * marker file beside itself, "<module>-loaded-by-<program>". It exports the
 * functions that a program importing the real module would resolve, so that
 * such a program starts and the marker shows it. Built once per module, with
 * PLANTED_WINMM, PLANTED_DXGI or PLANTED_D3D11. */
#include <windows.h>

#if defined(PLANTED_WINMM)
#define PLANTED_NAME L"winmm"
__declspec(dllexport) UINT WINAPI timeBeginPeriod(UINT period)
{
    (void)period;
    return 0;
}
__declspec(dllexport) UINT WINAPI timeEndPeriod(UINT period)
{
    (void)period;
    return 0;
}
#elif defined(PLANTED_DXGI)
#define PLANTED_NAME L"dxgi"
__declspec(dllexport) HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** factory)
{
    (void)riid;
    *factory = NULL;
    return E_FAIL;
}
#elif defined(PLANTED_D3D11)
#define PLANTED_NAME L"d3d11"
__declspec(dllexport) HRESULT WINAPI
    D3D11CreateDevice(void* adapter, int driverType, HMODULE software, UINT flags, const void* featureLevels,
                      UINT featureLevelCount, UINT sdkVersion, void** device, void* featureLevel, void** context)
{
    (void)adapter, (void)driverType, (void)software, (void)flags, (void)featureLevels, (void)featureLevelCount;
    (void)sdkVersion, (void)device, (void)featureLevel, (void)context;
    return E_FAIL;
}
#else
#error "Build with PLANTED_WINMM, PLANTED_DXGI or PLANTED_D3D11"
#endif

/* The file name without its folder. */
static const wchar_t* BaseName(const wchar_t* path)
{
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c)
    {
        if (*c == L'\\' || *c == L'/')
        {
            name = c + 1;
        }
    }
    return name;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
    {
        return TRUE;
    }
    wchar_t self[MAX_PATH];
    wchar_t program[MAX_PATH];
    wchar_t marker[2 * MAX_PATH + 64];
    DWORD selfLength = GetModuleFileNameW(instance, self, MAX_PATH);
    DWORD programLength = GetModuleFileNameW(NULL, program, MAX_PATH);
    if (selfLength == 0 || selfLength >= MAX_PATH || programLength == 0 || programLength >= MAX_PATH)
    {
        return TRUE;
    }
    wchar_t* folderEnd = (wchar_t*)BaseName(self);
    *folderEnd = L'\0';
    wsprintfW(marker, L"%s%s-loaded-by-%s", self, PLANTED_NAME, BaseName(program));
    HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE)
    {
        CloseHandle(file);
    }
    return TRUE;
}
