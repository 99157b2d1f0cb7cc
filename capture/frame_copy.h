// The row copy of the capture loop: a mapped staging texture into a sample
// buffer, turned upright when the monitor is rotated, and halved for a
// desktop larger than H.264 players take.
#pragma once

#include <windows.h>
#include <dxgi.h>

// Copies height rows of width * 4 bytes from src, whose rows lie rowPitch bytes
// apart, to dst with no gap between rows, the bottom row first: row r of dst is
// row height - 1 - r of src.
void CopyRowsBottomUp(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch);

// Copies a width x height picture to dst as CopyRowsBottomUp does, from src
// holding it the way a duplication with this rotation delivers it: turned by
// 90 or 270 degrees, src has height columns and width rows, and the rotation
// says how far it must be turned clockwise to stand upright. Identity and
// unspecified copy the rows unchanged. Halved, src holds the picture at twice
// its size each way, and each pixel of dst is the mean of a 2 x 2 block of
// it, each channel rounded to nearest: turned and shrunk in one pass.
void CopyPictureBottomUp(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch,
                         DXGI_MODE_ROTATION rotation, bool halved);

// The rectangle of a delivered image that shows the top-left width x height
// pixels of the upright picture of uprightWidth x uprightHeight pixels.
RECT DeliveredRect(DXGI_MODE_ROTATION rotation, UINT uprightWidth, UINT uprightHeight, UINT width, UINT height);

// True when the rotation turns the picture on its side.
bool TurnsSideways(DXGI_MODE_ROTATION rotation);
