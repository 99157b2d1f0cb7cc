// The device, D3D11CreateDevice and CreateDXGIFactory1 on the CPU.
#include <new>

#include "cpu_objects.h"

namespace compat {
namespace d3d11 {

Device::Device(std::shared_ptr<DeviceCore> core) : core_(std::move(core)) { context_ = new DeviceContext(core_); }

Device::~Device() { context_->Release(); }

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                ID3D11Texture2D** texture) {
    if (desc == nullptr) return E_INVALIDARG;
    Texture* created = nullptr;
    HRESULT hr = Texture::Create(core_, *desc, initialData, &created);
    if (FAILED(hr)) return hr;
    // A null out-parameter only validates, as on Windows.
    if (texture == nullptr) {
        created->Release();
        return S_FALSE;
    }
    *texture = created;
    return S_OK;
}

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
    if (context == nullptr) return;
    context_->AddRef();
    *context = context_;
}

std::shared_ptr<DeviceCore> CoreOf(IUnknown* device) {
    if (device == nullptr) return nullptr;
    ID3D11Device* d3dDevice = nullptr;
    if (FAILED(device->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&d3dDevice)))) return nullptr;
    auto* ours = dynamic_cast<Device*>(d3dDevice);
    std::shared_ptr<DeviceCore> core = ours ? ours->Core() : nullptr;
    d3dDevice->Release();
    return core;
}

HRESULT CpuGraphics::CreateFactory(REFIID riid, void** factory) {
    if (factory == nullptr) return E_POINTER;
    *factory = nullptr;
    IDXGIFactory1* created = nullptr;
    HRESULT hr = NewFactory(&created);
    if (FAILED(hr)) return hr;
    hr = created->QueryInterface(riid, factory);
    created->Release();
    return hr;
}

HRESULT CpuGraphics::CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE, UINT,
                                  const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                  ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                  ID3D11DeviceContext** immediateContext) {
    if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    // An explicit adapter goes with the unknown driver type, no adapter with
    // a real one; only hardware devices exist here.
    if (adapter != nullptr) {
        if (driverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    } else if (driverType == D3D_DRIVER_TYPE_UNKNOWN) {
        return E_INVALIDARG;
    } else if (driverType != D3D_DRIVER_TYPE_HARDWARE) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    std::shared_ptr<DeviceCore> core = NewCore(adapter);
    if (!core) return E_INVALIDARG;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (featureLevels != nullptr && featureLevelCount > 0)
        level = featureLevels[0];
    else if (featureLevels != nullptr || featureLevelCount > 0)
        return E_INVALIDARG;
    if (featureLevel != nullptr) *featureLevel = level;
    if (device == nullptr && immediateContext == nullptr) return S_FALSE;
    auto* created = new (std::nothrow) Device(std::move(core));
    if (created == nullptr) return E_OUTOFMEMORY;
    if (immediateContext != nullptr) created->GetImmediateContext(immediateContext);
    if (device != nullptr)
        *device = created;
    else
        created->Release();
    return S_OK;
}

}  // namespace d3d11
}  // namespace compat
