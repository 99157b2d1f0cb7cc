// The copy of a staged picture into a sample buffer, for each way a monitor
// can be turned, at sizes that cut the copy's tiles unevenly, whole and
// halved.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/frame_copy.h"

namespace {

struct CopyCase {
    DXGI_MODE_ROTATION rotation;
    UINT width;  // the upright picture
    UINT height;
    UINT pitchPadding;
};

// The delivered pixel that upright pixel (x, y) comes from.
void DeliveredAt(DXGI_MODE_ROTATION rotation, UINT width, UINT height, UINT x, UINT y, UINT* dx, UINT* dy) {
    switch (rotation) {
        case DXGI_MODE_ROTATION_ROTATE90:
            *dx = y;
            *dy = width - 1 - x;
            break;
        case DXGI_MODE_ROTATION_ROTATE180:
            *dx = width - 1 - x;
            *dy = height - 1 - y;
            break;
        case DXGI_MODE_ROTATION_ROTATE270:
            *dx = height - 1 - y;
            *dy = x;
            break;
        default:
            *dx = x;
            *dy = y;
            break;
    }
}

TEST(FrameCopy, EachRotationGivesTheUprightPictureBottomRowFirst) {
    const CopyCase cases[] = {
        {DXGI_MODE_ROTATION_IDENTITY, 70, 45, 8},  {DXGI_MODE_ROTATION_UNSPECIFIED, 70, 45, 0},
        {DXGI_MODE_ROTATION_ROTATE90, 70, 45, 8},  {DXGI_MODE_ROTATION_ROTATE180, 70, 45, 12},
        {DXGI_MODE_ROTATION_ROTATE270, 70, 45, 4}, {DXGI_MODE_ROTATION_ROTATE90, 2, 64, 0},
        {DXGI_MODE_ROTATION_ROTATE270, 96, 2, 0},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << ", " << c.width << " x " << c.height);
        bool sideways = TurnsSideways(c.rotation);
        UINT srcWidth = sideways ? c.height : c.width;
        UINT srcHeight = sideways ? c.width : c.height;
        UINT pitch = srcWidth * 4 + c.pitchPadding;
        std::vector<BYTE> src(static_cast<size_t>(pitch) * srcHeight, 0xEE);
        for (UINT y = 0; y < srcHeight; ++y) {
            for (UINT x = 0; x < srcWidth; ++x) {
                UINT32 mark = (y << 16) | x;
                std::memcpy(&src[y * pitch + x * 4], &mark, 4);
            }
        }
        std::vector<BYTE> dst(static_cast<size_t>(c.width) * c.height * 4, 0);
        CopyPictureBottomUp(dst.data(), src.data(), c.width, c.height, pitch, c.rotation, false);
        for (UINT r = 0; r < c.height; ++r) {
            for (UINT x = 0; x < c.width; ++x) {
                UINT dx = 0, dy = 0;
                DeliveredAt(c.rotation, c.width, c.height, x, c.height - 1 - r, &dx, &dy);
                UINT32 got = 0;
                std::memcpy(&got, &dst[(r * c.width + x) * 4], 4);
                ASSERT_EQ(got, (dy << 16) | dx) << "buffer row " << r << ", column " << x;
            }
        }
    }
}

// Halved: each pixel is the mean of the 2 x 2 block of the upright picture
// at twice its place, channel by channel, rounded to nearest; turned and
// shrunk in one pass, for every rotation, at sizes that cut the tiles
// unevenly. The bytes are spread over their whole range.
TEST(FrameCopy, AHalvedPictureAveragesEachBlockOfTheUprightPicture) {
    const CopyCase cases[] = {
        {DXGI_MODE_ROTATION_IDENTITY, 35, 23, 8},  {DXGI_MODE_ROTATION_UNSPECIFIED, 35, 23, 0},
        {DXGI_MODE_ROTATION_ROTATE90, 35, 23, 4},  {DXGI_MODE_ROTATION_ROTATE180, 35, 23, 12},
        {DXGI_MODE_ROTATION_ROTATE270, 35, 23, 0}, {DXGI_MODE_ROTATION_ROTATE90, 1, 33, 0},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << ", " << c.width << " x " << c.height);
        // The delivered image of the whole, twice the picture each way.
        UINT fullWidth = 2 * c.width, fullHeight = 2 * c.height;
        bool sideways = TurnsSideways(c.rotation);
        UINT srcWidth = sideways ? fullHeight : fullWidth;
        UINT srcHeight = sideways ? fullWidth : fullHeight;
        UINT pitch = srcWidth * 4 + c.pitchPadding;
        std::vector<BYTE> src(static_cast<size_t>(pitch) * srcHeight);
        for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>((i * 2654435761u) >> 13);
        std::vector<BYTE> dst(static_cast<size_t>(c.width) * c.height * 4, 0);
        CopyPictureBottomUp(dst.data(), src.data(), c.width, c.height, pitch, c.rotation, true);
        for (UINT r = 0; r < c.height; ++r) {
            UINT y = c.height - 1 - r;
            for (UINT x = 0; x < c.width; ++x) {
                for (UINT channel = 0; channel < 4; ++channel) {
                    unsigned sum = 2;
                    for (UINT dy = 0; dy < 2; ++dy) {
                        for (UINT dx = 0; dx < 2; ++dx) {
                            UINT sx = 0, sy = 0;
                            DeliveredAt(c.rotation, fullWidth, fullHeight, 2 * x + dx, 2 * y + dy, &sx, &sy);
                            sum += src[sy * pitch + sx * 4 + channel];
                        }
                    }
                    ASSERT_EQ(dst[(r * c.width + x) * 4 + channel], sum / 4)
                        << "buffer row " << r << ", column " << x << ", byte " << channel;
                }
            }
        }
    }
}

TEST(FrameCopy, TheDeliveredRectShowsTheTopLeftOfTheUprightPicture) {
    struct RectCase {
        DXGI_MODE_ROTATION rotation;
        RECT expected;  // of the top-left 8 x 6 of a 9 x 7 upright picture
    } cases[] = {
        {DXGI_MODE_ROTATION_IDENTITY, {0, 0, 8, 6}},
        {DXGI_MODE_ROTATION_ROTATE90, {0, 1, 6, 9}},
        {DXGI_MODE_ROTATION_ROTATE180, {1, 1, 9, 7}},
        {DXGI_MODE_ROTATION_ROTATE270, {1, 0, 7, 8}},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.rotation);
        RECT rect = DeliveredRect(c.rotation, 9, 7, 8, 6);
        EXPECT_EQ(rect.left, c.expected.left);
        EXPECT_EQ(rect.top, c.expected.top);
        EXPECT_EQ(rect.right, c.expected.right);
        EXPECT_EQ(rect.bottom, c.expected.bottom);
    }
}

}  // namespace
