// The graphics and media seam: the DXGI, Direct3D 11 and Media Foundation
// entry points that reach a backend. The product installs the desktop
// backends (X11 duplication, FFmpeg writer), the unit tests install
// tests/fakes. Each Set... function returns the backend it replaces; nullptr
// uninstalls. With no backend installed every entry point fails loudly.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace compat {

class GraphicsBackend {
public:
    virtual ~GraphicsBackend() = default;
    // CreateDXGIFactory1.
    virtual HRESULT CreateFactory(REFIID riid, void** factory) = 0;
    // D3D11CreateDevice, with the caller's arguments unchanged.
    virtual HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                 ID3D11DeviceContext** immediateContext) = 0;
};

class MediaBackend {
public:
    virtual ~MediaBackend() = default;
    virtual HRESULT Startup(ULONG version, DWORD flags) = 0;
    virtual HRESULT Shutdown() = 0;
    virtual HRESULT CreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                            IMFSinkWriter** sinkWriter) = 0;
    // The object factories default to the in-memory objects of mf_objects.h.
    virtual HRESULT CreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
    virtual HRESULT CreateMediaType(IMFMediaType** type);
    virtual HRESULT CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
    virtual HRESULT CreateSample(IMFSample** sample);
    // Whether the system has Media Foundation's modules ("mfplat.dll",
    // "mfreadwrite.dll") and their functions, as LoadLibraryExW and
    // GetProcAddress find them: ERROR_SUCCESS by default, or the Win32 error
    // of a system without them (an N edition of Windows). FreeModule hears
    // each FreeLibrary of a module that was loaded.
    virtual DWORD LoadModule(const char* module, DWORD flags);
    virtual DWORD FindProcedure(const char* module, const char* procedure);
    virtual void FreeModule(const char* module);
};

GraphicsBackend* SetGraphicsBackend(GraphicsBackend* backend);
MediaBackend* SetMediaBackend(MediaBackend* backend);

}  // namespace compat
