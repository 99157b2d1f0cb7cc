// The X11 side of the CPU Direct3D 11 device: staging textures in shared
// memory, and a desktop image grabbed from the X server when first read.
#include <new>

#include "dxgi_private.h"

namespace compat {
namespace x11 {
namespace {

// Texture memory in a shared block, into which the X server grabs straight away.
class SharedMemory final : public d3d11::TextureMemory {
public:
    explicit SharedMemory(std::shared_ptr<SharedBlock> block) : block_(std::move(block)) {}
    uint8_t* Data() const override { return block_->Data(); }
    const std::shared_ptr<SharedBlock>& Block() const { return block_; }

private:
    std::shared_ptr<SharedBlock> block_;
};

}  // namespace

std::shared_ptr<d3d11::TextureMemory> ScreenCore::StagingMemory(size_t size) {
    std::shared_ptr<SharedBlock> block = SharedBlock::Create(size);
    if (!block) return nullptr;
    return std::shared_ptr<d3d11::TextureMemory>(new (std::nothrow) SharedMemory(std::move(block)));
}

bool GrabbedImage::Read(const Reader& read) {
    // Grabbed once; a failed grab is tried again at the next read.
    if (!grabbed_) {
        if (grabber_->Grab(&image_) != kOk) return false;
        grabbed_ = true;
    }
    read(image_.pixels, static_cast<UINT>(image_.pitch));
    return true;
}

bool GrabbedImage::ReadInto(const d3d11::TextureMemory& dst, size_t offset, const D3D11_BOX& box) {
    const auto* shared = dynamic_cast<const SharedMemory*>(&dst);
    if (shared == nullptr) return false;
    return grabber_->GrabInto(shared->Block(), offset, int(box.left), int(box.top), int(box.right - box.left),
                              int(box.bottom - box.top));
}

}  // namespace x11
}  // namespace compat
