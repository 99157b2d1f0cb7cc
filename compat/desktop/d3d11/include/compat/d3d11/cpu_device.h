// Direct3D 11 on the CPU, for the desktops' duplication: the device, its
// immediate context and 2D textures of 32-bit BGRA pixels, with the rules of
// the API kept in one place. A desktop gives it the picture of each acquired
// frame (DesktopImage) and may give staging textures memory of its own
// (DeviceCore::StagingMemory); CpuGraphics puts both behind
// CreateDXGIFactory1 and D3D11CreateDevice.
#pragma once

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "compat/seam_media.h"

namespace compat {
namespace d3d11 {

// A mapping's rows are this many bytes apart at least, as on a GPU.
constexpr UINT kRowPitchAlignment = 256;

// The pixels of a texture with storage of its own, zero-filled at first.
class TextureMemory {
public:
    virtual ~TextureMemory() = default;
    virtual uint8_t* Data() const = 0;
};

// The picture of one acquired frame, as the desktop delivers it: top-left
// pixel first, B, G, R and X (or A) bytes.
class DesktopImage {
public:
    using Reader = std::function<void(const uint8_t* pixels, UINT pitch)>;

    virtual ~DesktopImage() = default;
    virtual UINT Width() const = 0;
    virtual UINT Height() const = 0;
    // Calls read with the pixels and their pitch; false, and no call, when
    // the picture cannot be read (its frame released, its source gone, a
    // grab that failed): a copy from it copies nothing.
    virtual bool Read(const Reader& read) = 0;
    // Puts the part box of the picture straight into dst at byte offset, in
    // rows of the box's width that follow each other, with no copy of ours:
    // false when that cannot be done, and the copy goes through Read.
    virtual bool ReadInto(const TextureMemory& dst, size_t offset, const D3D11_BOX& box);
};

// What the objects of one device share; textures compare it to tell devices
// apart. A desktop derives from it to name the adapter a device belongs to,
// or to give staging textures memory that its pictures can be put into.
class DeviceCore {
public:
    virtual ~DeviceCore() = default;
    // Zero-filled memory of size bytes for a staging texture; null where
    // plain memory serves.
    virtual std::shared_ptr<TextureMemory> StagingMemory(size_t size);
};

// The core of a device made here; null for anything else.
std::shared_ptr<DeviceCore> CoreOf(IUnknown* device);

// The desktop image of one acquired frame on a device: an IDXGIResource
// whose ID3D11Texture2D reads image.
HRESULT NewDesktopResource(std::shared_ptr<DeviceCore> device, std::shared_ptr<DesktopImage> image,
                           IDXGIResource** resource);
// A frame's present time: now, in 100-ns units of a monotonic clock, as a
// performance counter would be.
LONGLONG FrameTimeNow();
// What a duplication whose desktop images are width x height pixels, to be
// turned clockwise by rotation, says of itself: they lie in system memory.
DXGI_OUTDUPL_DESC DuplicationDesc(UINT width, UINT height, DXGI_MODE_ROTATION rotation);

// The graphics backend of a desktop on this device: the desktop makes the
// factory and says which core a device on an adapter gets.
class CpuGraphics : public GraphicsBackend {
public:
    HRESULT CreateFactory(REFIID riid, void** factory) final;
    HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                         const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                         ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                         ID3D11DeviceContext** immediateContext) final;

protected:
    // The desktop's factory as it is now.
    virtual HRESULT NewFactory(IDXGIFactory1** factory) = 0;
    // The core of a new device on adapter (null: the default adapter);
    // null for an adapter that is not the desktop's.
    virtual std::shared_ptr<DeviceCore> NewCore(IDXGIAdapter* adapter) = 0;
};

}  // namespace d3d11
}  // namespace compat
