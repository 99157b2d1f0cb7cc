// The Direct3D 11 objects of the CPU device, and the desktop image that a
// duplication hands out.
#pragma once

#include <memory>

#include "compat/com_object.h"
#include "compat/d3d11/cpu_device.h"

namespace compat {
namespace d3d11 {

class Texture final
    : public ComObject<ID3D11Texture2D, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture2D> {
public:
    // A texture with storage of its own: for a staging texture the memory
    // its device gives, where it gives any.
    static HRESULT Create(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, Texture** texture);
    // The desktop image of an acquired frame.
    Texture(std::shared_ptr<DeviceCore> device, std::shared_ptr<DesktopImage> image);

    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
    const DeviceCore* Device() const { return device_.get(); }
    // The storage and its pitch; null for a desktop image.
    const TextureMemory* Memory() const { return memory_.get(); }
    uint8_t* Data() const { return memory_ ? memory_->Data() : nullptr; }
    UINT Pitch() const { return pitch_; }
    // The picture of a desktop image; null for a texture with storage.
    DesktopImage* Image() const { return image_.get(); }
    bool mapped = false;

private:
    Texture(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc, std::shared_ptr<TextureMemory> memory,
            UINT pitch);
    std::shared_ptr<DeviceCore> device_;
    std::shared_ptr<DesktopImage> image_;
    std::shared_ptr<TextureMemory> memory_;
    D3D11_TEXTURE2D_DESC desc_{};
    UINT pitch_ = 0;
};

class DeviceContext final : public ComObject<ID3D11DeviceContext, &IID_ID3D11DeviceChild, &IID_ID3D11DeviceContext> {
public:
    explicit DeviceContext(std::shared_ptr<DeviceCore> device) : device_(std::move(device)) {}
    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP mapType, UINT mapFlags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) override;
    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT subresource) override;
    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* dst, UINT dstSubresource, UINT dstX, UINT dstY,
                                                 UINT dstZ, ID3D11Resource* src, UINT srcSubresource,
                                                 const D3D11_BOX* srcBox) override;

private:
    std::shared_ptr<DeviceCore> device_;
};

class Device final : public ComObject<ID3D11Device, &IID_ID3D11Device> {
public:
    explicit Device(std::shared_ptr<DeviceCore> core);
    ~Device() override;
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                              const D3D11_SUBRESOURCE_DATA* initialData,
                                              ID3D11Texture2D** texture) override;
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override;

    const std::shared_ptr<DeviceCore>& Core() const { return core_; }

private:
    std::shared_ptr<DeviceCore> core_;
    DeviceContext* context_;
};

// The desktop image of one acquired frame; its texture is the frame's picture.
class DesktopResource final
    : public ComObject<IDXGIResource, &IID_IDXGIObject, &IID_IDXGIDeviceSubObject, &IID_IDXGIResource> {
public:
    explicit DesktopResource(Texture* texture) : texture_(texture) {}
    ~DesktopResource() override { texture_->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;

private:
    Texture* texture_;
};

}  // namespace d3d11
}  // namespace compat
