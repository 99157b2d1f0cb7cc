#include "compat/wayland/wayland_graphics.h"

#include "dxgi_private.h"
#include "compat/seam_media.h"

namespace compat {
namespace {

class WaylandGraphics final : public GraphicsBackend {
public:
    HRESULT CreateFactory(REFIID riid, void** factory) override {
        if (factory == nullptr) return E_POINTER;
        *factory = nullptr;
        wayland::Factory* created = nullptr;
        HRESULT hr = wayland::Factory::Create(&created);
        if (FAILED(hr)) return hr;
        hr = created->QueryInterface(riid, factory);
        created->Release();
        return hr;
    }
    HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE, UINT,
                         const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                         ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                         ID3D11DeviceContext** immediateContext) override {
        return wayland::CreateDevice(adapter, driverType, sdkVersion, featureLevels, featureLevelCount, device,
                                     featureLevel, immediateContext);
    }
};

}  // namespace

bool WaylandScreenCastOffered() { return wayland::ScreenCastOffered(); }

void InstallWaylandGraphics() {
    static WaylandGraphics backend;
    SetGraphicsBackend(&backend);
}

}  // namespace compat
