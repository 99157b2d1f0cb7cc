// The X11 graphics backend: DXGI desktop duplication and Direct3D 11 devices
// on the X display named by $DISPLAY.
#pragma once

namespace compat {

// Installs the backend behind CreateDXGIFactory1 and D3D11CreateDevice.
void InstallX11Graphics();

}  // namespace compat
