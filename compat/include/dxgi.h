// The slice of DXGI 1.1 that Velbrook uses: factory, adapters, outputs and
// resources. Methods are declared in the documented order; methods that the
// program does not use are left out.
#pragma once

#include "compat_base.h"
#include "dxgitype.h"

// Status codes (winerror.h on Windows).
#define DXGI_ERROR_INVALID_CALL _HRESULT_TYPEDEF_(0x887A0001L)
#define DXGI_ERROR_NOT_FOUND _HRESULT_TYPEDEF_(0x887A0002L)
#define DXGI_ERROR_MORE_DATA _HRESULT_TYPEDEF_(0x887A0003L)
#define DXGI_ERROR_UNSUPPORTED _HRESULT_TYPEDEF_(0x887A0004L)
#define DXGI_ERROR_DEVICE_REMOVED _HRESULT_TYPEDEF_(0x887A0005L)
#define DXGI_ERROR_DEVICE_HUNG _HRESULT_TYPEDEF_(0x887A0006L)
#define DXGI_ERROR_DEVICE_RESET _HRESULT_TYPEDEF_(0x887A0007L)
#define DXGI_ERROR_WAS_STILL_DRAWING _HRESULT_TYPEDEF_(0x887A000AL)
#define DXGI_ERROR_DRIVER_INTERNAL_ERROR _HRESULT_TYPEDEF_(0x887A0020L)
#define DXGI_ERROR_NOT_CURRENTLY_AVAILABLE _HRESULT_TYPEDEF_(0x887A0022L)
#define DXGI_ERROR_ACCESS_LOST _HRESULT_TYPEDEF_(0x887A0026L)
#define DXGI_ERROR_WAIT_TIMEOUT _HRESULT_TYPEDEF_(0x887A0027L)
#define DXGI_ERROR_SESSION_DISCONNECTED _HRESULT_TYPEDEF_(0x887A0028L)
#define DXGI_ERROR_ACCESS_DENIED _HRESULT_TYPEDEF_(0x887A002BL)

typedef struct DXGI_OUTPUT_DESC {
    WCHAR DeviceName[32];
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    DXGI_MODE_ROTATION Rotation;
    HMONITOR Monitor;
} DXGI_OUTPUT_DESC;

struct IDXGIObject : public IUnknown {};

struct IDXGIDeviceSubObject : public IDXGIObject {};

// A desktop image handed out by a duplication; the code only queries it for
// its texture.
struct IDXGIResource : public IDXGIDeviceSubObject {};

struct IDXGIOutput : public IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* pDesc) = 0;
};

struct IDXGIAdapter : public IDXGIObject {
    virtual HRESULT STDMETHODCALLTYPE EnumOutputs(UINT Output, IDXGIOutput** ppOutput) = 0;
};

struct IDXGIAdapter1 : public IDXGIAdapter {};

struct IDXGIFactory : public IDXGIObject {};

struct IDXGIFactory1 : public IDXGIFactory {
    virtual HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT Adapter, IDXGIAdapter1** ppAdapter) = 0;
};

extern "C" const IID IID_IDXGIObject;
extern "C" const IID IID_IDXGIDeviceSubObject;
extern "C" const IID IID_IDXGIResource;
extern "C" const IID IID_IDXGIOutput;
extern "C" const IID IID_IDXGIAdapter;
extern "C" const IID IID_IDXGIAdapter1;
extern "C" const IID IID_IDXGIFactory;
extern "C" const IID IID_IDXGIFactory1;

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory);
