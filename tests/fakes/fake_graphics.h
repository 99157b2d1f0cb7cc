// Scripted DXGI 1.2 and Direct3D 11 for the unit tests: adapters and outputs
// with their descriptions, device creation, desktop duplication with frames
// delivered or timed out call by call, textures in memory with a chosen row
// pitch, and the immediate context's copy and map. Every call is logged in a
// CallLog, whose scripts decide results by call number:
//   "CreateDXGIFactory1", "EnumAdapters1", "D3D11CreateDevice", "EnumOutputs",
//   "QueryInterface(IDXGIOutput1)", "DuplicateOutput", "AcquireNextFrame",
//   "ReleaseFrame", "QueryInterface(ID3D11Texture2D)", "CreateTexture2D",
//   "Map", and the loads of d3d11.dll and dxgi.dll (fake_modules.h). A
//   function of a module that is not loaded fails the test.
// A call that must not happen (copying out of bounds, mapping a texture of
// another device, acquiring while a frame is held ...) fails the test.
#pragma once

#include "compat/seam_media.h"

#include <memory>
#include <string>
#include <vector>

#include "fakes/call_log.h"

namespace fakes {

struct OutputSetup {
    RECT desktop = {0, 0, 1920, 1080};
    BOOL attached = TRUE;
    bool output1 = true;             // answers IID_IDXGIOutput1
    HRESULT duplicateResult = S_OK;  // DuplicateOutput, unless the log scripts the call
    // How the monitor is turned: desktop holds the upright size, and the
    // duplication delivers the image in the mode's own orientation.
    DXGI_MODE_ROTATION rotation = DXGI_MODE_ROTATION_IDENTITY;
    // The mode's upright size in physical pixels, when desktop is virtualised
    // (scaled) for a process aware of the system DPI only; 0 x 0: the
    // desktop's size.
    UINT modeWidth = 0;
    UINT modeHeight = 0;
    // The monitor's DeviceName and HMONITOR, which stay with it wherever it
    // is enumerated; 0: "\\.\DISPLAYn" and n, counting the outputs of all
    // adapters from 1.
    UINT display = 0;
};

struct AdapterSetup {
    HRESULT deviceResult = S_OK;  // D3D11CreateDevice on this adapter
    std::vector<OutputSetup> outputs;
};

struct DeviceRequest {
    D3D_DRIVER_TYPE driverType;
    HMODULE software;
    UINT flags;
    bool featureLevelsNull;
    UINT featureLevelCount;
    UINT sdkVersion;
    bool featureLevelOutNull;
};

struct TextureRequest {
    D3D11_TEXTURE2D_DESC desc;
    bool initialData;
};

struct CopyRequest {
    std::string destination;
    std::string source;
    UINT dstX, dstY, dstZ;
    UINT dstSubresource, srcSubresource;
    D3D11_BOX box;
};

struct MapRequest {
    std::string texture;
    UINT subresource;
    D3D11_MAP type;
    UINT flags;
};

class FakeGraphics : public compat::GraphicsBackend {
public:
    // Installs itself as the graphics backend; the destructor puts the
    // previous one back.
    explicit FakeGraphics(CallLog& log);
    ~FakeGraphics() override;
    FakeGraphics(const FakeGraphics&) = delete;
    FakeGraphics& operator=(const FakeGraphics&) = delete;

    HRESULT CreateFactory(REFIID riid, void** factory) override;
    HRESULT CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                         const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                         ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                         ID3D11DeviceContext** immediateContext) override;
    DWORD LoadModule(const char* module, DWORD flags) override;
    DWORD FindProcedure(const char* module, const char* procedure) override;
    void FreeModule(const char* module) override;
    // Loads of d3d11.dll and dxgi.dll not yet freed.
    int LoadedModules() const;

    // The system as the next factory sees it; a factory keeps what it saw.
    std::vector<AdapterSetup> adapters;
    // Bytes added to each row of a staging texture's mapping, as GPUs align rows.
    UINT extraRowPitch = 0;
    // Acquisitions (numbered from 1 over all duplications) that bring a
    // pointer update alone: LastPresentTime 0, the desktop image unchanged.
    std::vector<int> pointerOnlyCalls;
    // Frames show CheckeredPixel instead of FramePixel.
    bool checkered = false;

    // The picture of the n-th frame delivered (from 1): blue is the frame
    // number, green the row, red the column, alpha 0xFF.
    static UINT32 FramePixel(int frame, UINT x, UINT y);
    // The same with the colour of every other pixel inverted, as on a
    // checkerboard: each 2 x 2 block holds colours far apart.
    static UINT32 CheckeredPixel(int frame, UINT x, UINT y);
    // Desktop frames delivered so far.
    int FramesDelivered() const;

    std::vector<DeviceRequest> DeviceRequests() const;
    std::vector<TextureRequest> TextureRequests() const;
    std::vector<CopyRequest> CopyRequests() const;
    std::vector<MapRequest> MapRequests() const;

    // Shared by the fake objects.
    struct State;

private:
    std::shared_ptr<State> state_;
    compat::GraphicsBackend* previous_ = nullptr;
};

}  // namespace fakes
