// The Wayland graphics backend: DXGI desktop duplication and Direct3D 11
// devices through the desktop portal's ScreenCast and PipeWire.
#pragma once

namespace compat {

// True when this is a Wayland session whose desktop portal casts monitors.
bool WaylandScreenCastOffered();

// Installs the backend behind CreateDXGIFactory1 and D3D11CreateDevice.
void InstallWaylandGraphics();

}  // namespace compat
