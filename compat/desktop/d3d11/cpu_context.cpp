// The immediate context: maps and copies run at once on the CPU.
#include <cstdio>
#include <cstring>

#include "compat/faults.h"
#include "cpu_objects.h"

namespace compat {
namespace d3d11 {
namespace {

Texture* AsTexture(ID3D11Resource* resource) { return dynamic_cast<Texture*>(resource); }

}  // namespace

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
    if (HRESULT fault = InjectedFault("Map")) return fault;
    // Copies run at once on the CPU, so there is never anything to wait for.
    texture->mapped = true;
    mapped->pData = texture->Data();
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
    // the Windows debug layer would. A desktop image is never written here.
    if (dst == nullptr || src == nullptr || dst->Memory() == nullptr || dstSubresource != 0 || srcSubresource != 0 ||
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
    UINT width = box.right - box.left;
    UINT height = box.bottom - box.top;
    auto copy = [&](const uint8_t* from, UINT pitch) {
        for (UINT row = 0; row < height; ++row) {
            std::memcpy(dst->Data() + size_t(dstY + row) * dst->Pitch() + size_t(dstX) * 4,
                        from + size_t(box.top + row) * pitch + size_t(box.left) * 4, size_t(width) * 4);
        }
    };
    DesktopImage* image = src->Image();
    if (image == nullptr) {
        copy(src->Data(), src->Pitch());
        return;
    }
    // Straight from the desktop where the destination's rows follow each
    // other; else through the picture as the desktop delivers it. A picture
    // that cannot be read copies nothing: the duplication reports the loss.
    if (dstX == 0 && dst->Pitch() == width * 4 && image->ReadInto(*dst->Memory(), size_t(dstY) * dst->Pitch(), box))
        return;
    image->Read(copy);
}

}  // namespace d3d11
}  // namespace compat
