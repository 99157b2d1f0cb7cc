// Outputs (RandR monitors) and their desktop duplication.
#include <new>

#include <cwchar>

#include "compat/display_numbers.h"
#include "compat/faults.h"
#include "dxgi_private.h"

namespace compat {
namespace x11 {
namespace {

// RandR turns the picture counter-clockwise for the mode, DXGI says how far
// the delivered image must turn clockwise to stand upright: the same angle.
DXGI_MODE_ROTATION RotationOf(int randrRotation) {
    switch (randrRotation) {
        case 2: return DXGI_MODE_ROTATION_ROTATE90;   // RR_Rotate_90
        case 4: return DXGI_MODE_ROTATION_ROTATE180;  // RR_Rotate_180
        case 8: return DXGI_MODE_ROTATION_ROTATE270;  // RR_Rotate_270
        default: return DXGI_MODE_ROTATION_IDENTITY;
    }
}

}  // namespace

HRESULT Output::GetDesc(DXGI_OUTPUT_DESC* desc) {
    if (desc == nullptr) return E_INVALIDARG;
    *desc = DXGI_OUTPUT_DESC{};
    // The monitor's own number, which it keeps whatever its place in the list.
    unsigned display = DisplayNumber("x11:" + std::to_string(screen_) + ":" + monitor_.name);
    std::swprintf(desc->DeviceName, 32, L"\\\\.\\DISPLAY%u", display);
    desc->DesktopCoordinates.left = monitor_.x;
    desc->DesktopCoordinates.top = monitor_.y;
    desc->DesktopCoordinates.right = monitor_.x + monitor_.width;
    desc->DesktopCoordinates.bottom = monitor_.y + monitor_.height;
    // RandR lists active monitors only: each is part of the desktop.
    desc->AttachedToDesktop = TRUE;
    desc->Rotation = RotationOf(monitor_.rotation);
    desc->Monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(display));
    return S_OK;
}

HRESULT Output::DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) {
    if (device == nullptr || duplication == nullptr) return E_INVALIDARG;
    std::shared_ptr<d3d11::DeviceCore> core = d3d11::CoreOf(device);
    // The device must belong to this output's adapter.
    auto* screen = dynamic_cast<const ScreenCore*>(core.get());
    if (screen == nullptr || screen->Screen() != screen_) return E_INVALIDARG;

    std::unique_ptr<OutputGrabber> grabber;
    int32_t status = OutputGrabber::Create(screen_, monitor_, &grabber);
    if (status != kOk) return static_cast<HRESULT>(status);
    auto* created = new (std::nothrow) OutputDuplication(std::move(core), std::move(grabber));
    if (created == nullptr) return E_OUTOFMEMORY;
    *duplication = created;
    return S_OK;
}

void OutputDuplication::GetDesc(DXGI_OUTDUPL_DESC* desc) {
    if (desc == nullptr) return;
    *desc = d3d11::DuplicationDesc(static_cast<UINT>(grabber_->Width()), static_cast<UINT>(grabber_->Height()),
                                   RotationOf(grabber_->Rotation()));
}

HRESULT OutputDuplication::AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                            IDXGIResource** desktopResource) {
    if (frameInfo == nullptr || desktopResource == nullptr) return E_INVALIDARG;
    // The previous frame must be released first.
    if (frameHeld_) return DXGI_ERROR_INVALID_CALL;
    if (HRESULT fault = InjectedFault("AcquireNextFrame")) {
        // As on Windows, a lost duplication stays lost: a new one is needed.
        lostByFault_ = lostByFault_ || fault == DXGI_ERROR_ACCESS_LOST;
        return fault;
    }
    if (lostByFault_) return DXGI_ERROR_ACCESS_LOST;
    bool imageChanged = false;
    int32_t status = grabber_->Next(timeoutMs, &imageChanged);
    if (status != kOk) return static_cast<HRESULT>(status);
    IDXGIResource* resource = nullptr;
    HRESULT hr = d3d11::NewDesktopResource(device_, std::make_shared<GrabbedImage>(grabber_), &resource);
    if (FAILED(hr)) return hr;
    *frameInfo = DXGI_OUTDUPL_FRAME_INFO{};
    LONGLONG now = d3d11::FrameTimeNow();
    // A pointer update alone has no present time and no accumulated frame:
    // the desktop image is the one of the last frame.
    frameInfo->LastPresentTime.QuadPart = imageChanged ? now : 0;
    frameInfo->AccumulatedFrames = imageChanged ? 1 : 0;
    frameInfo->LastMouseUpdateTime.QuadPart = now;
    int x = 0, y = 0;
    frameInfo->PointerPosition.Visible = grabber_->PointerPosition(&x, &y) ? TRUE : FALSE;
    frameInfo->PointerPosition.Position.x = x;
    frameInfo->PointerPosition.Position.y = y;
    *desktopResource = resource;
    frameHeld_ = true;
    return S_OK;
}

HRESULT OutputDuplication::ReleaseFrame() {
    if (!frameHeld_) return DXGI_ERROR_INVALID_CALL;
    frameHeld_ = false;
    return S_OK;
}

}  // namespace x11
}  // namespace compat
