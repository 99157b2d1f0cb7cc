#include "compat/x11/x11_graphics.h"

#include "dxgi_private.h"

namespace compat {
namespace {

class X11Graphics final : public d3d11::CpuGraphics {
protected:
    HRESULT NewFactory(IDXGIFactory1** factory) override { return x11::Factory::Create(factory); }
    // A device belongs to its adapter's screen; the default adapter is the first screen.
    std::shared_ptr<d3d11::DeviceCore> NewCore(IDXGIAdapter* adapter) override {
        auto* ours = dynamic_cast<x11::Adapter*>(adapter);
        if (adapter != nullptr && ours == nullptr) return nullptr;
        return std::make_shared<x11::ScreenCore>(ours ? ours->Screen() : 0);
    }
};

}  // namespace

void InstallX11Graphics() {
    static X11Graphics backend;
    SetGraphicsBackend(&backend);
}

}  // namespace compat
