// The DXGI 1.2 objects of the X11 backend and its side of the CPU Direct3D 11
// device. Adapters are X screens, outputs are RandR monitors.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <memory>
#include <vector>

#include "compat/com_object.h"
#include "compat/d3d11/cpu_device.h"
#include "compat/x11/x11_grabber.h"

namespace compat {
namespace x11 {

// The core of a device on one X screen: its staging textures lie in shared
// memory where they can, so that a grab lands in them without a copy.
class ScreenCore final : public d3d11::DeviceCore {
public:
    explicit ScreenCore(int screen) : screen_(screen) {}
    std::shared_ptr<d3d11::TextureMemory> StagingMemory(size_t size) override;
    int Screen() const { return screen_; }

private:
    int screen_;
};

// The picture of an acquired frame, grabbed by its grabber when it is first
// read.
class GrabbedImage final : public d3d11::DesktopImage {
public:
    explicit GrabbedImage(std::shared_ptr<OutputGrabber> grabber) : grabber_(std::move(grabber)) {}
    UINT Width() const override { return static_cast<UINT>(grabber_->Width()); }
    UINT Height() const override { return static_cast<UINT>(grabber_->Height()); }
    bool Read(const Reader& read) override;
    bool ReadInto(const d3d11::TextureMemory& dst, size_t offset, const D3D11_BOX& box) override;

private:
    std::shared_ptr<OutputGrabber> grabber_;
    Image image_;
    bool grabbed_ = false;
};

class Factory final : public ComObject<IDXGIFactory1, &IID_IDXGIObject, &IID_IDXGIFactory, &IID_IDXGIFactory1> {
public:
    // Takes the layout of every screen as it is now.
    static HRESULT Create(IDXGIFactory1** factory);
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
    OutputDuplication(std::shared_ptr<d3d11::DeviceCore> device, std::shared_ptr<OutputGrabber> grabber)
        : device_(std::move(device)), grabber_(std::move(grabber)) {}
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                               IDXGIResource** desktopResource) override;
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

private:
    std::shared_ptr<d3d11::DeviceCore> device_;
    std::shared_ptr<OutputGrabber> grabber_;
    bool frameHeld_ = false;
    bool lostByFault_ = false;  // an injected DXGI_ERROR_ACCESS_LOST, which lasts
};

}  // namespace x11
}  // namespace compat
