// The DXGI 1.2 and Direct3D 11 objects of the Wayland backend. One adapter,
// the compositor; its outputs are the compositor's monitors; a duplication
// is a portal ScreenCast session and its PipeWire stream; textures live in
// CPU memory.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <atomic>
#include <memory>
#include <vector>

#include "compat/com_object.h"
#include "pipewire_stream.h"
#include "screencast_portal.h"

namespace compat {
namespace wayland {

// What the objects of one device share; textures compare it to tell devices apart.
struct DeviceCore {};

// A mapping's rows are this many bytes apart at least, as on a GPU.
constexpr UINT kRowPitchAlignment = 256;

// The picture of an acquired frame, readable through its stream until the
// frame is released.
struct HeldFrame {
    std::weak_ptr<PipeWireStream> stream;
    int width = 0;
    int height = 0;
    std::atomic<bool> held{true};
};

class Texture final
    : public ComObject<ID3D11Texture2D, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture2D> {
public:
    // A texture with storage of its own.
    static HRESULT Create(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, Texture** texture);
    // The desktop image of an acquired frame.
    Texture(std::shared_ptr<DeviceCore> device, std::shared_ptr<HeldFrame> frame);
    ~Texture() override;

    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
    const DeviceCore* Device() const { return device_.get(); }
    // Calls read with the pixels and their pitch: at once for a texture of
    // our own, through the stream for a desktop image, and not at all for a
    // desktop image whose frame was released or whose buffer is gone.
    template <class Read>
    void ReadPixels(Read&& read) const {
        if (!frame_) {
            read(static_cast<const uint8_t*>(storage_), pitch_);
            return;
        }
        std::shared_ptr<PipeWireStream> stream = frame_->stream.lock();
        if (!stream || !frame_->held) return;
        stream->ReadHeld([&](const Frame& frame) { read(frame.pixels, UINT(frame.pitch)); });
    }
    uint8_t* Storage() const { return storage_; }
    UINT Pitch() const { return pitch_; }
    bool mapped = false;

private:
    Texture(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc, uint8_t* storage, UINT pitch);
    std::shared_ptr<DeviceCore> device_;
    std::shared_ptr<HeldFrame> frame_;
    D3D11_TEXTURE2D_DESC desc_{};
    uint8_t* storage_ = nullptr;  // owned, calloc'd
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
    Device();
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

class Factory final : public ComObject<IDXGIFactory1, &IID_IDXGIObject, &IID_IDXGIFactory, &IID_IDXGIFactory1> {
public:
    // Takes the compositor's monitors as they are now.
    static HRESULT Create(Factory** factory);
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;

private:
    std::vector<Monitor> monitors_;
};

class Adapter final : public ComObject<IDXGIAdapter1, &IID_IDXGIObject, &IID_IDXGIAdapter, &IID_IDXGIAdapter1> {
public:
    explicit Adapter(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) override;

private:
    std::vector<Monitor> monitors_;
};

class Output final : public ComObject<IDXGIOutput1, &IID_IDXGIObject, &IID_IDXGIOutput, &IID_IDXGIOutput1> {
public:
    Output(UINT index, Monitor monitor) : index_(index), monitor_(std::move(monitor)) {}
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override;

private:
    UINT index_;
    Monitor monitor_;
};

class OutputDuplication final
    : public ComObject<IDXGIOutputDuplication, &IID_IDXGIObject, &IID_IDXGIOutputDuplication> {
public:
    OutputDuplication(std::shared_ptr<DeviceCore> device, std::unique_ptr<ScreenCastSession> session,
                      std::shared_ptr<PipeWireStream> stream);
    ~OutputDuplication() override;
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                               IDXGIResource** desktopResource) override;
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

private:
    std::shared_ptr<DeviceCore> device_;
    std::unique_ptr<ScreenCastSession> session_;
    std::shared_ptr<PipeWireStream> stream_;
    std::shared_ptr<HeldFrame> held_;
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

HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, UINT sdkVersion,
                     const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, ID3D11Device** device,
                     D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** immediateContext);

}  // namespace wayland
}  // namespace compat
