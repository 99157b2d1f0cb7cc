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

// How a picture pixel is read from the delivered image, whose pixels (and
// rows) it stands for kSide at a time: the pixel itself, or the mean of the
// 2 x 2 block whose top-left pixel lies at `at`. A block of the upright
// picture is a block of the delivered image too, whichever way it is turned,
// so the copies below walk both in picture pixels.
struct WholePixel
{
    static const UINT kSide = 1;
    static UINT32 Read(const BYTE* at, UINT /*rowPitch*/)
    {
        UINT32 pixel;
        memcpy(&pixel, at, 4);
        return pixel;
    }
};

struct BlockMean
{
    static const UINT kSide = 2;
    // Each channel's mean, rounded to nearest: blue and red, then green and
    // alpha, are summed in lanes of 16 bits, which four bytes and the
    // rounding cannot overflow; the two pixels of a row are read at once,
    // and their halves added last.
    static UINT32 Read(const BYTE* at, UINT rowPitch)
    {
        const UINT64 kLanes = 0x00FF00FF00FF00FFull;
        UINT64 top;
        UINT64 bottom;
        memcpy(&top, at, 8);
        memcpy(&bottom, at + rowPitch, 8);
        UINT64 blueRed = (top & kLanes) + (bottom & kLanes);
        UINT64 greenAlpha = ((top >> 8) & kLanes) + ((bottom >> 8) & kLanes);
        UINT32 blueRedSum = static_cast<UINT32>(blueRed) + static_cast<UINT32>(blueRed >> 32) + 0x00020002u;
        UINT32 greenAlphaSum = static_cast<UINT32>(greenAlpha) + static_cast<UINT32>(greenAlpha >> 32) + 0x00020002u;
        return ((blueRedSum >> 2) & 0x00FF00FFu) | (((greenAlphaSum >> 2) & 0x00FF00FFu) << 8);
    }
};

// Upright already, read in pixels of the sampler: buffer row r is picture row
// height - 1 - r, read from the top of the texture down as above.
template <class Sampler>
static void CopyUpright(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch)
{
    const UINT side = Sampler::kSide;
    for (UINT y = 0; y < height; ++y)
    {
        const BYTE* from = src + y * side * rowPitch;
        BYTE* to = dst + (height - 1 - y) * width * 4;
        for (UINT x = 0; x < width; ++x)
        {
            UINT32 pixel = Sampler::Read(from + x * side * 4, rowPitch);
            memcpy(to + x * 4, &pixel, 4);
        }
    }
}

// Upside down: upright row y is source row height - 1 - y read backwards, so
// buffer row r is source row r reversed.
template <class Sampler>
static void CopyTurnedOver(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch)
{
    const UINT side = Sampler::kSide;
    for (UINT r = 0; r < height; ++r)
    {
        const BYTE* from = src + r * side * rowPitch;
        BYTE* to = dst + r * width * 4;
        for (UINT x = 0; x < width; ++x)
        {
            UINT32 pixel = Sampler::Read(from + (width - 1 - x) * side * 4, rowPitch);
            memcpy(to + x * 4, &pixel, 4);
        }
    }
}

// On its side: the source has height columns and width rows. Turned by 90
// degrees, upright pixel (x, y) is source pixel (y, width - 1 - x); by 270,
// (height - 1 - y, x). The copy walks tiles small enough for the cache, so
// that the column reads do not fetch a new cache line for every pixel.
template <class Sampler>
static void CopyTurnedSideways(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch, bool by90)
{
    // 32 rows of the texture to a tile, whole or halved.
    const UINT side = Sampler::kSide;
    const UINT kTile = 32 / side;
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
                    UINT row = by90 ? width - 1 - x : x;
                    UINT32 pixel = Sampler::Read(src + row * side * rowPitch + column * side * 4, rowPitch);
                    memcpy(to + x * 4, &pixel, 4);
                }
            }
        }
    }
}

template <class Sampler>
static void CopyTurned(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch, DXGI_MODE_ROTATION rotation)
{
    switch (rotation)
    {
    case DXGI_MODE_ROTATION_ROTATE90:
        CopyTurnedSideways<Sampler>(dst, src, width, height, rowPitch, true);
        break;
    case DXGI_MODE_ROTATION_ROTATE180:
        CopyTurnedOver<Sampler>(dst, src, width, height, rowPitch);
        break;
    case DXGI_MODE_ROTATION_ROTATE270:
        CopyTurnedSideways<Sampler>(dst, src, width, height, rowPitch, false);
        break;
    default:
        CopyUpright<Sampler>(dst, src, width, height, rowPitch);
        break;
    }
}

void CopyPictureBottomUp(BYTE* dst, const BYTE* src, UINT width, UINT height, UINT rowPitch,
                         DXGI_MODE_ROTATION rotation, bool halved)
{
    if (halved)
    {
        CopyTurned<BlockMean>(dst, src, width, height, rowPitch, rotation);
    }
    else if (TurnsSideways(rotation) || rotation == DXGI_MODE_ROTATION_ROTATE180)
    {
        CopyTurned<WholePixel>(dst, src, width, height, rowPitch, rotation);
    }
    else
    {
        CopyRowsBottomUp(dst, src, width, height, rowPitch);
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
