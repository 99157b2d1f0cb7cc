#include "compat/wayland/wayland_graphics.h"

#include "dxgi_private.h"

namespace compat {
namespace {

class WaylandGraphics final : public d3d11::CpuGraphics {
protected:
    HRESULT NewFactory(IDXGIFactory1** factory) override { return wayland::Factory::Create(factory); }
    // One adapter, the compositor's.
    std::shared_ptr<d3d11::DeviceCore> NewCore(IDXGIAdapter* adapter) override {
        if (adapter != nullptr && dynamic_cast<wayland::Adapter*>(adapter) == nullptr) return nullptr;
        return std::make_shared<d3d11::DeviceCore>();
    }
};

}  // namespace

bool WaylandScreenCastOffered() { return wayland::ScreenCastOffered(); }

void InstallWaylandGraphics() {
    static WaylandGraphics backend;
    SetGraphicsBackend(&backend);
}

}  // namespace compat
