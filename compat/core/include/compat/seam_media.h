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

#include "compat/seam.h"

namespace compat {

// Stands behind "d3d11.dll" and "dxgi.dll".
class GraphicsBackend : public ModuleProvider {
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

// Stands behind Media Foundation's modules, "mfplat.dll" and
// "mfreadwrite.dll": a system without them is an N edition of Windows.
class MediaBackend : public ModuleProvider {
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
};

GraphicsBackend* SetGraphicsBackend(GraphicsBackend* backend);
MediaBackend* SetMediaBackend(MediaBackend* backend);

}  // namespace compat
