// 2D textures of 32-bit BGRA pixels in CPU memory, or the desktop image of
// an acquired frame.
#include <new>

#include <cstdlib>
#include <cstring>

#include "cpu_objects.h"

namespace compat {
namespace d3d11 {
namespace {

constexpr UINT kMaxTextureSide = 16384;

bool IsBgra(DXGI_FORMAT format) { return format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8X8_UNORM; }

// A texture description that Direct3D accepts for a CPU-side 2D texture.
bool ValidDesc(const D3D11_TEXTURE2D_DESC& desc, const D3D11_SUBRESOURCE_DATA* initialData) {
    if (desc.Width == 0 || desc.Height == 0 || desc.Width > kMaxTextureSide || desc.Height > kMaxTextureSide ||
        desc.MipLevels != 1 || desc.ArraySize != 1 || desc.SampleDesc.Count != 1 || desc.SampleDesc.Quality != 0 ||
        !IsBgra(desc.Format))
        return false;
    if (desc.Usage == D3D11_USAGE_STAGING && (desc.BindFlags != 0 || desc.CPUAccessFlags == 0)) return false;
    if (desc.Usage == D3D11_USAGE_DEFAULT && desc.CPUAccessFlags != 0) return false;
    if (desc.Usage == D3D11_USAGE_IMMUTABLE && initialData == nullptr) return false;
    if (initialData != nullptr && (initialData->pSysMem == nullptr || initialData->SysMemPitch < desc.Width * 4))
        return false;
    return true;
}

// Plain memory of our own.
class HeapMemory final : public TextureMemory {
public:
    static std::shared_ptr<TextureMemory> Create(size_t size) {
        auto* data = static_cast<uint8_t*>(std::calloc(size, 1));
        if (data == nullptr) return nullptr;
        std::shared_ptr<TextureMemory> memory(new (std::nothrow) HeapMemory(data));
        if (!memory) std::free(data);
        return memory;
    }
    ~HeapMemory() override { std::free(data_); }
    uint8_t* Data() const override { return data_; }

private:
    explicit HeapMemory(uint8_t* data) : data_(data) {}
    uint8_t* data_;
};

}  // namespace

bool DesktopImage::ReadInto(const TextureMemory&, size_t, const D3D11_BOX&) { return false; }

std::shared_ptr<TextureMemory> DeviceCore::StagingMemory(size_t) { return nullptr; }

// Texture -------------------------------------------------------------------

Texture::Texture(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc,
                 std::shared_ptr<TextureMemory> memory, UINT pitch)
    : device_(std::move(device)), memory_(std::move(memory)), desc_(desc), pitch_(pitch) {}

Texture::Texture(std::shared_ptr<DeviceCore> device, std::shared_ptr<DesktopImage> image)
    : device_(std::move(device)), image_(std::move(image)) {
    desc_.Width = image_->Width();
    desc_.Height = image_->Height();
    desc_.MipLevels = 1;
    desc_.ArraySize = 1;
    desc_.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc_.SampleDesc.Count = 1;
    desc_.Usage = D3D11_USAGE_DEFAULT;
    desc_.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
}

HRESULT Texture::Create(std::shared_ptr<DeviceCore> device, const D3D11_TEXTURE2D_DESC& desc,
                        const D3D11_SUBRESOURCE_DATA* initialData, Texture** texture) {
    if (!ValidDesc(desc, initialData)) return E_INVALIDARG;
    UINT rowBytes = desc.Width * 4;
    UINT pitch = (rowBytes + kRowPitchAlignment - 1) / kRowPitchAlignment * kRowPitchAlignment;
    size_t size = size_t(desc.Height) * pitch;
    std::shared_ptr<TextureMemory> memory;
    if (desc.Usage == D3D11_USAGE_STAGING) memory = device->StagingMemory(size);
    if (!memory) memory = HeapMemory::Create(size);
    if (!memory) return E_OUTOFMEMORY;
    if (initialData != nullptr) {
        const auto* from = static_cast<const uint8_t*>(initialData->pSysMem);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memcpy(memory->Data() + size_t(y) * pitch, from + size_t(y) * initialData->SysMemPitch, rowBytes);
    }
    *texture = new (std::nothrow) Texture(std::move(device), desc, std::move(memory), pitch);
    return *texture != nullptr ? S_OK : E_OUTOFMEMORY;
}

void Texture::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    if (desc != nullptr) *desc = desc_;
}

}  // namespace d3d11
}  // namespace compat
