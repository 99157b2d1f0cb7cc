// The capture loop: each unpaused iteration stages the next desktop frame and
// hands the picture to the writer, paced on the 1/30 s grid.
#include "capture/capture_loop.h"

#include <mfapi.h>

#include "app/app_state.h"
#include "capture/frame_staging.h"
#include "capture/media_foundation.h"
#include "capture/pacing_grid.h"
#include "capture/safe_release.h"
#include "capture/system_power.h"

static const DWORD kPausedSleepMs = 50;
static const LONGLONG kSampleDuration = 333333;  // 1/30 s in 100-ns units, cut to a whole number
static const ULONGLONG kSearchRetryMs = 1000;

// The latest picture, held back until the next one comes: only then is it
// known how long it stood on the screen. It covers the grid's slots from
// firstSlot to the grid's filled count; the samples written before it reach
// writtenUntil, where the next picture's slots begin.
struct PendingSample
{
    IMFSample* sample;
    UINT64 firstSlot;
    UINT64 writtenUntil;
};

// Hands the pending picture to the writer as the sample at sampleTime, lasting
// the slots that it covered: one while the loop keeps up, more when the
// writer or the whole process was slower than the screen. A first sample
// that the writer refuses (an encoder that could not start streaming) goes
// again, at the same time, to the file made anew in the next way.
static HRESULT WritePending(PendingSample& pending, const PacingGrid& grid, RecordingSink& sink, LONGLONG& sampleTime,
                            WrittenSamples& written)
{
    if (pending.sample == NULL)
    {
        return S_OK;
    }
    UINT64 slots = grid.filled > pending.firstSlot ? grid.filled - pending.firstSlot : 1;
    pending.writtenUntil = pending.firstSlot + slots;
    LONGLONG duration = static_cast<LONGLONG>(slots) * kSampleDuration;
    pending.sample->SetSampleTime(sampleTime);
    pending.sample->SetSampleDuration(duration);
    HRESULT hr = sink.writer->WriteSample(sink.streamIndex, pending.sample);
    while (FAILED(hr) && written.count == 0)
    {
        HRESULT restarted = RestartSinkWriter(sink, &written.restartStep);
        if (restarted != S_OK)
        {
            hr = restarted == S_FALSE ? hr : restarted;
            break;
        }
        hr = sink.writer->WriteSample(sink.streamIndex, pending.sample);
    }
    SafeRelease(pending.sample);
    sampleTime += duration;
    if (SUCCEEDED(hr))
    {
        ++written.count;
        written.until = sampleTime;
    }
    return hr;
}

// Makes the picture the pending sample, once the one before it is written,
// from where the samples before reach (the first picture from firstSlot). A
// sample that cannot be created drops the picture: the one before lasts on,
// or, once written, the next picture taken covers its slots.
static HRESULT TakePicture(PendingSample& pending, IMFMediaBuffer* picture, UINT64 firstSlot, const PacingGrid& grid,
                           RecordingSink& sink, LONGLONG& sampleTime, WrittenSamples& written)
{
    IMFSample* sample = NULL;
    HRESULT created = g_mediaFoundation.MFCreateSample(&sample);
    if (FAILED(created))
    {
        written.captureFailure = created;
        return S_OK;
    }
    sample->AddBuffer(picture);
    // Nothing pending and nothing written: this is the first picture.
    bool first = pending.sample == NULL && written.count == 0;
    HRESULT hr = WritePending(pending, grid, sink, sampleTime, written);
    pending.sample = sample;
    pending.firstSlot = first ? firstSlot : pending.writtenUntil;
    return hr;
}

// Opens the output recorded since Start again after the duplication was
// lost, with a staging texture for the recording's size on the new device.
// No other monitor stands in for it: until it accepts again, the last picture
// keeps the file's time. The recording keeps its size: an output that now has
// a larger mode is cropped to its top-left part, a smaller one leaves the
// rest of the picture black. False when the output could not be opened; then
// nothing is held.
static bool ReopenSource(CaptureSource& source, const PictureSize& pictureSize)
{
    if (!ReopenDuplicationTarget(source))
    {
        return false;
    }
    PlanCopy(source, pictureSize);
    if (FAILED(CreateStagingTexture(source)))
    {
        ReleaseSource(source);
        return false;
    }
    return true;
}

// Where the recorded time halted: the moment that Pause or Stop published,
// which the loop may see late (after a write that blocked). A moment from
// before the loop last found the recording going on belongs to an earlier
// pause: then the time halts now.
static ULONGLONG HaltMoment(ULONGLONG lastLook)
{
    ULONGLONG haltedAt = g_haltedAt;
    return haltedAt >= lastLook ? haltedAt : GridNow();
}

HRESULT RunCaptureLoop(CaptureSource& source, RecordingSink& sink, const PictureSize& pictureSize,
                       WrittenSamples& written)
{
    LONGLONG sampleTime = 0;
    bool unreadFrame = false;  // the staging texture holds a frame not yet read
    IMFMediaBuffer* lastPicture = NULL;
    PendingSample pending = {NULL, 0, 0};
    bool searched = false;  // the source was searched for since set-up
    ULONGLONG lastSearch = 0;
    PacingGrid grid = NewPacingGrid();
    ULONGLONG lastLook = 0;  // when an iteration last found the recording going on
    HRESULT writeResult = S_OK;

    while (g_recording && SUCCEEDED(writeResult))
    {
        if (g_paused)
        {
            if (grid.running)
            {
                StopGrid(grid, HaltMoment(lastLook));
                RequireSystemAwake(false);
            }
            Sleep(kPausedSleepMs);
            continue;
        }

        ULONGLONG now = GridNow();
        lastLook = now;
        if (!grid.running)
        {
            StartGrid(grid, now);
            RequireSystemAwake(true);
        }

        if (source.duplication == NULL)
        {
            // The source was lost: search again at once, then at most once a
            // second, and until then go on with the last picture. A search
            // iteration writes nothing and is not paced; the grid gives the
            // time it took to the picture before.
            if (!searched || now - lastSearch >= kSearchRetryMs)
            {
                searched = true;
                lastSearch = now;
                unreadFrame = false;
                ReopenSource(source, pictureSize);
                continue;
            }
        }
        UINT64 iterationSlot = grid.filled;
        if (source.duplication != NULL)
        {
            HRESULT dropped = S_OK;
            HRESULT hr = StageNextFrame(source, dropped);
            CoverStall(grid, GridNow());
            if (FAILED(dropped))
            {
                written.captureFailure = dropped;
            }
            if (hr == S_OK)
            {
                unreadFrame = true;
                written.captureFailure = S_OK;
            }
            else if (FAILED(hr))
            {
                // A mode change, a desktop switch, a driver update or reset:
                // the duplication and its device are rebuilt.
                written.captureFailure = hr;
                ReleaseSource(source);
                unreadFrame = false;
                continue;
            }
        }

        IMFMediaBuffer* picture = NULL;
        if (unreadFrame)
        {
            // The picture before stood until now. It goes to the writer
            // before the new one is read, so that the writer can let go of
            // the one it had: no more than two whole pictures are held.
            writeResult = WritePending(pending, grid, sink, sampleTime, written);
            if (FAILED(writeResult))
            {
                break;
            }
            HRESULT mapResult = S_OK;
            HRESULT readResult = S_OK;
            picture = ReadStagedPicture(source, pictureSize, mapResult, readResult);
            if (FAILED(readResult))
            {
                written.captureFailure = readResult;
            }
            if (FAILED(mapResult))
            {
                // The staged picture can no longer be read: rebuild.
                ReleaseSource(source);
                unreadFrame = false;
            }
            else if (picture != NULL)
            {
                unreadFrame = false;
            }
        }
        if (picture == NULL && lastPicture != NULL)
        {
            // The screen did not change, or the new picture could not be
            // read: the last picture again.
            picture = lastPicture;
            picture->AddRef();
        }
        if (picture != NULL)
        {
            // The first picture stands from the start of the iteration that
            // fetched it, however long the first grab took; any later one
            // from where the picture before it ended.
            writeResult = TakePicture(pending, picture, iterationSlot, grid, sink, sampleTime, written);
            SafeRelease(lastPicture);
            lastPicture = picture;
            if (FAILED(writeResult))
            {
                break;
            }
        }

        DWORD untilSlotEnd = FillSlot(grid, GridNow());
        if (untilSlotEnd > 0)
        {
            Sleep(untilSlotEnd);
        }
    }

    if (SUCCEEDED(writeResult))
    {
        // Stop, too, ends the recorded time where it was pressed.
        if (grid.running)
        {
            StopGrid(grid, HaltMoment(lastLook));
        }
        writeResult = WritePending(pending, grid, sink, sampleTime, written);
    }
    RequireSystemAwake(false);
    SafeRelease(pending.sample);
    SafeRelease(lastPicture);
    return writeResult;
}
