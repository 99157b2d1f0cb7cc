#include "compat/x11/x11_graphics.h"

#include "dxgi_private.h"
#include "compat/seam_media.h"

namespace compat {
namespace {

class X11Graphics final : public GraphicsBackend {
public:
    HRESULT CreateFactory(REFIID riid, void** factory) override {
        if (factory == nullptr) return E_POINTER;
        *factory = nullptr;
        x11::Factory* created = nullptr;
        HRESULT hr = x11::Factory::Create(&created);
        if (FAILED(hr)) return hr;
        hr = created->QueryInterface(riid, factory);
        created->Release();
        return hr;
    }
    HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE, UINT,
                         const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                         ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                         ID3D11DeviceContext** immediateContext) override {
        return x11::CreateDevice(adapter, driverType, sdkVersion, featureLevels, featureLevelCount, device,
                                 featureLevel, immediateContext);
    }
};

}  // namespace

void InstallX11Graphics() {
    static X11Graphics backend;
    SetGraphicsBackend(&backend);
}

}  // namespace compat
