// The CPU Direct3D 11 device that both desktops' duplication stands on, with
// a scripted desktop image in place of a desktop.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "compat/com_object.h"
#include "compat/d3d11/cpu_device.h"

namespace {

using compat::d3d11::DesktopImage;
using compat::d3d11::DeviceCore;
using compat::d3d11::TextureMemory;

constexpr UINT kImageWidth = 200;
constexpr UINT kImageHeight = 100;

// Memory that the scripted desktop can put its picture into, as MIT-SHM
// memory is for the X server.
class DirectMemory final : public TextureMemory {
public:
    explicit DirectMemory(size_t size) : bytes_(size) {}
    uint8_t* Data() const override { return const_cast<uint8_t*>(bytes_.data()); }

private:
    std::vector<uint8_t> bytes_;
};

class DirectCore final : public DeviceCore {
public:
    std::shared_ptr<TextureMemory> StagingMemory(size_t size) override { return std::make_shared<DirectMemory>(size); }
};

// Pixel (x, y) of the picture is B = x, G = y, R = 7: rows 1000 bytes apart.
class ScriptedImage final : public DesktopImage {
public:
    ScriptedImage() : pixels_(size_t(kPitch) * kImageHeight) {
        for (UINT y = 0; y < kImageHeight; ++y)
            for (UINT x = 0; x < kImageWidth; ++x) {
                uint8_t* p = &pixels_[size_t(y) * kPitch + size_t(x) * 4];
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 255;
            }
    }
    UINT Width() const override { return kImageWidth; }
    UINT Height() const override { return kImageHeight; }
    bool Read(const Reader& read) override {
        ++reads;
        if (!readable) return false;
        read(pixels_.data(), kPitch);
        return true;
    }
    bool ReadInto(const TextureMemory& dst, size_t offset, const D3D11_BOX& box) override {
        ++directReads;
        if (!readable || dynamic_cast<const DirectMemory*>(&dst) == nullptr) return false;
        UINT rowBytes = (box.right - box.left) * 4;
        for (UINT row = 0; row < box.bottom - box.top; ++row)
            std::memcpy(dst.Data() + offset + size_t(row) * rowBytes,
                        &pixels_[size_t(box.top + row) * kPitch + size_t(box.left) * 4], rowBytes);
        return true;
    }

    bool readable = true;
    int reads = 0;
    int directReads = 0;

private:
    static constexpr UINT kPitch = 1000;
    std::vector<uint8_t> pixels_;
};

class Adapter final : public compat::ComObject<IDXGIAdapter1, &IID_IDXGIObject, &IID_IDXGIAdapter, &IID_IDXGIAdapter1> {
public:
    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT, IDXGIOutput**) override { return DXGI_ERROR_NOT_FOUND; }
};

// A desktop whose one adapter is `ours`; its devices get a DirectCore.
class Graphics final : public compat::d3d11::CpuGraphics {
public:
    Adapter* ours = new Adapter();
    ~Graphics() override { ours->Release(); }

protected:
    HRESULT NewFactory(IDXGIFactory1**) override { return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE; }
    std::shared_ptr<DeviceCore> NewCore(IDXGIAdapter* adapter) override {
        if (adapter != nullptr && adapter != ours) return nullptr;
        return std::make_shared<DirectCore>();
    }
};

struct Device {
    Graphics graphics;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    std::shared_ptr<DeviceCore> core;
    Device() {
        EXPECT_EQ(graphics.CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                        &device, nullptr, &context),
                  S_OK);
        core = compat::d3d11::CoreOf(device);
    }
    ~Device() {
        context->Release();
        device->Release();
    }
    ID3D11Texture2D* Staging(UINT width, UINT height) {
        D3D11_TEXTURE2D_DESC desc{
            width, height, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
        return texture;
    }
    // The desktop image of a frame as an ID3D11Texture2D.
    ID3D11Texture2D* Frame(std::shared_ptr<DesktopImage> image) {
        IDXGIResource* resource = nullptr;
        EXPECT_EQ(compat::d3d11::NewDesktopResource(core, std::move(image), &resource), S_OK);
        ID3D11Texture2D* texture = nullptr;
        EXPECT_EQ(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&texture)), S_OK);
        resource->Release();
        return texture;
    }
    // Pixel (x, y) of a staging texture as B | G << 8 | R << 16.
    uint32_t Pixel(ID3D11Texture2D* staging, UINT x, UINT y) {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        EXPECT_EQ(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        const auto* p = static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch + size_t(x) * 4;
        uint32_t value = p[0] | p[1] << 8 | p[2] << 16;
        context->Unmap(staging, 0);
        return value;
    }
};

uint32_t Painted(UINT x, UINT y) { return x | y << 8 | 7u << 16; }

// The picture goes straight into the staging memory where the copied rows
// follow each other there, and through Read elsewhere; either way each pixel
// lands at its place.
TEST(CpuDevice, CopiesADesktopImageStraightWhereItsRowsFollowEachOtherElseThroughItsPixels) {
    Device d;
    auto image = std::make_shared<ScriptedImage>();
    ID3D11Texture2D* frame = d.Frame(image);
    D3D11_TEXTURE2D_DESC desc{};
    frame->GetDesc(&desc);
    EXPECT_EQ(desc.Width, kImageWidth);
    EXPECT_EQ(desc.Height, kImageHeight);
    struct Case {
        const char* name;
        UINT stagingWidth;  // 24 rows high
        D3D11_BOX box;
        UINT dstX, dstY;
        int directReads, reads;
    } cases[] = {
        {"whole rows of 64 pixels (256 bytes)", 64, {10, 20, 0, 74, 30, 1}, 0, 3, 1, 0},
        {"rows narrower than the pitch", 64, {10, 20, 0, 42, 30, 1}, 0, 3, 0, 1},
        {"a column other than the first", 100, {10, 20, 0, 74, 30, 1}, 5, 7, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image->reads = image->directReads = 0;
        ID3D11Texture2D* staging = d.Staging(c.stagingWidth, 24);
        d.context->CopySubresourceRegion(staging, 0, c.dstX, c.dstY, 0, frame, 0, &c.box);
        EXPECT_EQ(image->directReads, c.directReads);
        EXPECT_EQ(image->reads, c.reads);
        UINT right = c.box.right - c.box.left - 1, bottom = c.box.bottom - c.box.top - 1;
        EXPECT_EQ(d.Pixel(staging, c.dstX, c.dstY), Painted(c.box.left, c.box.top));
        EXPECT_EQ(d.Pixel(staging, c.dstX + right, c.dstY + bottom), Painted(c.box.right - 1, c.box.bottom - 1));
        if (c.dstX > 0) {
            EXPECT_EQ(d.Pixel(staging, c.dstX - 1, c.dstY), 0u) << "nothing left of the place";
        }
        EXPECT_EQ(d.Pixel(staging, c.dstX, c.dstY + bottom + 1), 0u) << "nothing below the place";
        staging->Release();
    }
    frame->Release();
}

// Copies the runtime would drop, or that cannot be done here, leave the
// destination as it was.
TEST(CpuDevice, ACopyThatCannotBeDoneCopiesNothing) {
    Device d;
    Device other;
    auto image = std::make_shared<ScriptedImage>();
    ID3D11Texture2D* frame = d.Frame(image);
    ID3D11Texture2D* foreignFrame = other.Frame(std::make_shared<ScriptedImage>());
    auto unreadable = std::make_shared<ScriptedImage>();
    unreadable->readable = false;
    ID3D11Texture2D* released = d.Frame(unreadable);
    ID3D11Texture2D* staging = d.Staging(64, 16);
    D3D11_BOX fits{0, 0, 0, 64, 16, 1};
    D3D11_BOX below{0, 90, 0, 64, 101, 1};
    d.context->CopySubresourceRegion(staging, 0, 0, 0, 0, released, 0, &fits);
    EXPECT_EQ(d.Pixel(staging, 1, 1), 0u) << "a picture that cannot be read any more";
    d.context->CopySubresourceRegion(staging, 0, 0, 0, 0, foreignFrame, 0, &fits);
    EXPECT_EQ(d.Pixel(staging, 1, 1), 0u) << "a frame of another device";
    d.context->CopySubresourceRegion(staging, 0, 0, 0, 0, frame, 0, &below);
    EXPECT_EQ(d.Pixel(staging, 1, 1), 0u) << "a box below the picture";
    d.context->CopySubresourceRegion(frame, 0, 0, 0, 0, staging, 0, &fits);
    EXPECT_EQ(image->reads + image->directReads, 0) << "a desktop image is never written";
    staging->Release();
    released->Release();
    foreignFrame->Release();
    frame->Release();
}

// D3D11CreateDevice's rules on the adapter, the driver type and the
// version; a device's core is the one its desktop made for it.
TEST(CpuDevice, CreatesDevicesOnTheDesktopsAdaptersOnly) {
    Graphics graphics;
    Adapter* foreign = new Adapter();
    struct Case {
        const char* name;
        IDXGIAdapter* adapter;
        D3D_DRIVER_TYPE type;
        UINT sdkVersion;
        HRESULT expected;
    } cases[] = {
        {"the default adapter", nullptr, D3D_DRIVER_TYPE_HARDWARE, D3D11_SDK_VERSION, S_OK},
        {"the desktop's adapter", graphics.ours, D3D_DRIVER_TYPE_UNKNOWN, D3D11_SDK_VERSION, S_OK},
        {"an adapter of another desktop", foreign, D3D_DRIVER_TYPE_UNKNOWN, D3D11_SDK_VERSION, E_INVALIDARG},
        {"an adapter with a driver type", graphics.ours, D3D_DRIVER_TYPE_HARDWARE, D3D11_SDK_VERSION, E_INVALIDARG},
        {"no adapter and no driver type", nullptr, D3D_DRIVER_TYPE_UNKNOWN, D3D11_SDK_VERSION, E_INVALIDARG},
        {"a software device", nullptr, D3D_DRIVER_TYPE_WARP, D3D11_SDK_VERSION, DXGI_ERROR_UNSUPPORTED},
        {"another version", nullptr, D3D_DRIVER_TYPE_HARDWARE, D3D11_SDK_VERSION + 1, E_INVALIDARG},
    };
    long before = compat::LiveComObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ID3D11Device* device = nullptr;
        D3D_FEATURE_LEVEL level{};
        EXPECT_EQ(
            graphics.CreateDevice(c.adapter, c.type, nullptr, 0, nullptr, 0, c.sdkVersion, &device, &level, nullptr),
            c.expected);
        if (c.expected != S_OK) continue;
        EXPECT_EQ(level, D3D_FEATURE_LEVEL_11_0);
        EXPECT_NE(dynamic_cast<DirectCore*>(compat::d3d11::CoreOf(device).get()), nullptr);
        device->Release();
    }
    EXPECT_EQ(compat::LiveComObjects(), before) << "every device went with its last reference";
    EXPECT_EQ(compat::d3d11::CoreOf(foreign), nullptr) << "not a device";
    foreign->Release();
}

}  // namespace
