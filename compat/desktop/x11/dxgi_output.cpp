// Outputs (RandR monitors) and their desktop duplication.
#include <new>

#include <chrono>
#include <cwchar>

#include "compat/display_numbers.h"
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
    ID3D11Device* d3dDevice = nullptr;
    if (FAILED(device->QueryInterface(IID_ID3D11Device, reinterpret_cast<void**>(&d3dDevice)))) return E_INVALIDARG;
    auto* ours = dynamic_cast<Device*>(d3dDevice);
    std::shared_ptr<DeviceCore> core = ours ? ours->Core() : nullptr;
    d3dDevice->Release();
    // The device must belong to this output's adapter.
    if (!core || core->screen != screen_) return E_INVALIDARG;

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
    *desc = DXGI_OUTDUPL_DESC{};
    desc->ModeDesc.Width = static_cast<UINT>(grabber_->Width());
    desc->ModeDesc.Height = static_cast<UINT>(grabber_->Height());
    desc->ModeDesc.RefreshRate = DXGI_RATIONAL{60, 1};
    desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc->ModeDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_PROGRESSIVE;
    desc->Rotation = RotationOf(grabber_->Rotation());
    desc->DesktopImageInSystemMemory = TRUE;
}

HRESULT OutputDuplication::AcquireNextFrame(UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* frameInfo,
                                            IDXGIResource** desktopResource) {
    if (frameInfo == nullptr || desktopResource == nullptr) return E_INVALIDARG;
    // The previous frame must be released first.
    if (frameHeld_) return DXGI_ERROR_INVALID_CALL;
    bool imageChanged = false;
    int32_t status = grabber_->Next(timeoutMs, &imageChanged);
    if (status != kOk) return static_cast<HRESULT>(status);
    auto* texture = new (std::nothrow) Texture(device_, grabber_, grabber_->Width(), grabber_->Height());
    if (texture == nullptr) return E_OUTOFMEMORY;
    auto* resource = new (std::nothrow) DesktopResource(texture);
    if (resource == nullptr) {
        texture->Release();
        return E_OUTOFMEMORY;
    }
    *frameInfo = DXGI_OUTDUPL_FRAME_INFO{};
    // In 100-ns units of a monotonic clock, as a performance counter would be.
    LONGLONG now = std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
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

HRESULT DesktopResource::QueryInterface(REFIID riid, void** object) {
    if (object != nullptr && (IsEqualGUID(riid, IID_ID3D11Texture2D) || IsEqualGUID(riid, IID_ID3D11Resource))) {
        texture_->AddRef();
        *object = static_cast<ID3D11Texture2D*>(texture_);
        return S_OK;
    }
    return ComObject::QueryInterface(riid, object);
}

}  // namespace x11
}  // namespace compat
