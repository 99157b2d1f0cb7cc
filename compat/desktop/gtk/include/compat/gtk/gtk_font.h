// The one font of a window's controls, from the LOGFONTW of WM_SETFONT.
#pragma once

#include <windows.h>

#include <string>

namespace compat::gtk {

// A CSS rule body ("font-family: ...; font-size: ...px; ...") for the font
// that the LOGFONTW asks for: its face if installed, else the system's sans;
// a positive height is the cell height (ascent + descent) in pixels, a
// negative one the character height, as the Windows font mapper reads them.
std::string FontCss(const LOGFONTW& font);

}  // namespace compat::gtk
