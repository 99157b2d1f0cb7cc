// The DXGI 1.2 objects of the Wayland backend and its side of the CPU
// Direct3D 11 device. One adapter, the compositor; its outputs are the
// compositor's monitors; a duplication is a portal ScreenCast session and its
// PipeWire stream.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <atomic>
#include <memory>
#include <vector>

#include "compat/com_object.h"
#include "compat/d3d11/cpu_device.h"
#include "pipewire_stream.h"
#include "screencast_portal.h"

namespace compat {
namespace wayland {

// The picture of an acquired frame, readable through its stream until the
// frame is released.
class HeldFrame final : public d3d11::DesktopImage {
public:
    HeldFrame(std::weak_ptr<PipeWireStream> stream, int width, int height)
        : stream_(std::move(stream)), width_(width), height_(height) {}
    UINT Width() const override { return static_cast<UINT>(width_); }
    UINT Height() const override { return static_cast<UINT>(height_); }
    // Not at all once the frame was released or its buffer is gone.
    bool Read(const Reader& read) override;
    void Release() { held_ = false; }

private:
    std::weak_ptr<PipeWireStream> stream_;
    int width_;
    int height_;
    std::atomic<bool> held_{true};
};

class Factory final : public ComObject<IDXGIFactory1, &IID_IDXGIObject, &IID_IDXGIFactory, &IID_IDXGIFactory1> {
public:
    // Takes the compositor's monitors as they are now.
    static HRESULT Create(IDXGIFactory1** factory);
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
    OutputDuplication(std::shared_ptr<d3d11::DeviceCore> device, std::unique_ptr<ScreenCastSession> session,
                      std::shared_ptr<PipeWireStream> stream);
    ~OutputDuplication() override;
    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override;
    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                               IDXGIResource** desktopResource) override;
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override;

private:
    std::shared_ptr<d3d11::DeviceCore> device_;
    std::unique_ptr<ScreenCastSession> session_;
    std::shared_ptr<PipeWireStream> stream_;
    std::shared_ptr<HeldFrame> held_;
};

}  // namespace wayland
}  // namespace compat
