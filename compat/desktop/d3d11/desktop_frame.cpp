// What a duplication on the CPU device hands out: the desktop image of a
// frame, its time, and the duplication's description.
#include <new>

#include <chrono>

#include "cpu_objects.h"

namespace compat {
namespace d3d11 {

HRESULT DesktopResource::QueryInterface(REFIID riid, void** object) {
    if (object != nullptr && (IsEqualGUID(riid, IID_ID3D11Texture2D) || IsEqualGUID(riid, IID_ID3D11Resource))) {
        texture_->AddRef();
        *object = static_cast<ID3D11Texture2D*>(texture_);
        return S_OK;
    }
    return ComObject::QueryInterface(riid, object);
}

HRESULT NewDesktopResource(std::shared_ptr<DeviceCore> device, std::shared_ptr<DesktopImage> image,
                           IDXGIResource** resource) {
    auto* texture = new (std::nothrow) Texture(std::move(device), std::move(image));
    if (texture == nullptr) return E_OUTOFMEMORY;
    auto* created = new (std::nothrow) DesktopResource(texture);
    if (created == nullptr) {
        texture->Release();
        return E_OUTOFMEMORY;
    }
    *resource = created;
    return S_OK;
}

LONGLONG FrameTimeNow() {
    return std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DXGI_OUTDUPL_DESC DuplicationDesc(UINT width, UINT height, DXGI_MODE_ROTATION rotation) {
    DXGI_OUTDUPL_DESC desc{};
    desc.ModeDesc.Width = width;
    desc.ModeDesc.Height = height;
    desc.ModeDesc.RefreshRate = DXGI_RATIONAL{60, 1};
    desc.ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.ModeDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE;
    desc.Rotation = rotation;
    desc.DesktopImageInSystemMemory = TRUE;
    return desc;
}

}  // namespace d3d11
}  // namespace compat
