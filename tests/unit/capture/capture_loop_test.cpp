// The capture loop: time stamps and pictures of the samples, the wait for a
// first frame, repeats, pauses, failed maps and buffers, the pitch of the
// mapping, a lost duplication, a removed device and a changed output, frames
// that move the pointer alone, the 1/30 s grid through stalls, a sleeping
// machine and a slow writer, and the end of a recording on a write failure.
#include <gtest/gtest.h>

#include <windows.h>
#include <mferror.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture_harness.h"
#include "compat/com_object.h"
#include "compat/seam.h"
#include "compat/text.h"
#include "fakes/fake_power.h"

#include <processthreadsapi.h>

namespace {

const LONGLONG kStep = 333333;

class CaptureLoop : public CaptureHarness {
protected:
    void SetUp() override {
        CaptureHarness::SetUp();
        OneOutput(kWidth, kHeight);
    }

    // The sample bytes of frame n: rows bottom first, width * 4 bytes each;
    // pixels beyond visibleWidth x visibleHeight are black.
    static std::vector<BYTE> Picture(int frame, UINT width, UINT height, UINT visibleWidth, UINT visibleHeight) {
        std::vector<BYTE> bytes(static_cast<size_t>(width) * height * 4, 0);
        for (UINT r = 0; r < height; ++r) {
            UINT y = height - 1 - r;
            for (UINT x = 0; x < width; ++x) {
                if (x >= visibleWidth || y >= visibleHeight) continue;
                UINT32 pixel = fakes::FakeGraphics::FramePixel(frame, x, y);
                std::memcpy(&bytes[(r * width + x) * 4], &pixel, 4);
            }
        }
        return bytes;
    }
    static std::vector<BYTE> Picture(int frame) { return Picture(frame, kWidth, kHeight, kWidth, kHeight); }

    // Every sample is stamped n * 333333 in order, lasts 333333, and holds
    // one buffer of the frame's size.
    void ExpectGaplessSamples() {
        std::vector<fakes::WrittenSample> samples = media.Samples();
        for (size_t n = 0; n < samples.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(samples[n].time, static_cast<LONGLONG>(n) * kStep);
            EXPECT_EQ(samples[n].duration, kStep);
            EXPECT_EQ(samples[n].bufferCount, 1u);
            EXPECT_EQ(samples[n].bytes.size(), static_cast<size_t>(kWidth) * kHeight * 4);
        }
    }

    // The samples follow each other without gaps from 0, each lasting whole
    // slots of 333333; returns the file's length in slots.
    static LONGLONG ExpectContiguousSamples(const std::vector<fakes::WrittenSample>& samples) {
        LONGLONG end = 0;
        for (size_t n = 0; n < samples.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(samples[n].time, end);
            EXPECT_GT(samples[n].duration, 0);
            EXPECT_EQ(samples[n].duration % kStep, 0);
            end = samples[n].time + samples[n].duration;
        }
        return end / kStep;
    }

    // Every acquisition times out, except the listed calls, which deliver.
    void IdleDesktopExcept(std::initializer_list<int> deliveringCalls) {
        log.Script("AcquireNextFrame", 0, DXGI_ERROR_WAIT_TIMEOUT);
        for (int call : deliveringCalls) log.Script("AcquireNextFrame", call, S_OK);
    }

    static constexpr UINT kWidth = 8;
    static constexpr UINT kHeight = 6;
};

TEST_F(CaptureLoop, SamplesStartAtTheFirstFrameAndRunWithoutGaps) {
    IdleDesktopExcept({3, 4, 6});
    StopAtCall("AcquireNextFrame", 8);
    RunWorker();
    std::vector<fakes::WrittenSample> samples = media.Samples();
    ASSERT_EQ(samples.size(), 6u);  // iterations 3 to 8
    ExpectGaplessSamples();
    const int frames[] = {1, 2, 2, 3, 3, 3};  // a time-out writes the staged picture again
    for (size_t n = 0; n < samples.size(); ++n) EXPECT_EQ(samples[n].bytes, Picture(frames[n])) << n;
    // One ReleaseFrame for each frame acquired, none after a time-out.
    EXPECT_EQ(log.Matching({"ReleaseFrame"}).size(), 3u);
}

TEST_F(CaptureLoop, AnUnchangingDesktopCostsOneTimeOutAndNoSleep) {
    IdleDesktopExcept({1});
    StopAtCall("AcquireNextFrame", 5);
    RunWorker();
    EXPECT_EQ(media.Samples().size(), 5u);
    // After the first, instant, acquisition the iteration sleeps to the end of
    // its slot; the 33 ms time-outs then fill the slots, which last 33 1/3 ms,
    // so at most a millisecond is slept now and then to stay on the grid.
    EXPECT_GE(clock.SleptMilliseconds(), 33u);
    EXPECT_LE(clock.SleptMilliseconds(), 34u);
}

TEST_F(CaptureLoop, AQuickIterationSleepsToTheEndOfItsSlot) {
    log.SetCost("AcquireNextFrame", 5);
    StopAtCall("AcquireNextFrame", 1);
    RunWorker();
    EXPECT_EQ(clock.SleepCalls(), 1);
    EXPECT_EQ(clock.SleptMilliseconds(), 28u);
}

TEST_F(CaptureLoop, TheGridSurvivesATickCountWrap) {
    clock.SetTickCount(0xFFFFFFF0u);
    log.SetCost("AcquireNextFrame", 5);
    StopAtCall("AcquireNextFrame", 3);
    RunWorker();
    EXPECT_EQ(media.Samples().size(), 3u);
    EXPECT_EQ(clock.SleepCalls(), 3);
    // Slots end at 33, 66 and 100 ms: 28 + 28 + 29.
    EXPECT_EQ(clock.SleptMilliseconds(), 85u);
}

// A failed Map means that the device can no longer be read (a driver reset):
// the source is rebuilt, and the picture before covers the time meanwhile.
// That picture went to the writer once the new frame came, before the read:
// it is written again for the failed iteration.
TEST_F(CaptureLoop, AFailedMapRebuildsTheSourceAndKeepsTheTimeLine) {
    log.Script("Map", 3, DXGI_ERROR_DEVICE_REMOVED);
    StopAtCall("AcquireNextFrame", 5);
    RunWorker();
    std::vector<std::string> failed = fakes::After(log.Entries(), "Map texture1", 3);
    EXPECT_EQ(fakes::First(failed, 7),
              (std::vector<std::string>{"Release texture1", "Release duplication0.0", "Release context0",
                                        "Release device0", "MFCreateSample", "Release buffer2", "CreateDXGIFactory1"}));
    std::vector<fakes::WrittenSample> samples = media.Samples();
    ASSERT_EQ(samples.size(), 5u);
    EXPECT_EQ(ExpectContiguousSamples(samples), 5);
    EXPECT_EQ(samples[1].bytes, Picture(2));
    EXPECT_EQ(samples[1].duration, kStep);
    EXPECT_EQ(samples[2].bytes, Picture(2));
    EXPECT_EQ(samples[2].duration, kStep);
    EXPECT_EQ(samples[3].bytes, Picture(4));
    EXPECT_EQ(log.Matching({"Unmap"}).size(), 4u);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(CaptureLoop, AWideRowPitchIsPackedBottomRowFirst) {
    graphics.extraRowPitch = 64;
    StopAtCall("AcquireNextFrame", 2);
    RunWorker();
    std::vector<fakes::WrittenSample> samples = media.Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].bytes, Picture(1));
    EXPECT_EQ(samples[1].bytes, Picture(2));
    std::vector<std::string> lengths = log.Matching({"SetCurrentLength"});
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths[0], "SetCurrentLength buffer1 192");
    std::vector<fakes::MapRequest> maps = graphics.MapRequests();
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps[0].subresource, 0u);
    EXPECT_EQ(maps[0].type, D3D11_MAP_READ);
    EXPECT_EQ(maps[0].flags, 0u);
}

TEST_F(CaptureLoop, CopiesTheWholeCaptureAreaAtTheOrigin) {
    OneOutput(9, 7);  // odd sides: the last column and row are not recorded
    StopAtCall("AcquireNextFrame", 1);
    RunWorker();
    std::vector<fakes::CopyRequest> copies = graphics.CopyRequests();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].destination, "texture1");
    EXPECT_EQ(copies[0].source, "frame1");
    EXPECT_EQ(copies[0].dstX + copies[0].dstY + copies[0].dstZ, 0u);
    EXPECT_EQ(copies[0].dstSubresource + copies[0].srcSubresource, 0u);
    const D3D11_BOX& box = copies[0].box;
    EXPECT_EQ(box.left, 0u);
    EXPECT_EQ(box.top, 0u);
    EXPECT_EQ(box.front, 0u);
    EXPECT_EQ(box.right, 8u);
    EXPECT_EQ(box.bottom, 6u);
    EXPECT_EQ(box.back, 1u);
    ASSERT_EQ(media.Samples().size(), 1u);
    EXPECT_EQ(media.Samples()[0].bytes, Picture(1));
}

struct RotationCase {
    DXGI_MODE_ROTATION rotation;
    LONG width;  // the upright desktop
    LONG height;
};

// A turned monitor delivers its image in the mode's own orientation; the
// recording shows the upright picture, every pixel in its place (each pixel
// of a fake frame is marked with its upright column and row).
TEST_F(CaptureLoop, ATurnedMonitorIsRecordedUpright) {
    const RotationCase cases[] = {
        {DXGI_MODE_ROTATION_UNSPECIFIED, 8, 6}, {DXGI_MODE_ROTATION_IDENTITY, 8, 6},
        {DXGI_MODE_ROTATION_ROTATE90, 8, 6},    {DXGI_MODE_ROTATION_ROTATE180, 8, 6},
        {DXGI_MODE_ROTATION_ROTATE270, 8, 6},   {DXGI_MODE_ROTATION_ROTATE90, 9, 7},
        {DXGI_MODE_ROTATION_ROTATE180, 9, 7},   {DXGI_MODE_ROTATION_ROTATE270, 9, 7},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << c.rotation << ", " << c.width << " x " << c.height);
        FreshFakes row(*this);
        row.graphics.adapters[0].outputs[0].desktop = {0, 0, c.width, c.height};
        row.graphics.adapters[0].outputs[0].rotation = c.rotation;
        row.log.OnCall("AcquireNextFrame", 2, [](int) { g_recording = false; });
        RunWorker();

        bool sideways = c.rotation == DXGI_MODE_ROTATION_ROTATE90 || c.rotation == DXGI_MODE_ROTATION_ROTATE270;
        std::vector<fakes::TextureRequest> textures = row.graphics.TextureRequests();
        ASSERT_EQ(textures.size(), 1u);
        EXPECT_EQ(textures[0].desc.Width, sideways ? kHeight : kWidth);
        EXPECT_EQ(textures[0].desc.Height, sideways ? kWidth : kHeight);
        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        ASSERT_EQ(samples.size(), 2u);
        EXPECT_EQ(samples[0].bytes, Picture(1));
        EXPECT_EQ(samples[1].bytes, Picture(2));
        EXPECT_EQ(samples[0].bytes.size(), static_cast<size_t>(kWidth) * kHeight * 4);
    }
}

struct HalvingCase {
    const char* name;
    LONG width;  // the upright desktop
    LONG height;
    DXGI_MODE_ROTATION rotation;
    bool checkered;
};

// A desktop larger than H.264 players take: every sample is the picture at
// half its size, each pixel the mean of the 2 x 2 block of the desktop at
// twice its place, channel by channel, rounded to nearest (each pixel of a
// fake frame is marked with its upright column and row; a checkered frame
// puts far-apart colours in every block).
TEST_F(CaptureLoop, ALargeDesktopIsRecordedAtHalfItsSizeEachBlockAveraged) {
    const HalvingCase cases[] = {
        {"7680 x 4320", 7680, 4320, DXGI_MODE_ROTATION_IDENTITY, true},
        {"5120 x 2160", 5120, 2160, DXGI_MODE_ROTATION_IDENTITY, false},
        {"5120 x 2160 turned on its side", 2160, 5120, DXGI_MODE_ROTATION_ROTATE270, true},
    };
    for (const HalvingCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        row.graphics.adapters[0].outputs[0].desktop = {0, 0, c.width, c.height};
        row.graphics.adapters[0].outputs[0].rotation = c.rotation;
        row.graphics.checkered = c.checkered;
        row.log.OnCall("AcquireNextFrame", 1, [](int) { g_recording = false; });
        RunWorker();

        UINT width = static_cast<UINT>(c.width) / 2;
        UINT height = static_cast<UINT>(c.height) / 2;
        std::vector<BYTE> expected(static_cast<size_t>(width) * height * 4);
        for (UINT r = 0; r < height; ++r) {
            UINT y = height - 1 - r;
            for (UINT x = 0; x < width; ++x) {
                UINT32 block[4];
                for (UINT i = 0; i < 4; ++i) {
                    UINT bx = 2 * x + i % 2, by = 2 * y + i / 2;
                    block[i] = c.checkered ? fakes::FakeGraphics::CheckeredPixel(1, bx, by)
                                           : fakes::FakeGraphics::FramePixel(1, bx, by);
                }
                for (UINT channel = 0; channel < 4; ++channel) {
                    UINT sum = 2;
                    for (UINT32 pixel : block) sum += (pixel >> (8 * channel)) & 0xFF;
                    expected[(r * width + x) * 4 + channel] = static_cast<BYTE>(sum / 4);
                }
            }
        }
        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_TRUE(samples[0].bytes == expected);
    }
}

TEST_F(CaptureLoop, AFrameWithoutATextureIsReleasedAndTheLastPictureRepeated) {
    log.Script("QueryInterface(ID3D11Texture2D)", 2, E_NOINTERFACE);
    StopAtCall("AcquireNextFrame", 3);
    RunWorker();
    std::vector<fakes::WrittenSample> samples = media.Samples();
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(samples[1].bytes, Picture(1));
    EXPECT_EQ(samples[2].bytes, Picture(3));
    EXPECT_EQ(log.Matching({"ReleaseFrame"}).size(), 3u);
    EXPECT_EQ(log.Matching({"Release resource2"}).size(), 1u);
}

TEST_F(CaptureLoop, AccessLostRebuildsTheDuplicationAtOnce) {
    log.Script("AcquireNextFrame", 3, DXGI_ERROR_ACCESS_LOST);
    StopAtCall("AcquireNextFrame", 5);
    RunWorker();
    // After the third acquire, the lost one:
    std::vector<std::string> lost = fakes::After(log.Entries(), "AcquireNextFrame duplication0.0 33", 3);
    EXPECT_EQ(fakes::First(lost, 5),
              (std::vector<std::string>{"Release texture1", "Release duplication0.0", "Release context0",
                                        "Release device0", "CreateDXGIFactory1"}));
    EXPECT_TRUE(fakes::Contains(lost, "CreateTexture2D device1 texture2"));
    EXPECT_TRUE(fakes::Contains(lost, "CopySubresourceRegion texture2 frame3"));
    EXPECT_EQ(media.Samples().size(), 4u);  // none in the lost iteration
    ExpectGaplessSamples();
    EXPECT_EQ(clock.SleepCalls(), 4);  // nor a sleep
    EXPECT_TRUE(Boxes().empty());
}

// The monitor of output A, recorded since Start, beside the monitor of B.
fakes::OutputSetup Display(UINT display, LONG width, LONG height) {
    fakes::OutputSetup output;
    output.desktop = {0, 0, width, height};
    output.display = display;
    return output;
}

fakes::AdapterSetup AdapterWith(std::vector<fakes::OutputSetup> outputs) {
    fakes::AdapterSetup adapter;
    adapter.outputs = std::move(outputs);
    return adapter;
}

struct ReopenCase {
    const char* name;
    std::vector<fakes::AdapterSetup> layout;  // from the loss on
    int refusals;                             // of DuplicateOutput after the loss
    const char* reopened;                     // the output duplicated again, or null
    const char* refusing = nullptr;           // an output that refuses it at every rebuild, or null
};

// The access is lost at the third acquisition. A rebuild duplicates the
// monitor recorded since Start wherever it is now, and never another one:
// while it refuses (a desktop mode in which it cannot be duplicated for now)
// or is missing, the last picture keeps the file's time.
TEST_F(CaptureLoop, ARebuildDuplicatesTheMonitorOfStartAndNoOther) {
    const fakes::OutputSetup a = Display(1, kWidth, kHeight);
    const fakes::OutputSetup b = Display(2, 12, 10);
    fakes::OutputSetup refusedForGood = a;
    refusedForGood.duplicateResult = E_ACCESSDENIED;
    const ReopenCase cases[] = {
        {"it refuses once beside a second monitor", {AdapterWith({a, b})}, 1, "output0.0"},
        {"it refuses for two seconds", {AdapterWith({a, b})}, 2, "output0.0"},
        {"it moved to another adapter", {AdapterWith({b}), AdapterWith({a})}, 0, "output1.0"},
        {"it is gone, the second monitor stays", {AdapterWith({b})}, 0, nullptr},
        {"one GPU refuses it for good, the other lists it too",
         {AdapterWith({refusedForGood, b}), AdapterWith({a})},
         0,
         "output1.0",
         "output0.0"},
    };
    for (const ReopenCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        row.graphics.adapters = {AdapterWith({a, b})};
        row.log.Script("AcquireNextFrame", 3, DXGI_ERROR_ACCESS_LOST);
        row.log.OnCall("AcquireNextFrame", 3, [&](int) { row.graphics.adapters = c.layout; });
        for (int refusal = 2; refusal < 2 + c.refusals; ++refusal)
            row.log.Script("DuplicateOutput", refusal, DXGI_ERROR_UNSUPPORTED);
        ULONGLONG start = clock.UnbiasedInterruptTime() / 10000;
        auto stopAfterFourSeconds = [&] {
            if (clock.UnbiasedInterruptTime() / 10000 - start >= 4000) g_recording = false;
        };
        row.log.OnCall("AcquireNextFrame", 0, [&](int) { stopAfterFourSeconds(); });
        clock.OnSleep(stopAfterFourSeconds);
        RunWorker();
        clock.OnSleep(nullptr);

        std::vector<std::string> duplicated = row.log.Matching({"DuplicateOutput"});
        ASSERT_GE(duplicated.size(), 1u);
        EXPECT_EQ(duplicated[0], "DuplicateOutput output0.0 device0") << "Start chooses the first monitor";
        if (c.refusing != nullptr) {
            // Refused once, before the other adapter accepted.
            ASSERT_EQ(duplicated.size(), 3u);
            EXPECT_EQ(duplicated[1].rfind(std::string("DuplicateOutput ") + c.refusing + " ", 0), 0u) << duplicated[1];
            duplicated.erase(duplicated.begin() + 1);
        }
        for (size_t n = 1; n < duplicated.size(); ++n) {
            ASSERT_NE(c.reopened, nullptr) << duplicated[n];
            EXPECT_EQ(duplicated[n].rfind(std::string("DuplicateOutput ") + c.reopened + " ", 0), 0u) << duplicated[n];
        }
        EXPECT_EQ(duplicated.size(), c.reopened ? 2u + c.refusals : 1u);
        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        EXPECT_NEAR(static_cast<double>(ExpectContiguousSamples(samples)), 120.0, 1.0);
        // Frames 1 and 2 before the loss; the new frames after it come from
        // monitor A alone: each shows the whole recording, none is cropped
        // from B.
        int delivered = row.graphics.FramesDelivered();
        EXPECT_EQ(delivered > 2, c.reopened != nullptr);
        EXPECT_EQ(samples.back().bytes, Picture(delivered));
        EXPECT_TRUE(Boxes().empty());
    }
}

struct SizeChange {
    const char* name;
    LONG width;
    LONG height;
    UINT visibleWidth;
    UINT visibleHeight;
    bool blackFilled;
};

TEST_F(CaptureLoop, ARecordingKeepsItsSizeWhenTheOutputChanges) {
    const SizeChange changes[] = {
        {"larger output: its top-left part", 12, 10, kWidth, kHeight, false},
        {"smaller output: the rest is black", 6, 4, 6, 4, true},
        {"narrower but taller output", 4, 9, 4, kHeight, true},
    };
    for (const SizeChange& change : changes) {
        SCOPED_TRACE(change.name);
        FreshFakes row(*this);
        fakes::CallLog& rowLog = row.log;
        fakes::FakeGraphics& rowGraphics = row.graphics;
        fakes::FakeMedia& rowMedia = row.media;
        rowLog.Script("AcquireNextFrame", 2, DXGI_ERROR_ACCESS_LOST);
        rowLog.OnCall("AcquireNextFrame", 2, [&](int) {
            rowGraphics.adapters[0].outputs[0].desktop = {0, 0, change.width, change.height};
        });
        rowLog.OnCall("AcquireNextFrame", 4, [](int) { g_recording = false; });
        RunWorker();

        std::vector<fakes::TextureRequest> textures = rowGraphics.TextureRequests();
        ASSERT_EQ(textures.size(), 2u);
        EXPECT_EQ(textures[1].desc.Width, kWidth);
        EXPECT_EQ(textures[1].desc.Height, kHeight);
        EXPECT_EQ(textures[1].initialData, change.blackFilled);
        std::vector<fakes::CopyRequest> copies = rowGraphics.CopyRequests();
        ASSERT_EQ(copies.size(), 3u);
        EXPECT_EQ(copies[2].box.right, change.visibleWidth);
        EXPECT_EQ(copies[2].box.bottom, change.visibleHeight);
        std::vector<fakes::WrittenSample> samples = rowMedia.Samples();
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_EQ(samples[0].bytes, Picture(1));
        EXPECT_EQ(samples[1].bytes, Picture(2, kWidth, kHeight, change.visibleWidth, change.visibleHeight));
        EXPECT_EQ(samples[2].bytes, Picture(3, kWidth, kHeight, change.visibleWidth, change.visibleHeight));
        EXPECT_EQ(samples[2].time, 2 * kStep);
    }
}

TEST_F(CaptureLoop, WhileNoOutputCanBeFoundTheLastPictureGoesOnAndTheSearchIsRetriedEachSecond) {
    log.Script("AcquireNextFrame", 2, DXGI_ERROR_ACCESS_LOST);
    std::vector<fakes::AdapterSetup> layout = graphics.adapters;
    log.OnCall("AcquireNextFrame", 2, [&](int) { graphics.adapters.clear(); });
    std::vector<DWORD> searches;
    log.OnCall("CreateDXGIFactory1", 0, [&](int) { searches.push_back(clock.TickCount()); });
    log.OnCall("CreateDXGIFactory1", 4, [&](int) { graphics.adapters = layout; });
    StopAtCall("AcquireNextFrame", 4);
    RunWorker();

    ASSERT_EQ(searches.size(), 4u);  // set-up, at the loss, and two retries
    EXPECT_GE(searches[2] - searches[1], 1000u);
    EXPECT_LT(searches[2] - searches[1], 1100u);
    EXPECT_GE(searches[3] - searches[2], 1000u);
    EXPECT_LT(searches[3] - searches[2], 1100u);
    std::vector<fakes::WrittenSample> samples = media.Samples();
    ExpectGaplessSamples();
    // About 30 pictures a second while the output was missing, all of frame 1.
    size_t missing = samples.size() - 3;
    EXPECT_GE(missing, 58u);
    EXPECT_LE(missing, 62u);
    for (size_t n = 0; n + 2 < samples.size(); ++n) EXPECT_EQ(samples[n].bytes, Picture(1)) << n;
    EXPECT_EQ(samples[samples.size() - 2].bytes, Picture(2));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(CaptureLoop, StopEndsARecordingWhoseOutputIsMissing) {
    log.Script("AcquireNextFrame", 2, DXGI_ERROR_ACCESS_LOST);
    log.OnCall("AcquireNextFrame", 2, [&](int) { graphics.adapters.clear(); });
    StopAtCall("CreateDXGIFactory1", 3);
    RunWorker();
    EXPECT_EQ(log.Count("Finalize"), 1);
    EXPECT_EQ(log.Count("AcquireNextFrame"), 2);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(CaptureLoop, PausedTimeIsAbsentFromTheFile) {
    log.OnCall("AcquireNextFrame", 5, [this](int) {
        g_haltedAt = clock.UnbiasedInterruptTime() / 10000;  // as Pause does
        g_paused = true;
    });
    StopAtCall("AcquireNextFrame", 10);
    // The worker runs on its own thread, as it does in the program; the test
    // resumes it after a while of pause.
    std::thread worker([this] { RunWorker(); });
    for (int i = 0; i < 2000 && !(g_paused && clock.SleepCalls() >= 25); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int acquiredWhilePaused = log.Count("AcquireNextFrame");
    g_paused = false;
    worker.join();

    EXPECT_EQ(acquiredWhilePaused, 5);
    std::vector<fakes::WrittenSample> samples = media.Samples();
    ASSERT_EQ(samples.size(), 10u);  // nothing for the pause, and no catch-up for it either
    ExpectGaplessSamples();
    EXPECT_EQ(samples[5].bytes, Picture(6));
}

struct BlockedHaltCase {
    const char* name;
    bool stop;          // Stop, else Pause (then Resume after three seconds)
    DWORD blockMs;      // how long the third write blocks
    DWORD haltAfterMs;  // when the button is pressed, from the start of that write
};

// Pause or Stop pressed while a write blocks (a slow disk, an encoder that
// holds the writer back): the loop sees it only after the write, but the
// recorded time ends where the button was pressed. No sample covers a pause
// or the time after Stop: after a pause and two seconds of recording again,
// or at Stop, the file holds the time recorded.
TEST_F(CaptureLoop, APauseOrStopDuringABlockedWriteEndsTheTimeWhereItWasPressed) {
    const BlockedHaltCase cases[] = {
        {"Pause at the start of a 2-s write", false, 2000, 0},
        {"Pause half way through a 2-s write", false, 2000, 1000},
        {"Pause during a write of 200 ms", false, 200, 100},
        {"Stop at the start of a 2-s write", true, 2000, 0},
        {"Stop half way through a 2-s write", true, 2000, 1000},
    };
    for (const BlockedHaltCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        auto now = [&] { return clock.UnbiasedInterruptTime() / 10000; };
        ULONGLONG start = now();
        ULONGLONG haltedAt = 0;
        ULONGLONG resumedAt = 0;
        ULONGLONG stoppedAt = 0;
        row.log.OnCall("WriteSample", 3, [&](int) {
            clock.Advance(c.haltAfterMs);
            haltedAt = now();
            g_haltedAt = haltedAt;  // as Pause and Stop do
            if (c.stop) {
                stoppedAt = haltedAt;
                g_recording = false;
            } else {
                g_paused = true;
            }
            clock.Advance(c.blockMs - c.haltAfterMs);
        });
        clock.OnSleep([&] {
            if (g_paused && now() - haltedAt >= 3000) {
                resumedAt = now();
                g_paused = false;
            }
        });
        row.log.OnCall("AcquireNextFrame", 0, [&](int) {
            if (resumedAt != 0 && now() - resumedAt >= 2000 && g_recording) {
                stoppedAt = now();
                g_haltedAt = stoppedAt;
                g_recording = false;
            }
        });
        RunWorker();
        clock.OnSleep(nullptr);

        ASSERT_NE(stoppedAt, 0u);
        double recorded =
            static_cast<double>(c.stop ? stoppedAt - start : (haltedAt - start) + (stoppedAt - resumedAt));
        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        // The slot in which the pause came and the one in which Stop came
        // are counted whole.
        EXPECT_NEAR(static_cast<double>(ExpectContiguousSamples(samples)), recorded * 30 / 1000 + (c.stop ? 0.5 : 1),
                    1.0);
        // The picture taken after the write stood from the write's start to
        // the button, and no longer.
        LONGLONG longest = 0;
        for (const fakes::WrittenSample& sample : samples) longest = std::max(longest, sample.duration);
        EXPECT_LE(longest, static_cast<LONGLONG>(c.haltAfterMs * 30 / 1000 + 2) * kStep);
    }
}

// The longest run of samples that repeat one picture.
size_t LongestRepeat(const std::vector<fakes::WrittenSample>& samples) {
    size_t longest = samples.empty() ? 0 : 1;
    size_t run = 1;
    for (size_t n = 1; n < samples.size(); ++n) {
        run = samples[n].bytes == samples[n - 1].bytes ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    return longest;
}

struct PacingCase {
    DWORD iterationMs;
    DWORD overshootMs;
};

TEST_F(CaptureLoop, TenSecondsGiveTenSecondsOfFileWhateverAnIterationCosts) {
    const PacingCase cases[] = {{5, 0}, {5, 15}, {33, 0}, {33, 15}, {45, 0}, {45, 15}};
    for (const PacingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iterationMs << " ms per iteration, sleeps " << c.overshootMs
                                        << " ms late");
        FreshFakes row(*this);
        fakes::CallLog& rowLog = row.log;
        fakes::FakeMedia& rowMedia = row.media;
        clock.SetSleepOvershoot(c.overshootMs);
        rowLog.SetCost("AcquireNextFrame", c.iterationMs);
        DWORD start = 0;
        rowLog.OnCall("AcquireNextFrame", 0, [&](int call) {
            if (call == 1) start = clock.TickCount() - c.iterationMs;
            if (clock.TickCount() - start >= 10000) g_recording = false;
        });
        RunWorker();
        std::vector<fakes::WrittenSample> samples = rowMedia.Samples();
        EXPECT_NEAR(static_cast<double>(ExpectContiguousSamples(samples)), 300.0, 1.0);
        // Every acquisition brings a new frame, and each is written once.
        EXPECT_EQ(samples.size(), static_cast<size_t>(rowLog.Count("AcquireNextFrame")));
        EXPECT_EQ(LongestRepeat(samples), 1u);
    }
}

struct JumpCase {
    const char* name;
    bool machineSlept;  // the tick count alone moved (a suspend), else both clocks (a stall)
    DWORD ms;
    LONGLONG picture2Slots;  // how long the picture from before the jump lasts
};

// A jump of the clock inside the third acquisition. The time a machine spent
// asleep is no recording time; a stall of the process is, and the picture from
// before it covers it. Either way every new picture after it is written once,
// at the screen's pace, and no picture is repeated to pay for the time.
TEST_F(CaptureLoop, ASleepIsLeftOutAndAStallIsCoveredByThePictureFromBefore) {
    const JumpCase cases[] = {
        {"a stall of 200 ms", false, 200, 6},
        {"a stall of 20 s", false, 20000, 600},
        {"an hour asleep", true, 3600000, 1},
        {"a day asleep", true, 86400000, 1},
    };
    for (const JumpCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        ULONGLONG start = clock.UnbiasedInterruptTime() / 10000;
        row.log.OnCall("AcquireNextFrame", 3, [&](int) {
            if (c.machineSlept)
                clock.Suspend(c.ms);
            else
                clock.Advance(c.ms);
        });
        // Ten seconds awake besides a stall.
        DWORD awake = 10000 + (c.machineSlept ? 0 : c.ms);
        row.log.OnCall("AcquireNextFrame", 0, [&](int) {
            if (clock.UnbiasedInterruptTime() / 10000 - start >= awake) g_recording = false;
        });
        RunWorker();
        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        EXPECT_NEAR(static_cast<double>(ExpectContiguousSamples(samples)), awake * 30 / 1000.0, 1.0);
        ASSERT_GT(samples.size(), 3u);
        EXPECT_EQ(samples[1].bytes, Picture(2));
        EXPECT_EQ(samples[1].duration, c.picture2Slots * kStep);
        EXPECT_EQ(samples[2].bytes, Picture(3));
        EXPECT_EQ(LongestRepeat(samples), 1u);
        for (size_t n = 2; n < samples.size(); ++n) ASSERT_EQ(samples[n].duration, kStep) << n;
    }
}

TEST_F(CaptureLoop, StopRightAfterAStallKeepsTheTimeOfTheStall) {
    log.OnCall("AcquireNextFrame", 2, [&](int) { clock.Advance(5000); });
    StopAtCall("AcquireNextFrame", 3);
    RunWorker();
    std::vector<fakes::WrittenSample> samples = media.Samples();
    ASSERT_EQ(samples.size(), 3u);
    // Picture 1 covers the stall, pictures 2 and 3 a slot each: 5067 ms.
    EXPECT_EQ(ExpectContiguousSamples(samples), 152);
    EXPECT_EQ(samples[0].duration, 150 * kStep);
    EXPECT_EQ(log.Count("Finalize"), 1);
}

struct WriterCase {
    DWORD msPerSample;
};

// A writer slower than the screen (a software encode of a large screen on a
// weak machine): the file keeps the recorded length, every picture the writer
// has time for is a new one, and each stands as long as it stood on the
// screen. A writer that keeps up gets samples of one slot each, as ever.
TEST_F(CaptureLoop, ASlowWriterGetsNewPicturesThatLastLonger) {
    const WriterCase cases[] = {{5}, {36}, {40}, {50}};
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.msPerSample << " ms per sample");
        FreshFakes row(*this);
        row.log.SetCost("WriteSample", c.msPerSample);
        ULONGLONG start = clock.UnbiasedInterruptTime() / 10000;
        row.log.OnCall("AcquireNextFrame", 0, [&](int) {
            if (clock.UnbiasedInterruptTime() / 10000 - start >= 60000) g_recording = false;
        });
        RunWorker();
        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        LONGLONG slots = ExpectContiguousSamples(samples);
        EXPECT_NEAR(static_cast<double>(slots), 1800.0, 18.0);
        EXPECT_EQ(LongestRepeat(samples), 1u);  // a busy desktop: every sample a new picture
        double perSecond = samples.size() / 60.0;
        EXPECT_GE(perSecond, 0.8 * std::min(30.0, 1000.0 / c.msPerSample));
        LONGLONG longest = 0;
        for (const fakes::WrittenSample& sample : samples) longest = std::max(longest, sample.duration);
        EXPECT_LE(longest / 10000, 3 * static_cast<LONGLONG>(std::max<DWORD>(c.msPerSample, 34)));
        if (c.msPerSample * 30 < 1000) {
            for (size_t n = 0; n < samples.size(); ++n) ASSERT_EQ(samples[n].duration, kStep) << n;
        }
    }
}

struct RemovalCase {
    const char* name;
    HRESULT failure;    // of the 100th acquisition
    bool rebuildWorks;  // else every later search finds nothing
};

// A driver update or a GPU time-out removes the device: the recording goes on
// on a rebuilt source, or, while none can be had, keeps time with the last
// picture and searches again once a second.
TEST_F(CaptureLoop, ARemovedDeviceIsRebuiltAndTheFileKeepsTime) {
    const RemovalCase cases[] = {
        {"device removed, rebuilt", DXGI_ERROR_DEVICE_REMOVED, true},
        {"device reset, rebuilt", DXGI_ERROR_DEVICE_RESET, true},
        {"device removed, no device comes back", DXGI_ERROR_DEVICE_REMOVED, false},
        {"an unexpected failure, rebuilt", E_UNEXPECTED, true},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        bool removed = false;
        row.log.Script("AcquireNextFrame", 100, c.failure);
        row.log.OnCall("AcquireNextFrame", 100, [&](int) {
            removed = true;
            if (!c.rebuildWorks) row.graphics.adapters.clear();
        });
        int searches = 0;
        row.log.OnCall("CreateDXGIFactory1", 0, [&](int) { ++searches; });
        // Twenty seconds, stopped between two iterations: with no source
        // nothing is acquired.
        ULONGLONG start = clock.UnbiasedInterruptTime() / 10000;
        clock.OnSleep([&] {
            if (clock.UnbiasedInterruptTime() / 10000 - start >= 20000) g_recording = false;
        });
        RunWorker();
        clock.OnSleep(nullptr);

        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        EXPECT_TRUE(removed);
        EXPECT_NEAR(static_cast<double>(ExpectContiguousSamples(samples)), 600.0, 2.0);
        if (c.rebuildWorks) {
            EXPECT_EQ(searches, 2);  // set-up and one rebuild
            EXPECT_GE(row.graphics.FramesDelivered(), 550);
            EXPECT_EQ(samples.back().bytes, Picture(row.graphics.FramesDelivered()));
        } else {
            // Once a second over the last 16 to 17 seconds, with the last
            // picture written meanwhile.
            EXPECT_GE(searches, 17);
            EXPECT_LE(searches, 19);
            EXPECT_EQ(samples.back().bytes, Picture(99));
        }
        EXPECT_TRUE(Boxes().empty());
    }
}

// A frame that moved the pointer alone (LastPresentTime 0) brings no new
// image: the last picture is written again, with no copy and no map.
TEST_F(CaptureLoop, AFrameThatOnlyMovedThePointerCostsNoCopy) {
    graphics.pointerOnlyCalls = {2, 3, 4};
    StopAtCall("AcquireNextFrame", 5);
    RunWorker();
    std::vector<fakes::WrittenSample> samples = media.Samples();
    ASSERT_EQ(samples.size(), 5u);
    ExpectGaplessSamples();
    const int frames[] = {1, 1, 1, 1, 2};
    for (size_t n = 0; n < samples.size(); ++n) EXPECT_EQ(samples[n].bytes, Picture(frames[n])) << n;
    EXPECT_EQ(graphics.CopyRequests().size(), 2u);
    EXPECT_EQ(graphics.MapRequests().size(), 2u);
    EXPECT_EQ(log.Matching({"ReleaseFrame"}).size(), 5u);
}

struct FirstFrameCase {
    const char* name;
    int pointerOnlyCall;  // the first acquisition of a duplication
    bool rebuilt;         // that duplication is a rebuilt one, of a smaller output
};

// The first frame of a new duplication without a present time (Windows does
// not promise one on it) still holds the desktop, and the staging texture has
// nothing of that duplication yet: it is copied. A still desktop after it is
// recorded, not left out.
TEST_F(CaptureLoop, TheFirstFrameOfEachDuplicationIsCopiedWithoutAPresentTime) {
    const FirstFrameCase cases[] = {
        {"the first frame of Start", 1, false},
        {"the first frame after a rebuild", 4, true},
    };
    for (const FirstFrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        row.graphics.pointerOnlyCalls = {c.pointerOnlyCall};
        // A still desktop after that frame.
        row.log.Script("AcquireNextFrame", 0, DXGI_ERROR_WAIT_TIMEOUT);
        for (int call = 1; call <= c.pointerOnlyCall; ++call) row.log.Script("AcquireNextFrame", call, S_OK);
        if (c.rebuilt) {
            row.log.Script("AcquireNextFrame", 3, DXGI_ERROR_ACCESS_LOST);
            row.log.OnCall("AcquireNextFrame", 3, [&](int) {
                row.graphics.adapters[0].outputs[0].desktop = {0, 0, 6, 4};
            });
        }
        ULONGLONG start = clock.UnbiasedInterruptTime() / 10000;
        row.log.OnCall("AcquireNextFrame", 0, [&](int) {
            if (clock.UnbiasedInterruptTime() / 10000 - start >= 10000) g_recording = false;
        });
        RunWorker();

        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        EXPECT_NEAR(static_cast<double>(ExpectContiguousSamples(samples)), 300.0, 1.0);
        ASSERT_FALSE(samples.empty());
        // The pointer-only frame shows the image of the last frame delivered
        // before it, here at the size of the output it came from.
        EXPECT_EQ(samples.back().bytes, c.rebuilt ? Picture(2, kWidth, kHeight, 6, 4) : Picture(0));
        EXPECT_EQ(row.graphics.CopyRequests().size(), c.rebuilt ? 3u : 1u);
        EXPECT_EQ(row.log.Count("Finalize"), 1);
        EXPECT_TRUE(Boxes().empty());
    }
}

struct TimerCase {
    const char* name;
    fakes::FakeClock::TimerPeriod period;
    DWORD acquireMs;         // each acquisition delivers a new frame after this long
    bool minimised = false;  // the process's one window is minimised, as Windows 11 slows it
};

// Windows' coarse clock: the tick count moves in 15/16 ms steps, and sleeps
// and time-outs end on the millisecond or on the system tick. Ten seconds of
// unpaused time across a pause still give 300 samples, a new picture in each
// while new frames come.
TEST_F(CaptureLoop, TheGridKeepsTimeOnWindowsCoarseClock) {
    using Period = fakes::FakeClock::TimerPeriod;
    const TimerCase cases[] = {
        {"sleeps end on the millisecond, frames at once", Period::kMillisecond, 0},
        {"sleeps end on the millisecond", Period::kMillisecond, 7},
        {"sleeps end on the tick", Period::kSystemTick, 7},
        {"sleeps end as the recording asks", Period::kAsRequested, 0},
        {"sleeps end as the recording asks, its window minimised", Period::kAsRequested, 7, true},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        clock.UseWindowsTimer(c.period);
        HWND window = nullptr;
        if (c.minimised) {
            window = CreateWindowExW(0, L"STATIC", L"Velbrook", WS_CAPTION, 0, 0, 400, 180, nullptr, nullptr, nullptr,
                                     nullptr);
            ShowWindow(window, SW_SHOWMINIMIZED);
        }
        row.log.SetCost("AcquireNextFrame", c.acquireMs);
        DWORD start = clock.TickCount();
        DWORD pausedAt = 0;
        DWORD paused = 0;
        int acquired = 0;
        UINT periodWhileRecording = 0;
        row.log.OnCall("AcquireNextFrame", 0, [&](int call) {
            acquired = call;
            if (call == 1) periodWhileRecording = compat::EffectiveTimerPeriod();
            if (clock.TickCount() - start - paused >= 10000) g_recording = false;
        });
        // A pause of three seconds, begun and ended between two iterations.
        clock.OnSleep([&] {
            if (!g_paused && acquired >= 100 && pausedAt == 0) {
                pausedAt = clock.TickCount();
                g_haltedAt = clock.UnbiasedInterruptTime() / 10000;  // as Pause does
                g_paused = true;
            } else if (g_paused && clock.TickCount() - pausedAt >= 3000) {
                paused = clock.TickCount() - pausedAt;
                g_paused = false;
            }
        });
        RunWorker();
        clock.OnSleep(nullptr);
        if (window != nullptr) DestroyWindow(window);
        double unpaused = clock.TickCount() - start - paused;

        EXPECT_EQ(periodWhileRecording, 1u);
        EXPECT_EQ(compat::RequestedTimerPeriod(), 0u) << "timeEndPeriod after the recording";
        EXPECT_GE(paused, 3000u);
        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        EXPECT_GE(unpaused, 10000.0);
        EXPECT_NEAR(static_cast<double>(samples.size()), unpaused * 30 / 1000, 1.0);
        EXPECT_LT(LongestRepeat(samples), 30u);
        for (size_t n = 0; n < samples.size(); ++n) ASSERT_EQ(samples[n].time, static_cast<LONGLONG>(n) * kStep);
    }
}

// Where the interrupt time moves on the system tick, the pictures are still
// taken on their slots, 33 or 34 ms apart: the grid reads the timer itself
// (QueryUnbiasedInterruptTimePrecise, Windows 10 on), so a screen that moves
// evenly is recorded evenly. A system without it keeps the file's time line
// on the interrupt time.
TEST_F(CaptureLoop, PicturesAreTakenOnTheirSlotsWhereTheInterruptTimeMovesOnTheSystemTick) {
    struct Case {
        const char* name;
        const char* missing;  // the kernel32.dll function the system lacks
        bool onTheSlots;
    };
    const Case cases[] = {
        {"Windows 10", "", true},
        {"Windows 8.1: the interrupt time only", "QueryUnbiasedInterruptTimePrecise", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        fakes::FakePower power;
        power.missing = c.missing;
        clock.UseWindowsTimer(fakes::FakeClock::TimerPeriod::kMillisecond);
        std::vector<ULONGLONG> taken;  // when each frame was asked for, 100-ns units
        row.log.OnCall("AcquireNextFrame", 0, [&](int call) {
            taken.push_back(clock.PreciseUnbiasedInterruptTime());
            if (call == 90) g_recording = false;
        });
        RunWorker();

        ASSERT_EQ(taken.size(), 90u);
        if (c.onTheSlots) {
            for (size_t n = 1; n < taken.size(); ++n) {
                const ULONGLONG apart = taken[n] - taken[n - 1];
                EXPECT_GE(apart, 330000u) << "frame " << n;
                EXPECT_LE(apart, 340000u) << "frame " << n;
            }
        }
        std::vector<fakes::WrittenSample> samples = row.media.Samples();
        EXPECT_NEAR(static_cast<double>(samples.size()), 90.0, 1.0);
        for (size_t n = 0; n < samples.size(); ++n) ASSERT_EQ(samples[n].time, static_cast<LONGLONG>(n) * kStep);
    }
}

// The time line keeps every slot when picture 2 is dropped: its buffer
// cannot be had (picture 1, already written, is written again for its slot),
// or its sample cannot be made (picture 3 covers its slot from where picture
// 1 ended).
struct DroppedSample {
    const char* call;
    std::vector<int> pictures;  // of the samples written
    std::vector<int> slots;     // each sample's
};

TEST_F(CaptureLoop, ASampleThatCannotBeMadeIsDroppedAndTheMappingReleased) {
    const DroppedSample cases[] = {{"MFCreateMemoryBuffer", {1, 1, 3, 4}, {1, 1, 1, 1}},
                                   {"Lock", {1, 1, 3, 4}, {1, 1, 1, 1}},
                                   {"MFCreateSample", {1, 3, 4}, {1, 2, 1}}};
    for (const DroppedSample& c : cases) {
        SCOPED_TRACE(c.call);
        FreshFakes row(*this);
        fakes::CallLog& rowLog = row.log;
        fakes::FakeMedia& rowMedia = row.media;
        rowLog.Script(c.call, 2, E_OUTOFMEMORY);
        rowLog.OnCall("AcquireNextFrame", 4, [](int) { g_recording = false; });
        RunWorker();
        std::vector<fakes::WrittenSample> samples = rowMedia.Samples();
        ASSERT_EQ(samples.size(), c.pictures.size());
        EXPECT_EQ(ExpectContiguousSamples(samples), 4);
        for (size_t n = 0; n < samples.size(); ++n) {
            EXPECT_EQ(samples[n].bytes, Picture(c.pictures[n])) << "sample " << n;
            EXPECT_EQ(samples[n].duration, c.slots[n] * kStep) << "sample " << n;
        }
        EXPECT_EQ(rowLog.Matching({"Unmap"}).size(), 4u);
        EXPECT_EQ(compat::LiveComObjects(), 0);
        EXPECT_TRUE(Boxes().empty());
    }
}

TEST_F(CaptureLoop, AFailedWriteEndsTheRecordingAndIsReported) {
    const HRESULT kDiskFull = static_cast<HRESULT>(0x80070070);
    log.Script("WriteSample", 3, kDiskFull);
    StopAtCall("AcquireNextFrame", 50);  // only if the failure were ignored
    EXPECT_EQ(RunWorker(), 0u);
    // The third sample goes to the writer when the fourth picture has come.
    EXPECT_EQ(log.Count("WriteSample"), 3);
    EXPECT_EQ(log.Count("AcquireNextFrame"), 4);
    std::vector<std::string> end = fakes::Without(
        log.Matching({"WriteSample", "Finalize", "Release", "MFShutdown", "MessageBox"}), "Release buffer");
    EXPECT_EQ(fakes::Last(end, 9),
              (std::vector<std::string>{"WriteSample 0 666666", "Finalize", "Release sinkWriter", "Release texture1",
                                        "Release duplication0.0", "Release context0", "Release device0", "MFShutdown",
                                        "MessageBox"}));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, std::wstring(g_englishStrings[ErrWriteFailed]) + L"\nError Code: 0x80070070");
    EXPECT_TRUE(comDownAtBox);
}

struct WriteFailureCase {
    HRESULT code;
    const wchar_t* const* table;
    StringId text;
};

// A write that fails once the file holds pictures: the file is finished
// (Finalize) and kept, and the box, under the caption of a failed recording,
// says the cause that the code shows: the file's own, else the encoder's.
TEST_F(CaptureLoop, AWriteFailureAfterSamplesNamesItsCauseInEitherLanguage) {
    const WriteFailureCase cases[] = {
        {static_cast<HRESULT>(0x80070070), g_englishStrings, ErrWriteFailed},   // ERROR_DISK_FULL
        {static_cast<HRESULT>(0x80070027), g_chineseStrings, ErrWriteFailed},   // ERROR_HANDLE_DISK_FULL
        {static_cast<HRESULT>(0x800700DF), g_englishStrings, ErrFileTooLarge},  // ERROR_FILE_TOO_LARGE
        {static_cast<HRESULT>(0x800700DF), g_chineseStrings, ErrFileTooLarge},
        {static_cast<HRESULT>(0x80070002), g_chineseStrings, ErrFileGone},          // ERROR_FILE_NOT_FOUND
        {static_cast<HRESULT>(0x80070003), g_englishStrings, ErrFileGone},          // ERROR_PATH_NOT_FOUND
        {static_cast<HRESULT>(0x80070005), g_chineseStrings, ErrFileAccessDenied},  // E_ACCESSDENIED
        {static_cast<HRESULT>(0x80070005), g_englishStrings, ErrFileAccessDenied},
        {static_cast<HRESULT>(0x887A0005), g_englishStrings, ErrEncoderStopped},  // DXGI_ERROR_DEVICE_REMOVED
        {static_cast<HRESULT>(0xC00D3704), g_chineseStrings, ErrEncoderStopped},  // MF_E_HW_MFT_FAILED_START_STREAMING
        {static_cast<HRESULT>(0x8000FFFF), g_englishStrings, ErrEncoderStopped},  // E_UNEXPECTED
    };
    for (const WriteFailureCase& c : cases) {
        SCOPED_TRACE(fakes::HexCode(c.code) + (c.table == g_chineseStrings ? " zh" : " en"));
        FreshFakes row(*this);
        g_strings = c.table;
        row.log.Script("WriteSample", 3, c.code);
        row.log.OnCall("AcquireNextFrame", 50, [](int) { g_recording = false; });
        size_t boxesBefore = Boxes().size();
        EXPECT_EQ(RunWorker(), 0u);
        g_strings = g_englishStrings;

        EXPECT_EQ(row.log.Count("WriteSample"), 3);
        EXPECT_EQ(row.log.Count("Finalize"), 1);
        EXPECT_EQ(row.log.Count("MFCreateSinkWriterFromURL"), 1) << "the file was made anew";
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back().caption, c.table[RecordingErrorCaption]);
        std::string code = fakes::HexCode(c.code);
        EXPECT_EQ(boxes.back().text, std::wstring(c.table[c.text]) + L"\n" + c.table[ErrorCodeLabel] + L": " +
                                         std::wstring(code.begin(), code.end()));
    }
}

struct FinalizeCase {
    const char* name;
    int stopAtAcquire;       // 1: before the first frame was staged
    HRESULT finalizeResult;  // S_OK: what the sink answers by itself
    const wchar_t* box;      // the code shown, or null for "Saved"
    bool fileKept;
};

TEST_F(CaptureLoop, ARecordingWithoutASampleIsSavedAndLeavesNoFile) {
    const FinalizeCase cases[] = {
        {"stop before the first frame", 1, S_OK, nullptr, false},
        {"samples written, Finalize fails", 3, E_FAIL, L"0x80004005", true},
        {"no sample, Finalize fails otherwise", 1, E_FAIL, L"0x80004005", false},
        {"samples written, the sink says none", 3, MF_E_SINK_NO_SAMPLES_PROCESSED, L"0xC00D4A44", true},
    };
    for (const FinalizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        if (c.stopAtAcquire == 1) row.log.Script("AcquireNextFrame", 0, DXGI_ERROR_WAIT_TIMEOUT);
        if (c.finalizeResult != S_OK) row.log.Script("Finalize", 1, c.finalizeResult);
        row.log.OnCall("AcquireNextFrame", c.stopAtAcquire, [](int) { g_recording = false; });
        char name[] = "/tmp/vb-finalize-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        size_t boxesBefore = Boxes().size();
        EXPECT_EQ(RunWorker(compat::FromFileSystemPath(name)), 0u);

        EXPECT_EQ(row.media.Samples().empty(), c.stopAtAcquire == 1);
        EXPECT_EQ(row.log.Count("Finalize"), 1);
        EXPECT_EQ(access(name, F_OK) == 0, c.fileKept);
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        if (c.box == nullptr) {
            EXPECT_EQ(boxes.size(), boxesBefore);
        } else {
            ASSERT_EQ(boxes.size(), boxesBefore + 1);
            EXPECT_EQ(boxes.back().text, std::wstring(g_englishStrings[ErrWriteOther]) + L"\nError Code: " + c.box);
            // Set-up's caption where the file held nothing.
            EXPECT_EQ(boxes.back().caption, g_englishStrings[c.fileKept ? RecordingErrorCaption : ErrorCaption]);
            EXPECT_TRUE(comDownAtBox);
        }
        unlink(name);
    }
}

struct PictureFailureCase {
    const char* call;
    HRESULT code;
    bool onward;  // else that call alone fails
};

// A step of taking the pictures that failed every time, until Stop, leaves
// nothing and says so with its code; one that failed once and was got over
// records.
TEST_F(CaptureLoop, ARecordingWhosePicturesAllFailedSaysWhyAndLeavesNoFile) {
    const PictureFailureCase cases[] = {
        {"AcquireNextFrame", DXGI_ERROR_ACCESS_LOST, true},
        {"AcquireNextFrame", DXGI_ERROR_DEVICE_REMOVED, true},
        {"AcquireNextFrame", DXGI_ERROR_INVALID_CALL, true},
        {"QueryInterface(ID3D11Texture2D)", E_NOINTERFACE, true},
        {"Map", E_OUTOFMEMORY, true},
        {"MFCreateMemoryBuffer", E_OUTOFMEMORY, true},
        {"Lock", MF_E_INVALIDREQUEST, true},
        {"MFCreateSample", E_FAIL, true},
        {"AcquireNextFrame", DXGI_ERROR_ACCESS_LOST, false},
        {"Map", E_FAIL, false},
    };
    for (const PictureFailureCase& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + fakes::HexCode(c.code) + (c.onward ? " onward" : " once"));
        FreshFakes row(*this);
        if (c.onward)
            row.log.ScriptFrom(c.call, 1, c.code);
        else
            row.log.Script(c.call, 1, c.code);
        row.log.OnCall("AcquireNextFrame", 4, [](int) { g_recording = false; });
        char name[] = "/tmp/vb-pictures-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        size_t boxesBefore = Boxes().size();
        EXPECT_EQ(RunWorker(compat::FromFileSystemPath(name)), 0u);

        EXPECT_EQ(row.media.Samples().empty(), c.onward);
        EXPECT_EQ(access(name, F_OK) == 0, !c.onward);
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        if (!c.onward) {
            EXPECT_EQ(boxes.size(), boxesBefore);
        } else {
            ASSERT_EQ(boxes.size(), boxesBefore + 1);
            std::string code = fakes::HexCode(c.code);
            EXPECT_EQ(boxes.back().text, std::wstring(g_englishStrings[ErrCaptureInit]) + L"\nError Code: " +
                                             std::wstring(code.begin(), code.end()));
            EXPECT_EQ(boxes.back().caption, g_englishStrings[ErrorCaption]);
        }
        unlink(name);
    }
}

struct AwakeCase {
    const char* name;
    bool stoppedDuringSetUp;
    int pauseAtAcquire;    // 0: no pause
    bool stopWhilePaused;  // else resumed after three paused sleeps
    int stopAtAcquire;
    int failingWrite;  // 0: none fails
    std::vector<DWORD> changes;
};

// The machine and its display are kept on while the pictures are taken, by
// the thread that takes them, and only then: not during set-up, not while
// paused, not once the loop has ended (before the file is finished, and
// before a failure's box).
TEST_F(CaptureLoop, TheSystemIsKeptAwakeWhileRecordingAlone) {
    const DWORD kAwake = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;
    const AwakeCase cases[] = {
        {"Start, Stop", false, 0, false, 4, 0, {kAwake, 0}},
        {"Start, Pause, Resume, Stop", false, 3, false, 8, 0, {kAwake, 0, kAwake, 0}},
        {"Start, Pause, Stop while paused", false, 3, true, 0, 0, {kAwake, 0}},
        {"a write fails", false, 0, false, 50, 3, {kAwake, 0}},
        {"Stop during set-up", true, 0, false, 0, 0, {}},
    };
    for (const AwakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        fakes::FakePower power;
        power.LogIn(&row.log);
        g_recording = !c.stoppedDuringSetUp;
        int pausedSleeps = 0;
        bool pausePressed = false;
        row.log.OnCall("AcquireNextFrame", 0, [&](int call) {
            EXPECT_EQ(power.Current(), kAwake) << "recording, at acquisition " << call;
            if (call == c.pauseAtAcquire) g_paused = true;
            if (call == c.stopAtAcquire) g_recording = false;
        });
        clock.OnSleep([&] {
            if (!g_paused) return;
            // The iteration in which Pause was pressed ends its slot first.
            if (!pausePressed) {
                pausePressed = true;
                return;
            }
            EXPECT_EQ(power.Current(), 0u) << "paused";
            if (++pausedSleeps < 3) return;
            if (c.stopWhilePaused)
                g_recording = false;
            else
                g_paused = false;
        });
        if (c.failingWrite != 0) row.log.Script("WriteSample", c.failingWrite, static_cast<HRESULT>(0x80070070));
        size_t boxesBefore = Boxes().size();

        RunWorker();
        clock.OnSleep(nullptr);
        g_paused = false;

        EXPECT_EQ(power.Changes(), c.changes);
        EXPECT_EQ(power.Current(), 0u);
        std::vector<std::string> order = row.log.Matching({"Require", "Finalize", "MessageBox"});
        if (!c.changes.empty()) {
            EXPECT_EQ(fakes::First(order, 1), std::vector<std::string>{"Require 0x00000003"});
            auto released = std::find(order.rbegin(), order.rend(), "Require 0x00000000");
            ASSERT_NE(released, order.rend());
            // Nothing but the file's end and the box come after the last release.
            for (auto later = order.rbegin(); later != released; ++later)
                EXPECT_NE(later->rfind("Require", 0), 0u) << *later;
            EXPECT_EQ(std::count(order.begin(), order.end(), "Finalize"), 1);
        }
        EXPECT_EQ(Boxes().size(), boxesBefore + (c.failingWrite != 0 ? 1 : 0));
    }
}

struct ThrottlingCase {
    const char* name;
    const char* missing;      // the kernel32.dll function the system lacks
    ULONG refusedMechanisms;  // that the system does not know
    ULONG controlledWhileRecording;
};

// Windows 11 slows a process whose windows are all minimised: while it
// records, the process opts out of both throttlings, where the system has
// them, and leaves them to the system again afterwards. A system without
// them records all the same.
TEST_F(CaptureLoop, WhileRecordingTheProcessOptsOutOfPowerThrottling) {
    const ULONG kSpeed = PROCESS_POWER_THROTTLING_EXECUTION_SPEED;
    const ULONG kBoth = kSpeed | PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    const ThrottlingCase cases[] = {
        {"Windows 11", "", 0, kBoth},
        {"Windows 10: no timer mechanism", "", PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION, kSpeed},
        {"Windows 7: no SetProcessInformation", "SetProcessInformation", 0, 0},
    };
    for (const ThrottlingCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        fakes::FakePower power;
        power.missing = c.missing;
        power.refusedMechanisms = c.refusedMechanisms;
        std::vector<compat::PowerThrottling> seen;
        row.log.OnCall("AcquireNextFrame", 0, [&](int call) {
            seen.push_back(compat::CurrentPowerThrottling());
            if (call == 3) g_recording = false;
        });
        RunWorker();

        ASSERT_EQ(seen.size(), 3u);
        for (const compat::PowerThrottling& during : seen) {
            EXPECT_EQ(during.controlMask, c.controlledWhileRecording);
            EXPECT_EQ(during.stateMask, 0u) << "each mechanism controlled is off";
        }
        EXPECT_EQ(compat::CurrentPowerThrottling().controlMask, 0u) << "left to the system after the recording";
        EXPECT_EQ(row.media.Samples().size(), 3u);
        EXPECT_TRUE(Boxes().empty());
    }
}

}  // namespace
