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
static const UINT kMaxCatchUpSamples = 30;       // per iteration; the rest of a debt waits for the next ones
static const UINT kTimerPeriodMs = 1;
static const DWORD kSearchRetryMs = 1000;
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

// The RGB32 pictures that the loop feeds, bottom row first.
static HRESULT SetPictureInput(IMFSinkWriter* sinkWriter, DWORD streamIndex, UINT64 frameSize)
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
// that picture is dropped.
static IMFMediaBuffer* ReadStagedPicture(const CaptureSource& source, UINT width, UINT height, DWORD frameBytes)
{
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (FAILED(source.context->Map(source.stagingTexture, 0, D3D11_MAP_READ, 0, &mapped)))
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

// Hands the picture to the writer as the sample at sampleTime. A sample that
// cannot be created is dropped and uses up no time stamp.
static HRESULT WritePicture(IMFSinkWriter* sinkWriter, DWORD streamIndex, IMFMediaBuffer* picture, LONGLONG& sampleTime,
                            UINT64& samplesWritten)
{
    IMFSample* sample = NULL;
    if (FAILED(MFCreateSample(&sample)))
    {
        return S_OK;
    }
    sample->AddBuffer(picture);
    sample->SetSampleTime(sampleTime);
    sample->SetSampleDuration(kSampleDuration);
    HRESULT hr = sinkWriter->WriteSample(streamIndex, sample);
    sample->Release();
    sampleTime += kSampleDuration;
    if (SUCCEEDED(hr))
    {
        ++samplesWritten;
    }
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

// Writes the samples that the grid owes, all of the last picture, at most
// kMaxCatchUpSamples in one go so that new frames keep coming while a long
// debt is paid off; the rest stays owed. Stop ends the catch-up at once.
static HRESULT CatchUp(PacingGrid& grid, IMFSinkWriter* sinkWriter, DWORD streamIndex, IMFMediaBuffer* lastPicture,
                       LONGLONG& sampleTime, UINT64& samplesWritten)
{
    UINT64 owed = SlotsOwed(grid);
    if (lastPicture == NULL)
    {
        // Nothing to fill them with: time before the first picture is not
        // in the file.
        grid.filled += owed;
        return S_OK;
    }
    HRESULT hr = S_OK;
    for (UINT i = 0; i < owed && i < kMaxCatchUpSamples && g_recording && SUCCEEDED(hr); ++i)
    {
        hr = WritePicture(sinkWriter, streamIndex, lastPicture, sampleTime, samplesWritten);
        grid.filled += 1;
    }
    return hr;
}

// Records until g_recording is cleared. Returns S_OK, or the code of the first
// failed WriteSample, which ends the recording at once. samplesWritten counts
// the samples that the writer accepted.
static HRESULT RunCaptureLoop(CaptureSource& source, IMFSinkWriter* sinkWriter, DWORD streamIndex, UINT width,
                              UINT height, UINT64& samplesWritten)
{
    const DWORD frameBytes = width * height * 4;
    LONGLONG sampleTime = 0;
    bool frameStaged = false;        // the recording has a picture
    bool textureHoldsFrame = false;  // the current staging texture holds a copied frame
    IMFMediaBuffer* lastPicture = NULL;
    DWORD lastSearch = 0;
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

        DWORD iterationStart = GetTickCount();
        if (!grid.running)
        {
            StartGrid(grid, iterationStart);
        }

        if (source.duplication == NULL)
        {
            // The output was lost and not found again: retry at most once a
            // second, and until then go on with the last picture.
            if (iterationStart - lastSearch >= kSearchRetryMs)
            {
                textureHoldsFrame = false;
                if (!ReopenSource(source, width, height))
                {
                    lastSearch = GetTickCount();
                }
                continue;
            }
        }
        else
        {
            DXGI_OUTDUPL_FRAME_INFO frameInfo;
            IDXGIResource* resource = NULL;
            HRESULT hr = source.duplication->AcquireNextFrame(kAcquireTimeoutMs, &frameInfo, &resource);
            if (SUCCEEDED(hr))
            {
                if (CopyFrame(source, resource))
                {
                    frameStaged = true;
                    textureHoldsFrame = true;
                }
                resource->Release();
                source.duplication->ReleaseFrame();
            }
            else if (hr == DXGI_ERROR_ACCESS_LOST)
            {
                // A mode change or a desktop switch: rebuild the duplication.
                // This iteration writes nothing and is not paced; the grid
                // owes the time it took to the next one.
                textureHoldsFrame = false;
                ReleaseSource(source);
                if (!ReopenSource(source, width, height))
                {
                    lastSearch = GetTickCount();
                }
                continue;
            }
            // DXGI_ERROR_WAIT_TIMEOUT and other failures: no new frame, the
            // staged picture is written again.
        }

        if (frameStaged)
        {
            IMFMediaBuffer* picture = NULL;
            if (textureHoldsFrame)
            {
                picture = ReadStagedPicture(source, width, height, frameBytes);
            }
            else if (lastPicture != NULL)
            {
                picture = lastPicture;
                picture->AddRef();
            }
            if (picture != NULL)
            {
                writeResult = WritePicture(sinkWriter, streamIndex, picture, sampleTime, samplesWritten);
                SafeRelease(lastPicture);
                lastPicture = picture;
            }
        }
        if (FAILED(writeResult))
        {
            break;
        }

        DWORD untilSlotEnd = FillSlot(grid, GetTickCount());
        if (untilSlotEnd > 0)
        {
            Sleep(untilSlotEnd);
        }
        else
        {
            writeResult = CatchUp(grid, sinkWriter, streamIndex, lastPicture, sampleTime, samplesWritten);
        }
    }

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

    hr = SetPictureInput(sinkWriter, streamIndex, frameSize);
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
