// The recording worker: set-up of the duplication and the sink writer, the
// capture loop paced on a 1/30 s grid, and finalisation.
#include "capture/capture_worker.h"

#include <objbase.h>
#include <codecapi.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <timeapi.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/duplication_source.h"
#include "capture/error_report.h"
#include "capture/frame_copy.h"
#include "capture/pacing_grid.h"

static const UINT kAcquireTimeoutMs = 33;
static const DWORD kPausedSleepMs = 50;
static const LONGLONG kSampleDuration = 333333;  // 1/30 s in 100-ns units, cut to a whole number
static const UINT kTimerPeriodMs = 1;
static const ULONGLONG kSearchRetryMs = 1000;
static const UINT32 kAverageBitRate = 8000000;
static const UINT64 kFrameRate30 = (30ULL << 32) | 1;
static const UINT64 kSquarePixels = (1ULL << 32) | 1;

// Releases an interface that may be null, and forgets it.
template <class T>
static void SafeRelease(T*& object)
{
    if (object != NULL)
    {
        object->Release();
        object = NULL;
    }
}

static HRESULT CreateStagingTexture(ID3D11Device* device, UINT width, UINT height,
                                    const D3D11_SUBRESOURCE_DATA* initialData, ID3D11Texture2D** texture)
{
    D3D11_TEXTURE2D_DESC desc;
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    return device->CreateTexture2D(&desc, initialData, texture);
}

// The writer takes the container from the path's ".mp4" extension.
static HRESULT CreateSinkWriter(const std::wstring& outputPath, IMFSinkWriter** sinkWriter)
{
    IMFAttributes* attributes = NULL;
    HRESULT hr = MFCreateAttributes(&attributes, 2);
    if (FAILED(hr))
    {
        return hr;
    }
    attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE);
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    hr = MFCreateSinkWriterFromURL(outputPath.c_str(), NULL, attributes, sinkWriter);
    attributes->Release();
    return hr;
}

// The H.264 stream of the file.
static HRESULT AddVideoStream(IMFSinkWriter* sinkWriter, UINT64 frameSize, DWORD* streamIndex)
{
    IMFMediaType* outputType = NULL;
    HRESULT hr = MFCreateMediaType(&outputType);
    if (FAILED(hr))
    {
        return hr;
    }
    outputType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    outputType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    outputType->SetUINT32(MF_MT_AVG_BITRATE, kAverageBitRate);
    outputType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    outputType->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Main);
    outputType->SetUINT64(MF_MT_FRAME_SIZE, frameSize);
    outputType->SetUINT64(MF_MT_FRAME_RATE, kFrameRate30);
    outputType->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, kSquarePixels);
    *streamIndex = 0;
    hr = sinkWriter->AddStream(outputType, streamIndex);
    outputType->Release();
    return hr;
}

// The RGB32 pictures that the loop feeds, bottom row first: the negative
// stride says so, so that no converter the writer loads has to guess.
static HRESULT SetPictureInput(IMFSinkWriter* sinkWriter, DWORD streamIndex, UINT64 frameSize, UINT width)
{
    IMFMediaType* inputType = NULL;
    HRESULT hr = MFCreateMediaType(&inputType);
    if (FAILED(hr))
    {
        return hr;
    }
    inputType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    inputType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    inputType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    inputType->SetUINT64(MF_MT_FRAME_SIZE, frameSize);
    inputType->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-static_cast<INT32>(width * 4)));
    inputType->SetUINT64(MF_MT_FRAME_RATE, kFrameRate30);
    inputType->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, kSquarePixels);
    hr = sinkWriter->SetInputMediaType(streamIndex, inputType, NULL);
    inputType->Release();
    return hr;
}

// The duplication and what belongs to its device: the staging texture holds
// the recording's picture in the orientation in which the duplication
// delivers the desktop image, and copyBox is the part of that image that the
// recording shows, which lands at (copyX, copyY) in the staging texture.
struct CaptureSource
{
    ID3D11Device* device;
    ID3D11DeviceContext* context;
    IDXGIOutputDuplication* duplication;
    ID3D11Texture2D* stagingTexture;
    D3D11_BOX copyBox;
    UINT copyX;
    UINT copyY;
    DXGI_MODE_ROTATION rotation;  // how far the delivered image is turned from upright
};

// Reads how the duplication delivers the desktop and plans the copy of the
// top-left width x height pixels of the upright picture. The staging texture
// gets the delivered orientation; textureWidth and textureHeight receive its
// size. True when the output is smaller than the recording, so that part of
// the picture stays black.
static bool PlanCopy(CaptureSource& source, UINT width, UINT height, UINT& textureWidth, UINT& textureHeight)
{
    DXGI_OUTDUPL_DESC desc;
    source.duplication->GetDesc(&desc);
    source.rotation = desc.Rotation;
    bool sideways = TurnsSideways(desc.Rotation);
    UINT uprightWidth = sideways ? desc.ModeDesc.Height : desc.ModeDesc.Width;
    UINT uprightHeight = sideways ? desc.ModeDesc.Width : desc.ModeDesc.Height;
    UINT copyWidth = uprightWidth < width ? uprightWidth : width;
    UINT copyHeight = uprightHeight < height ? uprightHeight : height;
    RECT from = DeliveredRect(desc.Rotation, uprightWidth, uprightHeight, copyWidth, copyHeight);
    RECT to = DeliveredRect(desc.Rotation, width, height, copyWidth, copyHeight);
    source.copyBox.left = from.left;
    source.copyBox.top = from.top;
    source.copyBox.front = 0;
    source.copyBox.right = from.right;
    source.copyBox.bottom = from.bottom;
    source.copyBox.back = 1;
    source.copyX = to.left;
    source.copyY = to.top;
    textureWidth = sideways ? height : width;
    textureHeight = sideways ? width : height;
    return copyWidth < width || copyHeight < height;
}

// Copies the recording's part of a desktop frame into the staging texture.
// False when the frame has no texture to copy from.
static bool CopyFrame(const CaptureSource& source, IDXGIResource* resource)
{
    ID3D11Texture2D* frameTexture = NULL;
    if (FAILED(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&frameTexture))))
    {
        return false;
    }
    source.context->CopySubresourceRegion(source.stagingTexture, 0, source.copyX, source.copyY, 0, frameTexture, 0,
                                          &source.copyBox);
    frameTexture->Release();
    return true;
}

// Reads the staged picture into a new buffer, bottom row first, rows of
// width * 4 bytes without gaps. Null when Map, the buffer or its Lock failed:
// that picture is dropped. mapResult receives the result of Map: a failed Map
// means that the device can no longer be read (removed or reset).
static IMFMediaBuffer* ReadStagedPicture(const CaptureSource& source, UINT width, UINT height, DWORD frameBytes,
                                         HRESULT& mapResult)
{
    D3D11_MAPPED_SUBRESOURCE mapped;
    mapResult = source.context->Map(source.stagingTexture, 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(mapResult))
    {
        return NULL;
    }
    IMFMediaBuffer* buffer = NULL;
    BYTE* data = NULL;
    if (FAILED(MFCreateMemoryBuffer(frameBytes, &buffer)))
    {
        buffer = NULL;
    }
    else if (FAILED(buffer->Lock(&data, NULL, NULL)))
    {
        buffer->Release();
        buffer = NULL;
    }
    else
    {
        CopyPictureBottomUp(data, static_cast<const BYTE*>(mapped.pData), width, height, mapped.RowPitch,
                            source.rotation);
        buffer->Unlock();
        buffer->SetCurrentLength(frameBytes);
    }
    source.context->Unmap(source.stagingTexture, 0);
    return buffer;
}

// The latest picture, held back until the next one comes: only then is it
// known how long it stood on the screen. It covers the grid's slots from
// firstSlot to the grid's filled count.
struct PendingSample
{
    IMFSample* sample;
    UINT64 firstSlot;
};

// Hands the pending picture to the writer as the sample at sampleTime, lasting
// the slots that it covered: one while the loop keeps up, more when the
// writer or the whole process was slower than the screen.
static HRESULT WritePending(PendingSample& pending, const PacingGrid& grid, IMFSinkWriter* sinkWriter,
                            DWORD streamIndex, LONGLONG& sampleTime, UINT64& samplesWritten)
{
    if (pending.sample == NULL)
    {
        return S_OK;
    }
    UINT64 slots = grid.filled > pending.firstSlot ? grid.filled - pending.firstSlot : 1;
    LONGLONG duration = static_cast<LONGLONG>(slots) * kSampleDuration;
    pending.sample->SetSampleTime(sampleTime);
    pending.sample->SetSampleDuration(duration);
    HRESULT hr = sinkWriter->WriteSample(streamIndex, pending.sample);
    SafeRelease(pending.sample);
    sampleTime += duration;
    if (SUCCEEDED(hr))
    {
        ++samplesWritten;
    }
    return hr;
}

// Makes the picture the pending sample from firstSlot on, once the one before
// it is written. A sample that cannot be created drops the picture: the one
// before lasts on.
static HRESULT TakePicture(PendingSample& pending, IMFMediaBuffer* picture, UINT64 firstSlot, const PacingGrid& grid,
                           IMFSinkWriter* sinkWriter, DWORD streamIndex, LONGLONG& sampleTime, UINT64& samplesWritten)
{
    IMFSample* sample = NULL;
    if (FAILED(MFCreateSample(&sample)))
    {
        return S_OK;
    }
    sample->AddBuffer(picture);
    HRESULT hr = WritePending(pending, grid, sinkWriter, streamIndex, sampleTime, samplesWritten);
    pending.sample = sample;
    pending.firstSlot = firstSlot;
    return hr;
}

// Releases the duplication and what belongs to its device, newest first.
static void ReleaseSource(CaptureSource& source)
{
    SafeRelease(source.stagingTexture);
    SafeRelease(source.duplication);
    SafeRelease(source.context);
    SafeRelease(source.device);
}

// Creates the staging texture that the planned copy fills, black where the
// output does not reach.
static HRESULT CreateSourceTexture(CaptureSource& source, UINT width, UINT height)
{
    UINT textureWidth = 0;
    UINT textureHeight = 0;
    HRESULT hr;
    if (PlanCopy(source, width, height, textureWidth, textureHeight))
    {
        std::vector<BYTE> black(static_cast<size_t>(textureWidth) * textureHeight * 4, 0);
        D3D11_SUBRESOURCE_DATA initialData;
        initialData.pSysMem = &black[0];
        initialData.SysMemPitch = textureWidth * 4;
        initialData.SysMemSlicePitch = 0;
        hr = CreateStagingTexture(source.device, textureWidth, textureHeight, &initialData, &source.stagingTexture);
    }
    else
    {
        hr = CreateStagingTexture(source.device, textureWidth, textureHeight, NULL, &source.stagingTexture);
    }
    if (FAILED(hr))
    {
        source.stagingTexture = NULL;
    }
    return hr;
}

// Opens the desktop again after the duplication was lost, with a staging
// texture for the recording's size on the new device. The recording keeps its
// size: a larger output is cropped to its top-left part, a smaller one leaves
// the rest of the picture black. False when no output could be opened; then
// nothing is held.
static bool ReopenSource(CaptureSource& source, UINT width, UINT height)
{
    UINT outputWidth = 0;
    UINT outputHeight = 0;
    HRESULT lastFailure = S_OK;
    if (!FindDuplicationTarget(source.device, source.context, source.duplication, outputWidth, outputHeight,
                               lastFailure))
    {
        return false;
    }
    if (FAILED(CreateSourceTexture(source, width, height)))
    {
        ReleaseSource(source);
        return false;
    }
    return true;
}

// Waits up to the acquisition's time-out for a desktop frame and copies it into
// the staging texture. Returns S_OK when a new picture was staged, S_FALSE
// when the picture did not change (a time-out, a frame that only moved the
// pointer, or one without a texture), and the failure that makes the source
// unusable otherwise: the access lost, the device removed or reset.
static HRESULT StageNextFrame(const CaptureSource& source)
{
    DXGI_OUTDUPL_FRAME_INFO frameInfo;
    IDXGIResource* resource = NULL;
    HRESULT hr = source.duplication->AcquireNextFrame(kAcquireTimeoutMs, &frameInfo, &resource);
    if (hr == DXGI_ERROR_WAIT_TIMEOUT)
    {
        return S_FALSE;
    }
    if (FAILED(hr))
    {
        return hr;
    }
    // A frame without a present time brings a pointer update alone: the
    // desktop image is the one staged already, and the pointer is not drawn.
    bool staged = frameInfo.LastPresentTime.QuadPart != 0 && CopyFrame(source, resource);
    resource->Release();
    source.duplication->ReleaseFrame();
    return staged ? S_OK : S_FALSE;
}

// Records until g_recording is cleared. Returns S_OK, or the code of the first
// failed WriteSample, which ends the recording at once. samplesWritten counts
// the samples that the writer accepted.
static HRESULT RunCaptureLoop(CaptureSource& source, IMFSinkWriter* sinkWriter, DWORD streamIndex, UINT width,
                              UINT height, UINT64& samplesWritten)
{
    const DWORD frameBytes = width * height * 4;
    LONGLONG sampleTime = 0;
    bool unreadFrame = false;  // the staging texture holds a frame not yet read
    IMFMediaBuffer* lastPicture = NULL;
    PendingSample pending = {NULL, 0};
    bool searched = false;  // the source was searched for since set-up
    ULONGLONG lastSearch = 0;
    PacingGrid grid = NewPacingGrid();
    HRESULT writeResult = S_OK;

    while (g_recording && SUCCEEDED(writeResult))
    {
        if (g_paused)
        {
            StopGrid(grid);
            Sleep(kPausedSleepMs);
            continue;
        }

        ULONGLONG now = GridNow();
        if (!grid.running)
        {
            StartGrid(grid, now);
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
                ReopenSource(source, width, height);
                continue;
            }
        }
        UINT64 iterationSlot = grid.filled;
        if (source.duplication != NULL)
        {
            HRESULT hr = StageNextFrame(source);
            CoverStall(grid, GridNow());
            if (hr == S_OK)
            {
                unreadFrame = true;
            }
            else if (FAILED(hr))
            {
                // A mode change, a desktop switch, a driver update or reset:
                // the duplication and its device are rebuilt.
                ReleaseSource(source);
                unreadFrame = false;
                continue;
            }
        }

        IMFMediaBuffer* picture = NULL;
        if (unreadFrame)
        {
            HRESULT mapResult = S_OK;
            picture = ReadStagedPicture(source, width, height, frameBytes, mapResult);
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
        else if (lastPicture != NULL)
        {
            // The screen did not change: the last picture again.
            picture = lastPicture;
            picture->AddRef();
        }
        if (picture != NULL)
        {
            // The first picture stands from the start of the iteration that
            // fetched it, however long the first grab took; any later one
            // from the slot it came in.
            UINT64 firstSlot = lastPicture == NULL ? iterationSlot : grid.filled;
            writeResult =
                TakePicture(pending, picture, firstSlot, grid, sinkWriter, streamIndex, sampleTime, samplesWritten);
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
        writeResult = WritePending(pending, grid, sinkWriter, streamIndex, sampleTime, samplesWritten);
    }
    SafeRelease(pending.sample);
    SafeRelease(lastPicture);
    return writeResult;
}

// Removes an output file that holds no picture, once Media Foundation has
// shut down and nothing of the writer holds the file open any more, so that
// nothing useless is left in the user's folder.
static void RemoveUnplayableOutput(const std::wstring& outputPath)
{
    if (!outputPath.empty())
    {
        DeleteFileW(outputPath.c_str());
    }
}

DWORD WINAPI CaptureThreadProc(LPVOID lpParameter)
{
    std::wstring* pathObject = static_cast<std::wstring*>(lpParameter);
    std::wstring outputPath(*pathObject);
    delete pathObject;

    CaptureSource source = {};
    UINT width = 0;
    UINT height = 0;
    HRESULT lastFailure = S_OK;
    IMFSinkWriter* sinkWriter = NULL;
    DWORD streamIndex = 0;
    UINT64 frameSize = 0;
    UINT64 samplesWritten = 0;
    const wchar_t* failureText = NULL;
    HRESULT failureCode = S_OK;
    HRESULT hr = S_OK;
    // Until writing has begun, the file (the name Start claimed, or what the
    // writer made of it) holds nothing: a failed set-up leaves nothing behind.
    bool removeOutput = true;

    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);

    if (!FindDuplicationTarget(source.device, source.context, source.duplication, width, height, lastFailure))
    {
        failureText = g_strings[ErrCaptureInit];
        failureCode = lastFailure;
        goto Done;
    }

    hr = CreateSourceTexture(source, width, height);
    if (FAILED(hr))
    {
        failureText = g_strings[ErrStagingTexture];
        failureCode = hr;
        goto Done;
    }

    // No folder, no path: nothing is created anywhere.
    hr = outputPath.empty() ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : CreateSinkWriter(outputPath, &sinkWriter);
    if (FAILED(hr))
    {
        sinkWriter = NULL;
        failureText = g_strings[ErrCreateOutput];
        failureCode = hr;
        goto Done;
    }

    frameSize = (static_cast<UINT64>(width) << 32) | height;
    hr = AddVideoStream(sinkWriter, frameSize, &streamIndex);
    if (FAILED(hr))
    {
        failureText = g_strings[ErrEncoderUnsupported];
        failureCode = hr;
        goto Done;
    }

    hr = SetPictureInput(sinkWriter, streamIndex, frameSize, width);
    if (FAILED(hr))
    {
        failureText = g_strings[ErrInputType];
        failureCode = hr;
        goto Done;
    }

    hr = sinkWriter->BeginWriting();
    if (FAILED(hr))
    {
        failureText = g_strings[ErrBeginWriting];
        failureCode = hr;
        goto Done;
    }
    removeOutput = false;

    // A finer timer period while recording: at the default one, Sleep and
    // the acquisition's time-out end on the next 15.6 ms tick, and the
    // pictures would come unevenly.
    timeBeginPeriod(kTimerPeriodMs);
    hr = RunCaptureLoop(source, sinkWriter, streamIndex, width, height, samplesWritten);
    timeEndPeriod(kTimerPeriodMs);

    // A file that could not be written completely is reported, never shown
    // as saved; Finalize still closes what was written. A recording stopped
    // before its first sample is no failure, but its file holds nothing that
    // plays, and the writer says so.
    {
        HRESULT finalizeResult = sinkWriter->Finalize();
        removeOutput = samplesWritten == 0;
        if (removeOutput && finalizeResult == MF_E_SINK_NO_SAMPLES_PROCESSED)
        {
            finalizeResult = S_OK;
        }
        if (FAILED(hr))
        {
            failureText = g_strings[ErrWriteFailed];
            failureCode = hr;
        }
        else if (FAILED(finalizeResult))
        {
            failureText = g_strings[ErrWriteFailed];
            failureCode = finalizeResult;
        }
    }

Done:
    SafeRelease(sinkWriter);
    ReleaseSource(source);
    MFShutdown();
    CoUninitialize();
    if (removeOutput)
    {
        RemoveUnplayableOutput(outputPath);
    }
    if (failureText != NULL)
    {
        ReportRecordingError(failureText, failureCode);
    }
    return 0;
}
