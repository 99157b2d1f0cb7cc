// The factory, its one adapter (the compositor), the outputs (its monitors)
// and their duplication through the portal's ScreenCast.
#include <new>

#include <cwchar>

#include "compat/display_numbers.h"
#include "dxgi_private.h"

namespace compat {
namespace wayland {
namespace {

// The negotiation of a stream's format takes a few round trips.
constexpr unsigned kNegotiationTimeoutMs = 10000;

// Set on a worker thread whose cast the producer ended (the user stopped
// sharing, the monitor went): that thread opens no portal request again, so
// no share dialog appears by itself. The next recording runs on a new thread.
thread_local bool t_sharingStopped = false;

}  // namespace

HRESULT Factory::Create(IDXGIFactory1** factory) {
    auto* created = new (std::nothrow) Factory();
    if (created == nullptr) return E_OUTOFMEMORY;
    created->monitors_ = ListMonitors();
    *factory = created;
    return S_OK;
}

HRESULT Factory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) return DXGI_ERROR_INVALID_CALL;
    if (index > 0) return DXGI_ERROR_NOT_FOUND;
    auto* created = new (std::nothrow) Adapter(monitors_);
    if (created == nullptr) return E_OUTOFMEMORY;
    *adapter = created;
    return S_OK;
}

HRESULT Adapter::EnumOutputs(UINT index, IDXGIOutput** output) {
    if (output == nullptr) return DXGI_ERROR_INVALID_CALL;
    if (index >= monitors_.size()) return DXGI_ERROR_NOT_FOUND;
    auto* created = new (std::nothrow) Output(index, monitors_[index]);
    if (created == nullptr) return E_OUTOFMEMORY;
    *output = created;
    return S_OK;
}

HRESULT Output::GetDesc(DXGI_OUTPUT_DESC* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_OUTPUT_DESC{};
    // The monitor's own number, which it keeps whatever its place in the list.
    unsigned display = DisplayNumber("wayland:" + monitor_.name);
    std::swprintf(desc->DeviceName, 32, L"\\\\.\\DISPLAY%u", display);
    desc->DesktopCoordinates.left = monitor_.x;
    desc->DesktopCoordinates.top = monitor_.y;
    desc->DesktopCoordinates.right = monitor_.x + monitor_.width;
    desc->DesktopCoordinates.bottom = monitor_.y + monitor_.height;
    // The compositor lists the monitors that show the desktop.
    desc->AttachedToDesktop = TRUE;
    // The cast delivers the upright picture.
    desc->Rotation = DXGI_MODE_ROTATION_IDENTITY;
    desc->Monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(display));
    return S_OK;
}

HRESULT Output::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    if (device == nullptr || duplication == nullptr) return E_INVALIDARG;
    std::shared_ptr<d3d11::DeviceCore> core = d3d11::CoreOf(device);
    if (!core) return E_INVALIDARG;
    if (t_sharingStopped) return E_ACCESSDENIED;

    // The portal session; the desktop's share dialog appears here.
    std::unique_ptr<ScreenCastSession> session;
    int32_t status = ScreenCastSession::Open(monitor_, &session);
    if (status != kOk) return static_cast<HRESULT>(status);
    int fd = session->OpenRemote();
    if (fd < 0) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    std::unique_ptr<PipeWireStream> stream;
    status = PipeWireStream::Create(fd, session->Node(), kNegotiationTimeoutMs, &stream);
    if (status != kOk) return static_cast<HRESULT>(status);
    auto* created = new (std::nothrow) OutputDuplication(std::move(core), std::move(session), std::move(stream));
    if (created == nullptr) return E_OUTOFMEMORY;
    *duplication = created;
    return S_OK;
}

OutputDuplication::OutputDuplication(std::shared_ptr<d3d11::DeviceCore> device,
                                     std::unique_ptr<ScreenCastSession> session, std::shared_ptr<PipeWireStream> stream)
    : device_(std::move(device)), session_(std::move(session)), stream_(std::move(stream)) {}

OutputDuplication::~OutputDuplication() {
    if (held_) held_->Release();
    // The stream goes before the portal session that carries it.
    stream_.reset();
    session_.reset();
}

void OutputDuplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
    if (desc == nullptr) return;
    // The cast delivers the upright picture.
    *desc = d3d11::DuplicationDesc(static_cast<UINT>(stream_->Width()), static_cast<UINT>(stream_->Height()),
                                   DXGI_MODE_ROTATION_IDENTITY);
}

HRESULT OutputDuplication::AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                            IDXGIResource** desktopResource) {
    if (frameInfo == nullptr || desktopResource == nullptr) return E_INVALIDARG;
    // The previous frame must be released first.
    if (held_) return DXGI_ERROR_INVALID_CALL;
    Frame frame;
    int32_t status = session_->Closed() ? kAccessLost : stream_->Next(timeoutMs, &frame);
    if (status == kAccessLost) {
        // A new mode is opened again; a cast that its producer ended is not.
        if (!stream_->ModeChanged() || session_->Closed()) t_sharingStopped = true;
        return DXGI_ERROR_ACCESS_LOST;
    }
    if (status != kOk) return static_cast<HRESULT>(status);
    auto held = std::make_shared<HeldFrame>(stream_, frame.width, frame.height);
    IDXGIResource* resource = nullptr;
    HRESULT hr = d3d11::NewDesktopResource(device_, held, &resource);
    if (FAILED(hr)) {
        stream_->Release();
        return hr;
    }
    *frameInfo = DXGI_OUTDUPL_FRAME_INFO{};
    frameInfo->LastPresentTime.QuadPart = d3d11::FrameTimeNow();
    frameInfo->AccumulatedFrames = 1;
    *desktopResource = resource;
    held_ = std::move(held);
    return S_OK;
}

HRESULT OutputDuplication::ReleaseFrame() {
    if (!held_) return DXGI_ERROR_INVALID_CALL;
    held_->Release();
    held_.reset();
    stream_->Release();
    return S_OK;
}

}  // namespace wayland
}  // namespace compat
