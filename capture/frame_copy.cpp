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

// Upside down: upright row y is source row height - 1 - y read backwards, so
// buffer row r is source row r reversed.
static void CopyTurnedOver(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch)
{
    for (UINT r = 0; r < height; ++r)
    {
        const BYTE* from = src + r * rowPitch;
        BYTE* to = dst + r * width * 4;
        for (UINT x = 0; x < width; ++x)
        {
            memcpy(to + x * 4, from + (width - 1 - x) * 4, 4);
        }
    }
}

// On its side: the source has height columns and width rows. Turned by 90
// degrees, upright pixel (x, y) is source pixel (y, width - 1 - x); by 270,
// (height - 1 - y, x). The copy walks tiles small enough for the cache, so
// that the column reads do not fetch a new cache line for every pixel.
static void CopyTurnedSideways(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch, bool by90)
{
    const UINT kTile = 32;
    const UINT rowBytes = width * 4;
    for (UINT y0 = 0; y0 < height; y0 += kTile)
    {
        UINT y1 = y0 + kTile < height ? y0 + kTile : height;
        for (UINT x0 = 0; x0 < width; x0 += kTile)
        {
            UINT x1 = x0 + kTile < width ? x0 + kTile : width;
            for (UINT y = y0; y < y1; ++y)
            {
                // Each buffer row is written in order; the tile's source rows
                // stay in the cache while it is read across them.
                BYTE* to = dst + (height - 1 - y) * rowBytes;
                UINT column = by90 ? y : height - 1 - y;
                for (UINT x = x0; x < x1; ++x)
                {
                    const BYTE* from = by90 ? src + (width - 1 - x) * rowPitch : src + x * rowPitch;
                    memcpy(to + x * 4, from + column * 4, 4);
                }
            }
        }
    }
}

void CopyPictureBottomUp(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch,
                         DXGI_MODE_ROTATION rotation)
{
    switch (rotation)
    {
    case DXGI_MODE_ROTATION_ROTATE90:
        CopyTurnedSideways(dst, src, width, height, rowPitch, true);
        break;
    case DXGI_MODE_ROTATION_ROTATE180:
        CopyTurnedOver(dst, src, width, height, rowPitch);
        break;
    case DXGI_MODE_ROTATION_ROTATE270:
        CopyTurnedSideways(dst, src, width, height, rowPitch, false);
        break;
    default:
        CopyRowsBottomUp(dst, src, width, height, rowPitch);
        break;
    }
}

static RECT MakeRect(UINT left, UINT top, UINT right, UINT bottom)
{
    RECT rect;
    rect.left = static_cast<LONG>(left);
    rect.top = static_cast<LONG>(top);
    rect.right = static_cast<LONG>(right);
    rect.bottom = static_cast<LONG>(bottom);
    return rect;
}

RECT DeliveredRect(DXGI_MODE_ROTATION rotation, UINT uprightWidth, UINT uprightHeight, UINT width, UINT height)
{
    switch (rotation)
    {
    case DXGI_MODE_ROTATION_ROTATE90:
        // Upright (x, y) lies at (y, uprightWidth - 1 - x).
        return MakeRect(0, uprightWidth - width, height, uprightWidth);
    case DXGI_MODE_ROTATION_ROTATE180:
        return MakeRect(uprightWidth - width, uprightHeight - height, uprightWidth, uprightHeight);
    case DXGI_MODE_ROTATION_ROTATE270:
        // Upright (x, y) lies at (uprightHeight - 1 - y, x).
        return MakeRect(uprightHeight - height, 0, uprightHeight, width);
    default:
        return MakeRect(0, 0, width, height);
    }
}

bool TurnsSideways(DXGI_MODE_ROTATION rotation)
{
    return rotation == DXGI_MODE_ROTATION_ROTATE90 || rotation == DXGI_MODE_ROTATION_ROTATE270;
}
