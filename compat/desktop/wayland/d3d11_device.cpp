// Direct3D 11 on the CPU: the device, its immediate context and 2D textures
// of 32-bit BGRA pixels; a desktop image reads the held PipeWire buffer.
#include <new>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dxgi_private.h"

namespace compat {
namespace wayland {
namespace {

constexpr UINT kMaxTextureSide = 16384;

bool IsBgra(DXGI_FORMAT format) { return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM; }

Texture* AsTexture(ID3D11Resource* resource) { return dynamic_cast<Texture*>(resource); }

// A texture description that Direct3D accepts for a CPU-side 2D texture.
bool ValidDesc(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initialData) {
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > kMaxTextureSide || desc.Height > kMaxTextureSide ||
        desc.MipLevels != 1 || desc.ArraySize != 1 || desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0 ||
        !IsBgra(desc.Format))
        return false;
    if (desc.Usage == D3D11_USAGE_STAGING && (desc.BindFlags != 0 || desc.CPUAccessFlags == 0)) return false;
    if (desc.Usage == D3D11_USAGE_DEFAULT && desc.CPUAccessFlags != 0) return false;
    if (desc.Usage == D3D11_USAGE_IMMUTABLE && initialData == nullptr) return false;
    if (initialData != nullptr && (initialData->pSysMem == nullptr || initialData->SysMemPitch < desc.Width * 4))
        return false;
    return true;
}

}  // namespace

// Texture -------------------------------------------------------------------

Texture::Texture(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc, uint8_t* storage, UINT pitch)
    : device_(std::move(device)), desc_(desc), storage_(storage), pitch_(pitch) {}

Texture::Texture(std::shared_ptr<DeviceCore> device, std::shared_ptr<HeldFrame> frame)
    : device_(std::move(device)), frame_(std::move(frame)) {
    desc_.Width = static_cast<UINT>(frame_->width);
    desc_.Height = static_cast<UINT>(frame_->height);
    desc_.MipLevels = 1;
    desc_.ArraySize = 1;
    desc_.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc_.SampleDesc.Count = 1;
    desc_.Usage = D3D11_USAGE_DEFAULT;
    desc_.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
}

Texture::~Texture() { std::free(storage_); }

HRESULT Texture::Create(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc,
                        const D3D11_SUBRESOURCE_DATA* initialData, Texture** texture) {
    if (!ValidDesc(desc, initialData)) return E_INVALIDARG;
    UINT rowBytes = desc.Width * 4;
    UINT pitch = (rowBytes + kRowPitchAlignment - 1) / kRowPitchAlignment * kRowPitchAlignment;
    auto* storage = static_cast<uint8_t*>(std::calloc(desc.Height, pitch));
    if (storage == nullptr) return E_OUTOFMEMORY;
    if (initialData != nullptr) {
        const auto* from = static_cast<const uint8_t*>(initialData->pSysMem);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(storage + size_t(y) * pitch, from + size_t(y) * initialData->SysMemPitch, rowBytes);
    }
    *texture = new (std::nothrow) Texture(std::move(device), desc, storage, pitch);
    if (*texture == nullptr) {
        std::free(storage);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void Texture::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    if (desc != nullptr) *desc = desc_;
}

// Device context ------------------------------------------------------------

HRESULT DeviceContext::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                           D3D11_MAPPED_SUBRESOURCE* mapped) {
    Texture* texture = AsTexture(resource);
    if (texture == nullptr || subresource != 0 || mapped == nullptr) return E_INVALIDARG;
    if (mapFlags & ~UINT(D3D11_MAP_FLAG_DO_NOT_WAIT)) return E_INVALIDARG;
    const D3D11_TEXTURE2D_DESC& desc = texture->Desc();
    bool reads = mapType == D3D11_MAP_READ || mapType == D3D11_MAP_READ_WRITE;
    bool writes = mapType != D3D11_MAP_READ;
    if (desc.Usage != D3D11_USAGE_STAGING && desc.Usage != D3D11_USAGE_DYNAMIC) return E_INVALIDARG;
    if ((reads && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ)) ||
        (writes && !(desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE)))
        return E_INVALIDARG;
    if (texture->mapped) return DXGI_ERROR_INVALID_CALL;
    // Copies run at once on the CPU, so there is never anything to wait for.
    texture->mapped = true;
    mapped->pData = texture->Storage();
    mapped->RowPitch = texture->Pitch();
    mapped->DepthPitch = texture->Pitch() * desc.Height;
    return S_OK;
}

void DeviceContext::Unmap(ID3D11Resource* resource, UINT subresource) {
    Texture* texture = AsTexture(resource);
    if (texture != nullptr && subresource == 0) texture->mapped = false;
}

void DeviceContext::CopySubresourceRegion(ID3D11Resource* dstResource, UINT dstSubresource, UINT dstX, UINT dstY,
                                          UINT dstZ, ID3D11Resource* srcResource, UINT srcSubresource,
                                          const D3D11_BOX* srcBox) {
    Texture* dst = AsTexture(dstResource);
    Texture* src = AsTexture(srcResource);
    // Invalid copies are dropped, as the runtime drops them; say so, since
    // the Windows debug layer would.
    if (dst == nullptr || src == nullptr || dst->Storage() == nullptr || dstSubresource != 0 || srcSubresource != 0 ||
        dstZ != 0) {
        std::fprintf(stderr, "velbrook: CopySubresourceRegion with invalid arguments ignored\n");
        return;
    }
    if (dst->Device() != device_.get() || src->Device() != device_.get()) {
        std::fprintf(stderr, "velbrook: CopySubresourceRegion with a resource of another device ignored\n");
        return;
    }
    const D3D11_TEXTURE2D_DESC& s = src->Desc();
    const D3D11_TEXTURE2D_DESC& d = dst->Desc();
    D3D11_BOX box{0, 0, 0, s.Width, s.Height, 1};
    if (srcBox != nullptr) box = *srcBox;
    // An empty box, or one that does not fit in the source or, placed at
    // (dstX, dstY), in the destination, copies nothing: the runtime drops
    // such a copy instead of clipping it.
    if (box.left >= box.right || box.top >= box.bottom || box.front != 0 || box.back != 1 || box.right > s.Width ||
        box.bottom > s.Height || dstX > d.Width || dstY > d.Height || box.right - box.left > d.Width - dstX ||
        box.bottom - box.top > d.Height - dstY)
        return;
    // A desktop image read after its frame was released copies nothing.
    UINT width = box.right - box.left;
    src->ReadPixels([&](const uint8_t* from, UINT pitch) {
        for (UINT row = 0; row < box.bottom - box.top; ++row) {
            std::memcpy(dst->Storage() + size_t(dstY + row) * dst->Pitch() + size_t(dstX) * 4,
                        from + size_t(box.top + row) * pitch + size_t(box.left) * 4, size_t(width) * 4);
        }
    });
}

// Device --------------------------------------------------------------------

Device::Device() : core_(std::make_shared<DeviceCore>()) { context_ = new DeviceContext(core_); }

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

HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, UINT sdkVersion,
                     const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, ID3D11Device** device,
                     D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** immediateContext) {
    if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    // An explicit adapter goes with the unknown driver type, no adapter with
    // a real one; only hardware devices exist here.
    if (adapter != nullptr) {
        if (driverType != D3D_DRIVER_TYPE_UNKNOWN || dynamic_cast<Adapter*>(adapter) == nullptr) return E_INVALIDARG;
    } else if (driverType == D3D_DRIVER_TYPE_UNKNOWN) {
        return E_INVALIDARG;
    } else if (driverType != D3D_DRIVER_TYPE_HARDWARE) {
        return DXGI_ERROR_UNSUPPORTED;
    }
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (featureLevels != nullptr && featureLevelCount > 0)
        level = featureLevels[0];
    else if (featureLevels != nullptr || featureLevelCount > 0)
        return E_INVALIDARG;
    if (featureLevel != nullptr) *featureLevel = level;
    if (device == nullptr && immediateContext == nullptr) return S_FALSE;
    auto* created = new (std::nothrow) Device();
    if (created == nullptr) return E_OUTOFMEMORY;
    if (immediateContext != nullptr) created->GetImmediateContext(immediateContext);
    if (device != nullptr)
        *device = created;
    else
        created->Release();
    return S_OK;
}

}  // namespace wayland
}  // namespace compat
