// The Wayland side of the CPU Direct3D 11 device: a desktop image reads the
// held PipeWire buffer.
#include "dxgi_private.h"

namespace compat {
namespace wayland {

bool HeldFrame::Read(const Reader& read) {
    std::shared_ptr<PipeWireStream> stream = stream_.lock();
    if (!stream || !held_) return false;
    return stream->ReadHeld([&](const Frame& frame) { read(frame.pixels, UINT(frame.pitch)); });
}

}  // namespace wayland
}  // namespace compat
