// The DXGI factory and its adapters: one adapter per X screen.
#include <new>

#include <X11/Xlib.h>

#include "dxgi_private.h"

namespace compat {
namespace x11 {

HRESULT Factory::Create(IDXGIFactory1** factory) {
    DisplayPtr display = OpenDisplay();
    // No X server to talk to: the desktop is not available to this process.
    if (!display) return DXGI_ERROR_NOT_CURRENTLY_AVAILABLE;
    auto* created = new (std::nothrow) Factory();
    if (created == nullptr) return E_OUTOFMEMORY;
    for (int screen = 0; screen < ScreenCount(display.get()); ++screen)
        created->screens_.push_back(ListMonitors(display.get(), screen));
    *factory = created;
    return S_OK;
}

HRESULT Factory::EnumAdapters1(UINT index, IDXGIAdapter1** adapter) {
    if (adapter == nullptr) return DXGI_ERROR_INVALID_CALL;
    if (index >= screens_.size()) return DXGI_ERROR_NOT_FOUND;
    auto* created = new (std::nothrow) Adapter(static_cast<int>(index), screens_[index]);
    if (created == nullptr) return E_OUTOFMEMORY;
    *adapter = created;
    return S_OK;
}

HRESULT Adapter::EnumOutputs(UINT index, IDXGIOutput** output) {
    if (output == nullptr) return DXGI_ERROR_INVALID_CALL;
    if (index >= monitors_.size()) return DXGI_ERROR_NOT_FOUND;
    auto* created = new (std::nothrow) Output(screen_, index, monitors_[index]);
    if (created == nullptr) return E_OUTOFMEMORY;
    *output = created;
    return S_OK;
}

}  // namespace x11
}  // namespace compat
