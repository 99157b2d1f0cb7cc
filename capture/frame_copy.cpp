#include "capture/frame_copy.h"

#include <string.h>

void CopyRowsBottomUp(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch)
{
    UINT rowBytes = width * 4;
    for (UINT r = 0; r < height; ++r)
    {
        memcpy(dst + r * rowBytes, src + (height - 1 - r) * rowPitch, rowBytes);
    }
}
