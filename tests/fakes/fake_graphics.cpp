#include "fakes/fake_graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <utility>

#include "compat/com_object.h"
#include "fakes/fake_modules.h"
#include "fakes/logged_object.h"

namespace fakes {

struct FakeGraphics::State {
    explicit State(CallLog& callLog) : log(callLog), modules(&callLog) {}
    CallLog& log;
    FakeModules modules;  // d3d11.dll, dxgi.dll
    std::mutex mutex;
    FakeGraphics* owner = nullptr;
    int frames = 0;
    int devices = 0;
    int textures = 0;
    std::vector<DeviceRequest> deviceRequests;
    std::vector<TextureRequest> textureRequests;
    std::vector<CopyRequest> copyRequests;
    std::vector<MapRequest> mapRequests;
};

namespace {

using State = FakeGraphics::State;

// Pixels of a texture, shared by the interfaces that show it.
struct TextureData {
    std::string name;
    D3D11_TEXTURE2D_DESC desc;
    UINT rowPitch;
    std::vector<BYTE> pixels;
    int device;
    bool mapped = false;
};

template <class Base>
using Logged = LoggedObject<Base, State>;

class FakeTexture final
    : public Logged<
          compat::ComObject<ID3D11Texture2D, &IID_ID3D11DeviceChild, &IID_ID3D11Resource, &IID_ID3D11Texture2D>> {
public:
    FakeTexture(std::shared_ptr<State> state, std::shared_ptr<TextureData> data)
        : LoggedObject(std::move(state), data->name), data_(std::move(data)) {}
    ~FakeTexture() override {
        if (data_.use_count() == 1 && data_->mapped) ADD_FAILURE() << name_ << " released while mapped";
    }
    void STDMETHODCALLTYPE GetDesc(D3D11_TEXTURE2D_DESC* desc) override { *desc = data_->desc; }
    const std::shared_ptr<TextureData>& Data() const { return data_; }

private:
    std::shared_ptr<TextureData> data_;
};

class FakeContext final
    : public Logged<compat::ComObject<ID3D11DeviceContext, &IID_ID3D11DeviceChild, &IID_ID3D11DeviceContext>> {
public:
    FakeContext(std::shared_ptr<State> state, int device)
        : LoggedObject(std::move(state), "context" + std::to_string(device)), device_(device) {}

    HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                                  D3D11_MAPPED_SUBRESOURCE* mapped) override {
        FakeTexture* texture = dynamic_cast<FakeTexture*>(resource);
        if (texture == nullptr) {
            ADD_FAILURE() << "Map on something that is not a fake texture";
            return E_INVALIDARG;
        }
        TextureData& data = *texture->Data();
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->mapRequests.push_back({data.name, subresource, type, flags});
        }
        HRESULT hr = state_->log.Call("Map", "Map " + data.name);
        if (data.device != device_) ADD_FAILURE() << "Map of " << data.name << " on another device's context";
        if (data.mapped) ADD_FAILURE() << data.name << " mapped twice";
        if (data.desc.Usage != D3D11_USAGE_STAGING || !(data.desc.CPUAccessFlags & D3D11_CPU_ACCESS_READ))
            ADD_FAILURE() << data.name << " is not CPU-readable";
        if (FAILED(hr)) return hr;
        data.mapped = true;
        mapped->pData = data.pixels.data();
        mapped->RowPitch = data.rowPitch;
        mapped->DepthPitch = data.rowPitch * data.desc.Height;
        return S_OK;
    }

    void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT) override {
        FakeTexture* texture = dynamic_cast<FakeTexture*>(resource);
        if (texture == nullptr) {
            ADD_FAILURE() << "Unmap of something that is not a fake texture";
            return;
        }
        state_->log.Note("Unmap " + texture->Data()->name);
        if (!texture->Data()->mapped) ADD_FAILURE() << texture->Data()->name << " unmapped but not mapped";
        texture->Data()->mapped = false;
    }

    void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* destination, UINT dstSubresource, UINT dstX, UINT dstY,
                                                 UINT dstZ, ID3D11Resource* source, UINT srcSubresource,
                                                 const D3D11_BOX* box) override {
        FakeTexture* dst = dynamic_cast<FakeTexture*>(destination);
        FakeTexture* src = dynamic_cast<FakeTexture*>(source);
        if (dst == nullptr || src == nullptr || box == nullptr) {
            ADD_FAILURE() << "CopySubresourceRegion without two fake textures and a box";
            return;
        }
        TextureData& to = *dst->Data();
        TextureData& from = *src->Data();
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->copyRequests.push_back(
                {to.name, from.name, dstX, dstY, dstZ, dstSubresource, srcSubresource, *box});
        }
        state_->log.Note("CopySubresourceRegion " + to.name + " " + from.name);
        if (to.device != device_ || from.device != device_) ADD_FAILURE() << "copy between textures of another device";
        if (to.mapped) ADD_FAILURE() << "copy into mapped " << to.name;
        if (box->right > from.desc.Width || box->bottom > from.desc.Height || box->left > box->right ||
            box->top > box->bottom) {
            ADD_FAILURE() << "copy box outside the source " << from.name;
            return;
        }
        UINT width = box->right - box->left;
        UINT height = box->bottom - box->top;
        if (dstX + width > to.desc.Width || dstY + height > to.desc.Height) {
            ADD_FAILURE() << "copy box outside the destination " << to.name;
            return;
        }
        for (UINT row = 0; row < height; ++row) {
            std::memcpy(&to.pixels[(dstY + row) * to.rowPitch + dstX * 4],
                        &from.pixels[(box->top + row) * from.rowPitch + box->left * 4], width * 4);
        }
    }

private:
    int device_;
};

class FakeDevice final : public Logged<compat::ComObject<ID3D11Device, &IID_ID3D11Device>> {
public:
    FakeDevice(std::shared_ptr<State> state, int id, UINT adapter)
        : LoggedObject(std::move(state), "device" + std::to_string(id)), id_(id), adapter_(adapter) {}

    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc,
                                              const D3D11_SUBRESOURCE_DATA* initialData,
                                              ID3D11Texture2D** texture) override {
        int number;
        UINT extraPitch;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            state_->textureRequests.push_back({*desc, initialData != nullptr});
            number = ++state_->textures;
            extraPitch = state_->owner ? state_->owner->extraRowPitch : 0;
        }
        std::string name = "texture" + std::to_string(number);
        HRESULT hr = state_->log.Call("CreateTexture2D", "CreateTexture2D " + name_ + " " + name);
        if (FAILED(hr)) return hr;
        auto data = std::make_shared<TextureData>();
        data->name = name;
        data->desc = *desc;
        data->rowPitch = desc->Width * 4 + (desc->Usage == D3D11_USAGE_STAGING ? extraPitch : 0);
        data->device = id_;
        // Without initial data the content is undefined; a marker shows where
        // the code relied on it.
        data->pixels.assign(static_cast<size_t>(data->rowPitch) * desc->Height, 0xCD);
        if (initialData != nullptr) {
            const BYTE* source = static_cast<const BYTE*>(initialData->pSysMem);
            for (UINT row = 0; row < desc->Height; ++row) {
                std::memcpy(&data->pixels[row * data->rowPitch], source + row * initialData->SysMemPitch,
                            desc->Width * 4);
            }
        }
        *texture = new FakeTexture(state_, data);
        return S_OK;
    }

    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext** context) override {
        *context = new FakeContext(state_, id_);
    }

    int Id() const { return id_; }
    UINT Adapter() const { return adapter_; }

private:
    int id_;
    UINT adapter_;
};

class FakeResource final
    : public Logged<compat::ComObject<IDXGIResource, &IID_IDXGIObject, &IID_IDXGIDeviceSubObject, &IID_IDXGIResource>> {
public:
    FakeResource(std::shared_ptr<State> state, std::shared_ptr<TextureData> frame)
        : LoggedObject(std::move(state), "resource" + frame->name.substr(5)), frame_(std::move(frame)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualGUID(riid, IID_ID3D11Texture2D)) {
            HRESULT hr =
                state_->log.Call("QueryInterface(ID3D11Texture2D)", "QueryInterface " + name_ + " ID3D11Texture2D");
            if (FAILED(hr)) {
                *object = nullptr;
                return hr;
            }
            *object = static_cast<ID3D11Texture2D*>(new FakeTexture(state_, frame_));
            return S_OK;
        }
        return LoggedObject::QueryInterface(riid, object);
    }

private:
    std::shared_ptr<TextureData> frame_;
};

class FakeDuplication final
    : public Logged<compat::ComObject<IDXGIOutputDuplication, &IID_IDXGIObject, &IID_IDXGIOutputDuplication>> {
public:
    // The desktop of uprightWidth x uprightHeight is delivered the way a
    // monitor with this rotation shows it: in the mode's own orientation.
    FakeDuplication(std::shared_ptr<State> state, std::string name, int device, UINT uprightWidth, UINT uprightHeight,
                    DXGI_MODE_ROTATION rotation)
        : LoggedObject(std::move(state), std::move(name)),
          device_(device),
          uprightWidth_(uprightWidth),
          uprightHeight_(uprightHeight),
          rotation_(rotation) {
        bool sideways = rotation == DXGI_MODE_ROTATION_ROTATE90 || rotation == DXGI_MODE_ROTATION_ROTATE270;
        width_ = sideways ? uprightHeight : uprightWidth;
        height_ = sideways ? uprightWidth : uprightHeight;
    }

    void STDMETHODCALLTYPE GetDesc(DXGI_OUTDUPL_DESC* desc) override {
        std::memset(desc, 0, sizeof(*desc));
        desc->ModeDesc.Width = width_;
        desc->ModeDesc.Height = height_;
        desc->ModeDesc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        desc->Rotation = rotation_;
    }

    HRESULT STDMETHODCALLTYPE AcquireNextFrame(UINT timeout, DXGI_OUTDUPL_FRAME_INFO* info,
                                               IDXGIResource** resource) override {
        if (frameHeld_) ADD_FAILURE() << "AcquireNextFrame on " << name_ << " while a frame is held";
        if (info == nullptr || resource == nullptr) ADD_FAILURE() << "AcquireNextFrame without out-parameters";
        HRESULT hr = state_->log.Call("AcquireNextFrame", "AcquireNextFrame " + name_ + " " + std::to_string(timeout));
        if (hr == DXGI_ERROR_WAIT_TIMEOUT) state_->log.WaitOut(timeout);
        if (FAILED(hr)) return hr;
        // A pointer update alone brings no new desktop image.
        int call = state_->log.Count("AcquireNextFrame");
        bool pointerOnly = false;
        bool checkered = false;
        int frame;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            if (state_->owner != nullptr) {
                const std::vector<int>& pointerCalls = state_->owner->pointerOnlyCalls;
                pointerOnly = std::find(pointerCalls.begin(), pointerCalls.end(), call) != pointerCalls.end();
                checkered = state_->owner->checkered;
            }
            frame = pointerOnly ? state_->frames : ++state_->frames;
        }
        auto pixelAt = checkered ? FakeGraphics::CheckeredPixel : FakeGraphics::FramePixel;
        auto data = std::make_shared<TextureData>();
        data->name = "frame" + std::to_string(frame);
        std::memset(&data->desc, 0, sizeof(data->desc));
        data->desc.Width = width_;
        data->desc.Height = height_;
        data->desc.MipLevels = 1;
        data->desc.ArraySize = 1;
        data->desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        data->desc.SampleDesc.Count = 1;
        data->desc.Usage = D3D11_USAGE_DEFAULT;
        data->rowPitch = width_ * 4;
        data->device = device_;
        data->pixels.resize(static_cast<size_t>(data->rowPitch) * height_);
        for (UINT y = 0; y < height_; ++y) {
            for (UINT x = 0; x < width_; ++x) {
                UINT32 pixel = pixelAt(frame, UprightX(x, y), UprightY(x, y));
                std::memcpy(&data->pixels[y * data->rowPitch + x * 4], &pixel, 4);
            }
        }
        std::memset(info, 0, sizeof(*info));
        info->AccumulatedFrames = pointerOnly ? 0 : 1;
        info->LastPresentTime.QuadPart = pointerOnly ? 0 : 1000000 + frame;
        info->LastMouseUpdateTime.QuadPart = 1000000 + call;
        *resource = new FakeResource(state_, data);
        frameHeld_ = true;
        return S_OK;
    }

    // A scripted failure (the duplication lost meanwhile) still lets go of
    // the frame.
    HRESULT STDMETHODCALLTYPE ReleaseFrame() override {
        HRESULT hr = state_->log.Call("ReleaseFrame", "ReleaseFrame " + name_);
        if (!frameHeld_) {
            ADD_FAILURE() << "ReleaseFrame on " << name_ << " without a frame";
            return DXGI_ERROR_INVALID_CALL;
        }
        frameHeld_ = false;
        return hr;
    }

private:
    // Where the delivered pixel (x, y) lies in the upright picture: turned
    // by 90 degrees clockwise, the delivered image stands upright.
    UINT UprightX(UINT x, UINT y) const {
        switch (rotation_) {
            case DXGI_MODE_ROTATION_ROTATE90: return uprightWidth_ - 1 - y;
            case DXGI_MODE_ROTATION_ROTATE180: return uprightWidth_ - 1 - x;
            case DXGI_MODE_ROTATION_ROTATE270: return y;
            default: return x;
        }
    }
    UINT UprightY(UINT x, UINT y) const {
        switch (rotation_) {
            case DXGI_MODE_ROTATION_ROTATE90: return x;
            case DXGI_MODE_ROTATION_ROTATE180: return uprightHeight_ - 1 - y;
            case DXGI_MODE_ROTATION_ROTATE270: return uprightHeight_ - 1 - x;
            default: return y;
        }
    }

    int device_;
    UINT uprightWidth_;
    UINT uprightHeight_;
    DXGI_MODE_ROTATION rotation_;
    UINT width_;
    UINT height_;
    bool frameHeld_ = false;
};

class FakeOutput final : public Logged<compat::ComObject<IDXGIOutput1, &IID_IDXGIObject, &IID_IDXGIOutput>> {
public:
    FakeOutput(std::shared_ptr<State> state, UINT adapter, UINT index, OutputSetup setup)
        : LoggedObject(std::move(state), "output" + std::to_string(adapter) + "." + std::to_string(index)),
          adapter_(adapter),
          index_(index),
          setup_(setup) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualGUID(riid, IID_IDXGIOutput1)) {
            HRESULT hr = state_->log.Call("QueryInterface(IDXGIOutput1)", "QueryInterface " + name_ + " IDXGIOutput1",
                                          setup_.output1 ? S_OK : E_NOINTERFACE);
            if (FAILED(hr)) {
                *object = nullptr;
                return hr;
            }
            AddRef();
            *object = static_cast<IDXGIOutput1*>(this);
            return S_OK;
        }
        return LoggedObject::QueryInterface(riid, object);
    }

    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_OUTPUT_DESC* desc) override {
        state_->log.Note("GetDesc " + name_);
        std::memset(desc, 0, sizeof(*desc));
        desc->DesktopCoordinates = setup_.desktop;
        desc->AttachedToDesktop = setup_.attached;
        desc->Rotation = setup_.rotation;
        std::swprintf(desc->DeviceName, 32, L"\\\\.\\DISPLAY%u", setup_.display);
        desc->Monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(setup_.display));
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication) override {
        FakeDevice* fakeDevice = dynamic_cast<FakeDevice*>(device);
        std::string deviceName = fakeDevice ? fakeDevice->Name() : "(not a fake device)";
        HRESULT hr =
            state_->log.Call("DuplicateOutput", "DuplicateOutput " + name_ + " " + deviceName, setup_.duplicateResult);
        if (fakeDevice == nullptr || fakeDevice->Adapter() != adapter_) {
            ADD_FAILURE() << "DuplicateOutput on " << name_ << " with a device of another adapter";
            return E_INVALIDARG;
        }
        if (FAILED(hr)) return hr;
        UINT width =
            setup_.modeWidth != 0 ? setup_.modeWidth : static_cast<UINT>(setup_.desktop.right - setup_.desktop.left);
        UINT height =
            setup_.modeHeight != 0 ? setup_.modeHeight : static_cast<UINT>(setup_.desktop.bottom - setup_.desktop.top);
        *duplication =
            new FakeDuplication(state_, "duplication" + std::to_string(adapter_) + "." + std::to_string(index_),
                                fakeDevice->Id(), width, height, setup_.rotation);
        return S_OK;
    }

private:
    UINT adapter_;
    UINT index_;
    OutputSetup setup_;
};

class FakeAdapter final
    : public Logged<compat::ComObject<IDXGIAdapter1, &IID_IDXGIObject, &IID_IDXGIAdapter, &IID_IDXGIAdapter1>> {
public:
    FakeAdapter(std::shared_ptr<State> state, UINT index, AdapterSetup setup)
        : LoggedObject(std::move(state), "adapter" + std::to_string(index)), index_(index), setup_(std::move(setup)) {}

    HRESULT STDMETHODCALLTYPE EnumOutputs(UINT output, IDXGIOutput** result) override {
        bool exists = output < setup_.outputs.size();
        HRESULT hr = state_->log.Call("EnumOutputs", "EnumOutputs " + name_ + " " + std::to_string(output),
                                      exists ? S_OK : DXGI_ERROR_NOT_FOUND);
        if (FAILED(hr)) return hr;
        if (!exists) return DXGI_ERROR_NOT_FOUND;
        *result = new FakeOutput(state_, index_, output, setup_.outputs[output]);
        return S_OK;
    }

    UINT Index() const { return index_; }
    const AdapterSetup& Setup() const { return setup_; }

private:
    UINT index_;
    AdapterSetup setup_;
};

class FakeFactory final
    : public Logged<compat::ComObject<IDXGIFactory1, &IID_IDXGIObject, &IID_IDXGIFactory, &IID_IDXGIFactory1>> {
public:
    FakeFactory(std::shared_ptr<State> state, std::vector<AdapterSetup> adapters)
        : LoggedObject(std::move(state), "factory"), adapters_(std::move(adapters)) {
        UINT display = 0;
        for (AdapterSetup& adapter : adapters_) {
            for (OutputSetup& output : adapter.outputs) {
                ++display;
                if (output.display == 0) output.display = display;
            }
        }
    }

    HRESULT STDMETHODCALLTYPE EnumAdapters1(UINT adapter, IDXGIAdapter1** result) override {
        bool exists = adapter < adapters_.size();
        HRESULT hr = state_->log.Call("EnumAdapters1", "EnumAdapters1 " + std::to_string(adapter),
                                      exists ? S_OK : DXGI_ERROR_NOT_FOUND);
        if (FAILED(hr)) return hr;
        if (!exists) return DXGI_ERROR_NOT_FOUND;
        *result = new FakeAdapter(state_, adapter, adapters_[adapter]);
        return S_OK;
    }

private:
    std::vector<AdapterSetup> adapters_;
};

}  // namespace

FakeGraphics::FakeGraphics(CallLog& log) : state_(std::make_shared<State>(log)) {
    state_->owner = this;
    previous_ = compat::SetGraphicsBackend(this);
}

FakeGraphics::~FakeGraphics() {
    compat::SetGraphicsBackend(previous_);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->owner = nullptr;
}

HRESULT FakeGraphics::CreateFactory(REFIID riid, void** factory) {
    state_->modules.ExpectLoaded("dxgi.dll", "CreateDXGIFactory1");
    HRESULT hr = state_->log.Call("CreateDXGIFactory1", "CreateDXGIFactory1");
    if (!IsEqualGUID(riid, IID_IDXGIFactory1)) ADD_FAILURE() << "CreateDXGIFactory1 for another interface";
    if (FAILED(hr)) return hr;
    *factory = static_cast<IDXGIFactory1*>(new FakeFactory(state_, adapters));
    return S_OK;
}

HRESULT FakeGraphics::CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                   const D3D_FEATURE_LEVEL* featureLevels, UINT featureLevelCount, UINT sdkVersion,
                                   ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                   ID3D11DeviceContext** immediateContext) {
    state_->modules.ExpectLoaded("d3d11.dll", "D3D11CreateDevice");
    FakeAdapter* fakeAdapter = dynamic_cast<FakeAdapter*>(adapter);
    if (fakeAdapter == nullptr) {
        ADD_FAILURE() << "D3D11CreateDevice without a fake adapter";
        return E_INVALIDARG;
    }
    int id;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->deviceRequests.push_back({driverType, software, flags, featureLevels == nullptr, featureLevelCount,
                                          sdkVersion, featureLevel == nullptr});
    }
    HRESULT hr = state_->log.Call("D3D11CreateDevice", "D3D11CreateDevice " + fakeAdapter->Name(),
                                  fakeAdapter->Setup().deviceResult);
    if (FAILED(hr)) return hr;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        id = state_->devices++;
    }
    if (featureLevel != nullptr) *featureLevel = D3D_FEATURE_LEVEL_11_0;
    *device = new FakeDevice(state_, id, fakeAdapter->Index());
    *immediateContext = new FakeContext(state_, id);
    return S_OK;
}

DWORD FakeGraphics::LoadModule(const char* module, DWORD flags) { return state_->modules.Load(module, flags); }

DWORD FakeGraphics::FindProcedure(const char* module, const char* procedure) {
    return state_->modules.Find(module, procedure);
}

void FakeGraphics::FreeModule(const char* module) { state_->modules.Free(module); }

int FakeGraphics::LoadedModules() const { return state_->modules.Loaded(); }

UINT32 FakeGraphics::FramePixel(int frame, UINT x, UINT y) {
    return 0xFF000000u | ((x & 0xFFu) << 16) | ((y & 0xFFu) << 8) | (static_cast<UINT32>(frame) & 0xFFu);
}

UINT32 FakeGraphics::CheckeredPixel(int frame, UINT x, UINT y) {
    return FramePixel(frame, x, y) ^ (((x ^ y) & 1) ? 0x00FFFFFFu : 0u);
}

int FakeGraphics::FramesDelivered() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->frames;
}

std::vector<DeviceRequest> FakeGraphics::DeviceRequests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->deviceRequests;
}

std::vector<TextureRequest> FakeGraphics::TextureRequests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->textureRequests;
}

std::vector<CopyRequest> FakeGraphics::CopyRequests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->copyRequests;
}

std::vector<MapRequest> FakeGraphics::MapRequests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->mapRequests;
}

}  // namespace fakes
