// The row copy of the capture loop: a mapped staging texture into a sample buffer.
#pragma once

#include <windows.h>

// Copies height rows of width * 4 bytes from src, whose rows lie rowPitch bytes
// apart, to dst with no gap between rows, the bottom row first: row r of dst is
// row height - 1 - r of src.
void CopyRowsBottomUp(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch);
