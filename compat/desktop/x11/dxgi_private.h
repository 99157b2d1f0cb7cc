// The DXGI 1.2 and Direct3D 11 objects of the X11 backend. Adapters are X
// screens, outputs are RandR monitors; textures live in CPU memory.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <memory>
#include <vector>

#include "compat/com_object.h"
#include "compat/x11/x11_grabber.h"

namespace compat {
namespace x11 {

// What the objects of one device share; textures compare it to tell devices apart.
struct DeviceCore {
    int screen = 0;
};

// A mapping's rows are this many bytes apart at least, as on a GPU.
constexpr UINT kRowPitchAlignment = 256;

class Texture final
    : public ComObject<ID3D11Texture2D, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture2D> {
public:
    // A texture with storage of its own; a staging texture's lies in shared
    // memory where it can, so that a grab lands in it without a copy.
    static HRESULT Create(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc,
                          const D3D11_SUBRESOURCE_DATA* initialData, Texture** texture);
    // A desktop image of width x height pixels, grabbed by its grabber when
    // it is first read.
    Texture(std::shared_ptr<DeviceCore> device, std::shared_ptr<OutputGrabber> grabber, int width, int height);
    ~Texture() override;

    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override;

    const D3D11_TEXTURE2D_DESC& Desc() const { return desc_; }
    const DeviceCore* Device() const { return device_.get(); }
    uint8_t* Pixels() const { return pixels_; }
    UINT Pitch() const { return pitch_; }
    bool IsDesktopImage() const { return grabber_ != nullptr; }
    // A desktop image's part box straight into dst at row dstY, column 0:
    // false when that cannot be done, and the copy goes through Grab.
    bool GrabInto(const Texture& dst, const D3D11_BOX& box, UINT dstY) const;
    // A desktop image's pixels, grabbed once: false when the grab failed.
    bool Grab();
    bool mapped = false;

private:
    Texture(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc, uint8_t* storage,
            std::shared_ptr<SharedBlock> shared, UINT pitch);
    std::shared_ptr<DeviceCore> device_;
    std::shared_ptr<OutputGrabber> grabber_;
    D3D11_TEXTURE2D_DESC desc_{};
    uint8_t* storage_ = nullptr;  // owned, calloc'd, unless the storage is shared
    std::shared_ptr<SharedBlock> shared_;
    uint8_t* pixels_ = nullptr;
    UINT pitch_ = 0;
    bool grabbed_ = false;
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
    explicit Device(int screen);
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
    // Takes the layout of every screen as it is now.
    static HRESULT Create(Factory** factory);
    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT index, IDXGIAdapter1** adapter) override;

private:
    std::vector<std::vector<Monitor>> screens_;
};

class Adapter final : public ComObject<IDXGIAdapter1, &IID_IDXGIObject, &IID_IDXGIAdapter, &IID_IDXGIAdapter1> {
public:
    Adapter(int screen, std::vector<Monitor> monitors) : screen_(screen), monitors_(std::move(monitors)) {}
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT index, IDXGIOutput** output) override;
    int Screen() const { return screen_; }

private:
    int screen_;
    std::vector<Monitor> monitors_;
};

class Output final : public ComObject<IDXGIOutput1, &IID_IDXGIObject, &IID_IDXGIOutput, &IID_IDXGIOutput1> {
public:
    Output(int screen, UINT index, Monitor monitor) : screen_(screen), index_(index), monitor_(std::move(monitor)) {}
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override;

private:
    int screen_;
    UINT index_;
    Monitor monitor_;
};

class OutputDuplication final
    : public ComObject<IDXGIOutputDuplication, &IID_IDXGIObject, &IID_IDXGIOutputDuplication> {
public:
    OutputDuplication(std::shared_ptr<DeviceCore> device, std::shared_ptr<OutputGrabber> grabber)
        : device_(std::move(device)), grabber_(std::move(grabber)) {}
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                               IDXGIResource** desktopResource) override;
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

private:
    std::shared_ptr<DeviceCore> device_;
    std::shared_ptr<OutputGrabber> grabber_;
    bool frameHeld_ = false;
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

}  // namespace x11
}  // namespace compat
