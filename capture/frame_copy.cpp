#include "capture/frame_copy.h"

#include <string.h>

void CopyRowsBottomUp(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch)
{
    // Reads the texture from its top row down, the direction in which its
    // memory ascends and the hardware prefetcher follows; each row lands
    // from the end of the buffer backwards. Reading the bottom row first
    // instead costs about a third of the throughput on large frames.
    UINT rowBytes = width * 4;
    for (UINT t = 0; t < height; ++t)
    {
        memcpy(dst + (height - 1 - t) * rowBytes, src + t * rowPitch, rowBytes);
    }
}
