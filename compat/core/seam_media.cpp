// The exported DXGI, Direct3D 11 and Media Foundation functions, dispatched
// to the installed backend.
#include "compat/seam_media.h"

#include <atomic>
#include <cstdio>

#include "compat/mf_objects.h"
#include "core_internal.h"

namespace compat {
namespace {

std::atomic<GraphicsBackend*> g_graphicsBackend{nullptr};
std::atomic<MediaBackend*> g_mediaBackend{nullptr};

HRESULT NoBackend(const char* function, HRESULT code) {
    std::fprintf(stderr, "velbrook: %s called with no backend installed; returning 0x%08X\n", function,
                 static_cast<unsigned>(code));
    return code;
}

}  // namespace

HRESULT MediaBackend::CreateAttributes(IMFAttributes** attributes, UINT32 initialSize) {
    return CreateAttributeStore(initialSize, attributes);
}
HRESULT MediaBackend::CreateMediaType(IMFMediaType** type) { return compat::CreateMediaType(type); }
HRESULT MediaBackend::CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    return compat::CreateMemoryBuffer(maxLength, buffer);
}
HRESULT MediaBackend::CreateSample(IMFSample** sample) { return compat::CreateSample(sample); }

GraphicsBackend* SetGraphicsBackend(GraphicsBackend* backend) { return g_graphicsBackend.exchange(backend); }
MediaBackend* SetMediaBackend(MediaBackend* backend) { return g_mediaBackend.exchange(backend); }

namespace detail {
MediaBackend* InstalledMediaBackend() { return g_mediaBackend.load(); }
GraphicsBackend* InstalledGraphicsBackend() { return g_graphicsBackend.load(); }
}  // namespace detail

}  // namespace compat

HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void** ppFactory) {
    compat::GraphicsBackend* backend = compat::g_graphicsBackend.load();
    if (backend == nullptr) return compat::NoBackend("CreateDXGIFactory1", DXGI_ERROR_UNSUPPORTED);
    return backend->CreateFactory(riid, ppFactory);
}

HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* pAdapter, D3D_DRIVER_TYPE DriverType, HMODULE Software, UINT Flags,
                                 const D3D_FEATURE_LEVEL* pFeatureLevels, UINT FeatureLevels, UINT SDKVersion,
                                 ID3D11Device** ppDevice, D3D_FEATURE_LEVEL* pFeatureLevel,
                                 ID3D11DeviceContext** ppImmediateContext) {
    compat::GraphicsBackend* backend = compat::g_graphicsBackend.load();
    if (backend == nullptr) return compat::NoBackend("D3D11CreateDevice", DXGI_ERROR_UNSUPPORTED);
    return backend->CreateDevice(pAdapter, DriverType, Software, Flags, pFeatureLevels, FeatureLevels, SDKVersion,
                                 ppDevice, pFeatureLevel, ppImmediateContext);
}

HRESULT WINAPI MFStartup(ULONG Version, DWORD dwFlags) {
    compat::MediaBackend* backend = compat::g_mediaBackend.load();
    if (backend == nullptr) return compat::NoBackend("MFStartup", E_NOTIMPL);
    return backend->Startup(Version, dwFlags);
}

HRESULT WINAPI MFShutdown(void) {
    compat::MediaBackend* backend = compat::g_mediaBackend.load();
    if (backend == nullptr) return compat::NoBackend("MFShutdown", E_NOTIMPL);
    return backend->Shutdown();
}

HRESULT WINAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize) {
    compat::MediaBackend* backend = compat::g_mediaBackend.load();
    if (backend == nullptr) return compat::NoBackend("MFCreateAttributes", E_NOTIMPL);
    return backend->CreateAttributes(ppMFAttributes, cInitialSize);
}

HRESULT WINAPI MFCreateMediaType(IMFMediaType** ppMFType) {
    compat::MediaBackend* backend = compat::g_mediaBackend.load();
    if (backend == nullptr) return compat::NoBackend("MFCreateMediaType", E_NOTIMPL);
    return backend->CreateMediaType(ppMFType);
}

HRESULT WINAPI MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream, IMFAttributes* pAttributes,
                                         IMFSinkWriter** ppSinkWriter) {
    compat::MediaBackend* backend = compat::g_mediaBackend.load();
    if (backend == nullptr) return compat::NoBackend("MFCreateSinkWriterFromURL", E_NOTIMPL);
    return backend->CreateSinkWriterFromURL(pwszOutputURL, pByteStream, pAttributes, ppSinkWriter);
}

HRESULT WINAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    compat::MediaBackend* backend = compat::g_mediaBackend.load();
    if (backend == nullptr) return compat::NoBackend("MFCreateMemoryBuffer", E_NOTIMPL);
    return backend->CreateMemoryBuffer(cbMaxLength, ppBuffer);
}

HRESULT WINAPI MFCreateSample(IMFSample** ppIMFSample) {
    compat::MediaBackend* backend = compat::g_mediaBackend.load();
    if (backend == nullptr) return compat::NoBackend("MFCreateSample", E_NOTIMPL);
    return backend->CreateSample(ppIMFSample);
}
