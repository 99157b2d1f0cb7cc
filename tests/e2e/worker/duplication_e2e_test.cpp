// DXGI duplication and Direct3D 11 textures on a real X server.
#include <d3d11.h>
#include <dxgi1_2.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "desktop_session.h"
#include "compat/x11/x11_grabber.h"

namespace {

template <class T>
void SafeRelease(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// The first output of the first adapter, a device on that adapter, and the
// output's description.
struct FirstOutput {
    IDXGIFactory1* factory = nullptr;
    IDXGIAdapter1* adapter = nullptr;
    IDXGIOutput* output = nullptr;
    IDXGIOutput1* output1 = nullptr;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    DXGI_OUTPUT_DESC desc{};

    ::testing::AssertionResult Open() {
        if (FAILED(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory))) ||
            FAILED(factory->EnumAdapters1(0, &adapter)) || FAILED(adapter->EnumOutputs(0, &output)) ||
            FAILED(output->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&output1))) ||
            FAILED(output->GetDesc(&desc)))
            return ::testing::AssertionFailure() << "no output";
        D3D_FEATURE_LEVEL level;
        if (FAILED(D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                     nullptr, 0, D3D11_SDK_VERSION, &device, &level, &context)))
            return ::testing::AssertionFailure() << "no device";
        return ::testing::AssertionSuccess();
    }
    ~FirstOutput() {
        SafeRelease(context);
        SafeRelease(device);
        SafeRelease(output1);
        SafeRelease(output);
        SafeRelease(adapter);
        SafeRelease(factory);
    }
};

ID3D11Texture2D* CreateStaging(ID3D11Device* device, UINT width, UINT height) {
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* texture = nullptr;
    EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    return texture;
}

// The next frame's texture. The caller releases it, then the frame.
::testing::AssertionResult AcquireFrame(IDXGIOutputDuplication* duplication, UINT timeoutMs, ID3D11Texture2D** frame) {
    DXGI_OUTDUPL_FRAME_INFO info;
    IDXGIResource* resource = nullptr;
    HRESULT hr = duplication->AcquireNextFrame(timeoutMs, &info, &resource);
    if (hr != S_OK) return ::testing::AssertionFailure() << "AcquireNextFrame gave 0x" << std::hex << hr;
    hr = resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(frame));
    resource->Release();
    if (hr != S_OK) {
        duplication->ReleaseFrame();
        return ::testing::AssertionFailure() << "the frame is no texture: 0x" << std::hex << hr;
    }
    return ::testing::AssertionSuccess();
}

// Acquires the next frame and lets it go at once; its information in *info.
HRESULT AcquireAndLetGo(IDXGIOutputDuplication* duplication, UINT timeoutMs, DXGI_OUTDUPL_FRAME_INFO* info) {
    IDXGIResource* resource = nullptr;
    HRESULT hr = duplication->AcquireNextFrame(timeoutMs, info, &resource);
    if (hr == S_OK) {
        resource->Release();
        duplication->ReleaseFrame();
    }
    return hr;
}

// The whole next frame, copied into a new staging texture of its size; the
// frame is let go at once.
ID3D11Texture2D* GrabWholeFrame(const FirstOutput& first, IDXGIOutputDuplication* duplication, UINT width, UINT height,
                                UINT timeoutMs) {
    ID3D11Texture2D* frame = nullptr;
    EXPECT_TRUE(AcquireFrame(duplication, timeoutMs, &frame));
    if (frame == nullptr) return nullptr;
    ID3D11Texture2D* staging = CreateStaging(first.device, width, height);
    if (staging != nullptr) first.context->CopySubresourceRegion(staging, 0, 0, 0, 0, frame, 0, nullptr);
    frame->Release();
    duplication->ReleaseFrame();
    return staging;
}

// One pixel of a mapped B8G8R8A8 texture, as 0xRRGGBB.
uint32_t PixelAt(const D3D11_MAPPED_SUBRESOURCE& mapped, UINT x, UINT y) {
    const auto* p = static_cast<const uint8_t*>(mapped.pData) + size_t(y) * mapped.RowPitch + size_t(x) * 4;
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The painted screen: the output's place, the first frame at once, and its
// picture through a staging texture whose rows are 256-byte aligned.
TEST(Duplication, HandsTheWholeOutputAsTheFirstFrameThroughAnAlignedStagingTexture) {
    FirstOutput first;
    ASSERT_TRUE(first.Open());
    EXPECT_EQ(first.desc.DesktopCoordinates.left, 0);
    EXPECT_EQ(first.desc.DesktopCoordinates.top, 0);
    EXPECT_EQ(first.desc.DesktopCoordinates.right, 1365);
    EXPECT_EQ(first.desc.DesktopCoordinates.bottom, 767);
    EXPECT_TRUE(first.desc.AttachedToDesktop);
    IDXGIOutput* none = reinterpret_cast<IDXGIOutput*>(0x1);
    EXPECT_EQ(first.adapter->EnumOutputs(1, &none), DXGI_ERROR_NOT_FOUND);

    IDXGIOutputDuplication* duplication = nullptr;
    ASSERT_EQ(first.output1->DuplicateOutput(first.device, &duplication), S_OK);
    ID3D11Texture2D* frame = nullptr;
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(AcquireFrame(duplication, 5000, &frame));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2))
        << "the first frame waits for nothing";
    D3D11_TEXTURE2D_DESC frameDesc;
    frame->GetDesc(&frameDesc);
    EXPECT_EQ(frameDesc.Width, 1365u);
    EXPECT_EQ(frameDesc.Height, 767u);

    ID3D11Texture2D* staging = CreateStaging(first.device, 1364, 766);
    ASSERT_NE(staging, nullptr);
    D3D11_BOX box{0, 0, 0, 1364, 766, 1};
    first.context->CopySubresourceRegion(staging, 0, 0, 0, 0, frame, 0, &box);
    frame->Release();
    EXPECT_EQ(duplication->ReleaseFrame(), S_OK);
    EXPECT_EQ(duplication->ReleaseFrame(), DXGI_ERROR_INVALID_CALL) << "no frame is held";

    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(first.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    EXPECT_EQ(mapped.RowPitch, 5632u) << "1364 * 4 rounded up to 256";
    EXPECT_EQ(PixelAt(mapped, 10, 10), 0xff0000u) << "red top left";
    EXPECT_EQ(PixelAt(mapped, 1353, 10), 0x00ff00u) << "green top right";
    EXPECT_EQ(PixelAt(mapped, 10, 755), 0x0000ffu) << "blue bottom left";
    EXPECT_EQ(PixelAt(mapped, 1353, 755), 0xffff00u) << "yellow bottom right";
    first.context->Unmap(staging, 0);
    staging->Release();
    duplication->Release();
}

// A copy the runtime would drop copies nothing: a box beyond the source, or
// one that does not fit in the destination where it is placed.
TEST(Duplication, ACopyThatDoesNotFitCopiesNothing) {
    FirstOutput first;
    ASSERT_TRUE(first.Open());
    IDXGIOutputDuplication* duplication = nullptr;
    ASSERT_EQ(first.output1->DuplicateOutput(first.device, &duplication), S_OK);
    ID3D11Texture2D* frame = nullptr;
    ASSERT_TRUE(AcquireFrame(duplication, 5000, &frame));
    struct Case {
        const char* name;
        D3D11_BOX box;
        UINT dstX;
    } cases[] = {
        {"a box below the source", {0, 0, 0, 64, 768, 1}, 0},
        {"a box wider than the destination", {0, 0, 0, 65, 64, 1}, 0},
        {"a box that fits only where it is not placed", {0, 0, 0, 64, 64, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ID3D11Texture2D* staging = CreateStaging(first.device, 64, 64);
        ASSERT_NE(staging, nullptr);
        first.context->CopySubresourceRegion(staging, 0, c.dstX, 0, 0, frame, 0, &c.box);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(first.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        EXPECT_EQ(PixelAt(mapped, 10, 10), 0u) << "the painted red came through";
        first.context->Unmap(staging, 0);
        staging->Release();
    }
    frame->Release();
    duplication->ReleaseFrame();
    duplication->Release();
}

// A turned monitor's picture in its mode's orientation: turning it back
// clockwise by the same angle stands it upright.
TEST(Duplication, ATurnedMonitorDeliversThePictureInTheModesOrientation) {
    // RandR's RR_Rotate_0, _90, _180 and _270.
    const int kRotate0 = 1, kRotate90 = 2, kRotate180 = 4, kRotate270 = 8;
    // A 3 x 2 upright picture, each pixel marked with its place.
    const int w = 3, h = 2;
    std::vector<uint8_t> upright(size_t(w) * h * 4 + 8, 0);
    const int pitch = w * 4 + 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) upright[size_t(y) * pitch + size_t(x) * 4] = uint8_t(y * 10 + x);
    compat::x11::Image image;
    image.pixels = upright.data();
    image.width = w;
    image.height = h;
    image.pitch = pitch;
    struct Case {
        int rotation;  // RandR
        int width, height;
        uint8_t rows[3][3];  // the marks, row by row, of the delivered image
    } cases[] = {
        {kRotate90, 2, 3, {{2, 12, 0}, {1, 11, 0}, {0, 10, 0}}},
        {kRotate180, 3, 2, {{12, 11, 10}, {2, 1, 0}, {0, 0, 0}}},
        {kRotate270, 2, 3, {{10, 0, 0}, {11, 1, 0}, {12, 2, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rotation);
        std::vector<uint8_t> buffer;
        compat::x11::Image turned = compat::x11::TurnToMode(image, c.rotation, &buffer);
        ASSERT_EQ(turned.width, c.width);
        ASSERT_EQ(turned.height, c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(turned.pixels[size_t(y) * turned.pitch + size_t(x) * 4], c.rows[y][x]) << x << ", " << y;
    }
    std::vector<uint8_t> unused;
    EXPECT_EQ(compat::x11::TurnToMode(image, kRotate0, &unused).pixels, upright.data());
}

// A server without MIT-SHM (as across a network): plain XGetImage grabs.
TEST(Duplication, GrabsWithoutSharedMemory) {
    e2e::DisplayRestorer restorer;
    std::string error;
    auto still = e2e::XvfbSession::Start(640, 480, "", &error, {"-extension", "MIT-SHM"});
    ASSERT_TRUE(still) << error;
    e2e::FillRoot(0, 0, 640, 480, 0x3366cc);
    {
        FirstOutput first;
        ASSERT_TRUE(first.Open());
        IDXGIOutputDuplication* duplication = nullptr;
        ASSERT_EQ(first.output1->DuplicateOutput(first.device, &duplication), S_OK);
        ID3D11Texture2D* staging = GrabWholeFrame(first, duplication, 640, 480, 1000);
        ASSERT_NE(staging, nullptr);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(first.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        EXPECT_EQ(PixelAt(mapped, 639, 479), 0x3366ccu) << "the last pixel";
        first.context->Unmap(staging, 0);
        staging->Release();
        duplication->Release();
    }
}

// Copies of parts of a desktop image: into staging textures whose rows follow
// each other (the X server grabs straight into them) and into one whose rows
// are padded (through the grabber's own image), the same pixels in the same
// places, and nothing outside the part.
TEST(Duplication, CopiesPartsOfTheDesktopImageToTheirPlace) {
    e2e::DisplayRestorer restorer;
    std::string error;
    auto still = e2e::XvfbSession::Start(640, 480, "", &error);
    ASSERT_TRUE(still) << error;
    struct Fill {
        int x, y, width, height;
        uint32_t rgb;
    };
    const Fill fills[] = {{0, 0, 640, 480, 0x102030}, {100, 50, 200, 100, 0xff8000}, {400, 300, 100, 100, 0x00ff80}};
    for (const Fill& f : fills) e2e::FillRoot(f.x, f.y, f.width, f.height, f.rgb);
    auto screen = [&](int x, int y) {
        uint32_t rgb = 0;
        for (const Fill& f : fills)
            if (x >= f.x && x < f.x + f.width && y >= f.y && y < f.y + f.height) rgb = f.rgb;
        return rgb;
    };
    struct Case {
        const char* name;
        UINT width, height;  // of the staging texture
        D3D11_BOX box;
        UINT dstY;
    };
    const Case cases[] = {
        {"the whole image", 640, 480, {0, 0, 0, 640, 480, 1}, 0},
        {"a part, lower down", 512, 400, {64, 32, 0, 576, 392, 1}, 30},
        {"padded rows", 600, 400, {20, 40, 0, 620, 400, 1}, 17},
    };
    FirstOutput first;
    ASSERT_TRUE(first.Open());
    IDXGIOutputDuplication* duplication = nullptr;
    ASSERT_EQ(first.output1->DuplicateOutput(first.device, &duplication), S_OK);
    ID3D11Texture2D* frame = nullptr;
    ASSERT_TRUE(AcquireFrame(duplication, 1000, &frame));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ID3D11Texture2D* staging = CreateStaging(first.device, c.width, c.height);
        ASSERT_NE(staging, nullptr);
        first.context->CopySubresourceRegion(staging, 0, 0, c.dstY, 0, frame, 0, &c.box);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(first.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        int wrong = 0;
        for (UINT y = 0; y < c.height; ++y) {
            for (UINT x = 0; x < c.width; ++x) {
                uint32_t got = PixelAt(mapped, x, y);
                bool inside = y >= c.dstY && y - c.dstY < c.box.bottom - c.box.top;
                uint32_t want = inside ? screen(int(c.box.left + x), int(c.box.top + y - c.dstY)) : 0;
                if (got != want && wrong++ < 3) ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got;
            }
        }
        EXPECT_EQ(wrong, 0);
        first.context->Unmap(staging, 0);
        staging->Release();
    }
    frame->Release();
    duplication->ReleaseFrame();
    duplication->Release();
}

// A still screen times out; a new screen mode loses the duplication, and a
// new search sees the new layout.
TEST(Duplication, TimesOutOnAStillScreenAndLosesAccessWhenTheModeChanges) {
    e2e::DisplayRestorer restorer;
    std::string error;
    auto still = e2e::XvfbSession::Start(1024, 768, "", &error);
    ASSERT_TRUE(still) << error;
    {
        FirstOutput first;
        ASSERT_TRUE(first.Open());
        IDXGIOutputDuplication* duplication = nullptr;
        ASSERT_EQ(first.output1->DuplicateOutput(first.device, &duplication), S_OK);
        DXGI_OUTDUPL_FRAME_INFO info;
        IDXGIResource* resource = nullptr;
        ASSERT_EQ(AcquireAndLetGo(duplication, 1000, &info), S_OK);
        resource = reinterpret_cast<IDXGIResource*>(0x1);
        EXPECT_EQ(duplication->AcquireNextFrame(100, &info, &resource), DXGI_ERROR_WAIT_TIMEOUT);
        EXPECT_EQ(resource, reinterpret_cast<IDXGIResource*>(0x1)) << "untouched on failure";

        ASSERT_TRUE(e2e::ChangeMonitorSize(800, 600));
        HRESULT hr = S_OK;
        for (int i = 0; i < 50 && (hr == S_OK || hr == DXGI_ERROR_WAIT_TIMEOUT); ++i) {
            hr = AcquireAndLetGo(duplication, 100, &info);
        }
        EXPECT_EQ(hr, DXGI_ERROR_ACCESS_LOST);
        EXPECT_EQ(duplication->AcquireNextFrame(100, &info, &resource), DXGI_ERROR_ACCESS_LOST) << "for good";
        duplication->Release();
    }
    FirstOutput again;
    ASSERT_TRUE(again.Open());
    EXPECT_EQ(again.desc.DesktopCoordinates.right - again.desc.DesktopCoordinates.left, 800);
    EXPECT_EQ(again.desc.DesktopCoordinates.bottom - again.desc.DesktopCoordinates.top, 600);
    IDXGIOutputDuplication* duplication = nullptr;
    EXPECT_EQ(again.output1->DuplicateOutput(again.device, &duplication), S_OK);
    SafeRelease(duplication);
}

// The pointer moving over a still screen, or changing its shape, is a frame
// without a new image, as on Windows: no present time, no accumulated frame,
// the pointer's update time and place. A change of the image has a present
// time again.
TEST(Duplication, APointerMoveIsAFrameWithoutANewImage) {
    e2e::DisplayRestorer restorer;
    std::string error;
    auto still = e2e::XvfbSession::Start(1024, 768, "", &error);
    ASSERT_TRUE(still) << error;
    FirstOutput first;
    ASSERT_TRUE(first.Open());
    IDXGIOutputDuplication* duplication = nullptr;
    ASSERT_EQ(first.output1->DuplicateOutput(first.device, &duplication), S_OK);
    DXGI_OUTDUPL_FRAME_INFO info;
    ASSERT_EQ(AcquireAndLetGo(duplication, 1000, &info), S_OK);
    EXPECT_NE(info.LastPresentTime.QuadPart, 0);

    struct Step {
        const char* what;
        std::function<void()> act;
        bool newImage;
    } steps[] = {
        {"the pointer moves", [] { e2e::RunCommand("xdotool mousemove 300 200"); }, false},
        {"the screen changes", [] { e2e::FillRoot(0, 0, 64, 64, 0x00ff00); }, true},
        {"the pointer moves again", [] { e2e::RunCommand("xdotool mousemove 310 220"); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Nothing is pending before the step.
        while (AcquireAndLetGo(duplication, 100, &info) == S_OK) {}
        step.act();
        ASSERT_EQ(AcquireAndLetGo(duplication, 2000, &info), S_OK);
        EXPECT_EQ(info.LastPresentTime.QuadPart != 0, step.newImage);
        EXPECT_EQ(info.AccumulatedFrames, step.newImage ? 1u : 0u);
        EXPECT_NE(info.LastMouseUpdateTime.QuadPart, 0);
        if (!step.newImage) {
            EXPECT_TRUE(info.PointerPosition.Visible);
            EXPECT_GE(info.PointerPosition.Position.x, 300);
            EXPECT_GE(info.PointerPosition.Position.y, 200);
        }
    }
    duplication->Release();
}

// Two monitors side by side, the right one primary: outputs come primary
// first with their places, and a duplication waits for damage on its own
// monitor only.
TEST(Duplication, ListsMonitorsPrimaryFirstAndWaitsForChangesOnItsOwn) {
    e2e::DisplayRestorer restorer;
    std::string error;
    auto still = e2e::XvfbSession::Start(1024, 768, "", &error);
    ASSERT_TRUE(still) << error;
    ASSERT_TRUE(e2e::AddMonitor("LEFT", 0, 0, 512, 768, false));
    ASSERT_TRUE(e2e::AddMonitor("RIGHT", 512, 0, 512, 768, true));
    {
        FirstOutput first;
        ASSERT_TRUE(first.Open());
        EXPECT_EQ(first.desc.DesktopCoordinates.left, 512) << "the primary monitor first";
        EXPECT_EQ(first.desc.DesktopCoordinates.right, 1024);
        IDXGIOutput* left = nullptr;
        ASSERT_EQ(first.adapter->EnumOutputs(1, &left), S_OK);
        DXGI_OUTPUT_DESC leftDesc{};
        left->GetDesc(&leftDesc);
        EXPECT_EQ(leftDesc.DesktopCoordinates.left, 0);
        EXPECT_EQ(leftDesc.DesktopCoordinates.right, 512);
        EXPECT_EQ(leftDesc.DesktopCoordinates.bottom, 768);
        EXPECT_TRUE(leftDesc.AttachedToDesktop);

        IDXGIOutput1* left1 = nullptr;
        ASSERT_EQ(left->QueryInterface(IID_IDXGIOutput1, reinterpret_cast<void**>(&left1)), S_OK);
        IDXGIOutputDuplication* duplication = nullptr;
        ASSERT_EQ(left1->DuplicateOutput(first.device, &duplication), S_OK);
        DXGI_OUTDUPL_FRAME_INFO info;
        IDXGIResource* resource = nullptr;
        ASSERT_EQ(AcquireAndLetGo(duplication, 1000, &info), S_OK);

        e2e::FillRoot(600, 100, 50, 50, 0x00ff00);
        EXPECT_EQ(duplication->AcquireNextFrame(300, &info, &resource), DXGI_ERROR_WAIT_TIMEOUT)
            << "a change on the other monitor";
        e2e::FillRoot(100, 100, 50, 50, 0xff00ff);
        ID3D11Texture2D* staging = GrabWholeFrame(first, duplication, 512, 768, 2000);
        ASSERT_NE(staging, nullptr);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(first.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        EXPECT_EQ(PixelAt(mapped, 120, 120), 0xff00ffu) << "the change, in place";
        first.context->Unmap(staging, 0);
        staging->Release();
        duplication->Release();
        left1->Release();
        left->Release();
    }
}

// A monitor keeps its DeviceName and HMONITOR when another one becomes
// primary and the list's order changes, as on Windows: a rebuilt recording
// finds the monitor it recorded by them.
TEST(Duplication, AMonitorKeepsItsNameWhenThePrimaryChanges) {
    e2e::DisplayRestorer restorer;
    std::string error;
    auto still = e2e::XvfbSession::Start(1024, 768, "", &error);
    ASSERT_TRUE(still) << error;
    ASSERT_TRUE(e2e::AddMonitor("LEFT", 0, 0, 512, 768, true));
    ASSERT_TRUE(e2e::AddMonitor("RIGHT", 512, 0, 512, 768, false));
    // Each monitor's left edge and name, primary first.
    auto names = [] {
        std::vector<std::pair<LONG, std::wstring>> listed;
        FirstOutput first;
        EXPECT_TRUE(first.Open());
        for (UINT index = 0; first.adapter != nullptr; ++index) {
            IDXGIOutput* output = nullptr;
            if (first.adapter->EnumOutputs(index, &output) != S_OK) break;
            DXGI_OUTPUT_DESC desc{};
            output->GetDesc(&desc);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(desc.Monitor),
                      std::wcstoul(desc.DeviceName + std::wcslen(L"\\\\.\\DISPLAY"), nullptr, 10));
            // The screen's own whole-screen monitor aside.
            if (desc.DesktopCoordinates.right - desc.DesktopCoordinates.left == 512)
                listed.emplace_back(desc.DesktopCoordinates.left, desc.DeviceName);
            output->Release();
        }
        return listed;
    };
    auto before = names();
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].first, 0) << "LEFT is primary";
    EXPECT_NE(before[0].second, before[1].second);
    ASSERT_TRUE(e2e::RemoveMonitor("LEFT"));
    ASSERT_TRUE(e2e::RemoveMonitor("RIGHT"));
    ASSERT_TRUE(e2e::AddMonitor("RIGHT", 512, 0, 512, 768, true));
    ASSERT_TRUE(e2e::AddMonitor("LEFT", 0, 0, 512, 768, false));
    auto after = names();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].first, 512) << "RIGHT is primary now";
    EXPECT_EQ(after[0].second, before[1].second) << "RIGHT keeps its name";
    EXPECT_EQ(after[1].second, before[0].second) << "LEFT keeps its name";
}

}  // namespace
