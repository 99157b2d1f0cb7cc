// The recording worker: set-up of the duplication and the sink writer, the
// capture loop paced on a 1/30 s grid, and finalisation.
#include "capture/capture_worker.h"

#include <objbase.h>
#include <codecapi.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/duplication_source.h"
#include "capture/error_report.h"
#include "capture/frame_copy.h"

static const UINT kAcquireTimeoutMs = 33;
static const DWORD kPausedSleepMs = 50;
static const LONGLONG kSampleDuration = 333333;  // 1/30 s in 100-ns units, cut to a whole number
static const UINT kSlotsPerSecond = 30;
static const UINT kMaxCatchUpSamples = 30;
static const DWORD kSearchRetryMs = 1000;
static const UINT32 kAverageBitRate = 8000000;
static const UINT64 kFrameRate30 = (30ULL << 32) | 1;
static const UINT64 kSquarePixels = (1ULL << 32) | 1;

// The loop's time grid: slot k of unpaused time ends k * 1000 / 30 ms after
// origin. Each iteration fills one slot; slots that passed while the loop was
// busy are filled with the last picture, so the file's time line keeps pace
// with the clock. origin moves on by 1000 ms every 30 slots, which keeps the
// numbers small; a pause stops the grid and the next iteration restarts it
// where it stood.
struct PacingGrid
{
    DWORD origin;
    UINT slot;
    bool running;
};

static DWORD SlotEnd(UINT slot)
{
    return static_cast<DWORD>(static_cast<UINT64>(slot) * 1000 / kSlotsPerSecond);
}

static void StartGrid(PacingGrid& grid, DWORD now)
{
    grid.origin = now - SlotEnd(grid.slot);
    grid.running = true;
}

static void NormalizeGrid(PacingGrid& grid)
{
    while (grid.slot >= kSlotsPerSecond)
    {
        grid.slot -= kSlotsPerSecond;
        grid.origin += 1000;
    }
}

// Ends the current slot: sleeps until its end when time is left, otherwise
// returns how many further slots have passed already (the samples owed), at
// most kMaxCatchUpSamples. A longer stall is forgiven beyond that: the grid
// restarts from now.
static UINT PaceToGrid(PacingGrid& grid)
{
    DWORD now = GetTickCount();
    DWORD elapsed = now - grid.origin;
    grid.slot += 1;
    DWORD slotEnd = SlotEnd(grid.slot);
    if (elapsed < slotEnd)
    {
        Sleep(slotEnd - elapsed);
        NormalizeGrid(grid);
        return 0;
    }
    UINT missed = 0;
    while (SlotEnd(grid.slot + 1) <= elapsed)
    {
        if (missed == kMaxCatchUpSamples)
        {
            grid.origin = now - SlotEnd(grid.slot);
            break;
        }
        ++missed;
        ++grid.slot;
    }
    NormalizeGrid(grid);
    return missed;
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

// Copies the top-left copyWidth x copyHeight pixels of a desktop frame into
// the staging texture. False when the frame has no texture to copy from.
static bool CopyFrame(ID3D11DeviceContext* context, ID3D11Texture2D* stagingTexture, IDXGIResource* resource,
                      UINT copyWidth, UINT copyHeight)
{
    ID3D11Texture2D* frameTexture = NULL;
    if (FAILED(resource->QueryInterface(IID_ID3D11Texture2D, reinterpret_cast<void**>(&frameTexture))))
    {
        return false;
    }
    D3D11_BOX box;
    box.left = 0;
    box.top = 0;
    box.front = 0;
    box.right = copyWidth;
    box.bottom = copyHeight;
    box.back = 1;
    context->CopySubresourceRegion(stagingTexture, 0, 0, 0, 0, frameTexture, 0, &box);
    frameTexture->Release();
    return true;
}

// Reads the staged picture into a new buffer, bottom row first, rows of
// width * 4 bytes without gaps. Null when Map, the buffer or its Lock failed:
// that picture is dropped.
static IMFMediaBuffer* ReadStagedPicture(ID3D11DeviceContext* context, ID3D11Texture2D* stagingTexture, UINT width,
                                         UINT height, DWORD frameBytes)
{
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (FAILED(context->Map(stagingTexture, 0, D3D11_MAP_READ, 0, &mapped)))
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
        CopyRowsBottomUp(data, static_cast<const BYTE*>(mapped.pData), width, height, mapped.RowPitch);
        buffer->Unlock();
        buffer->SetCurrentLength(frameBytes);
    }
    context->Unmap(stagingTexture, 0);
    return buffer;
}

// Hands the picture to the writer as the sample at sampleTime. A sample that
// cannot be created is dropped and uses up no time stamp.
static HRESULT WritePicture(IMFSinkWriter* sinkWriter, DWORD streamIndex, IMFMediaBuffer* picture,
                            LONGLONG& sampleTime)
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
    return hr;
}

// Releases the duplication and what belongs to its device, newest first.
static void ReleaseSource(ID3D11Device*& device, ID3D11DeviceContext*& context,
                          IDXGIOutputDuplication*& duplication, ID3D11Texture2D*& stagingTexture)
{
    if (stagingTexture != NULL)
    {
        stagingTexture->Release();
        stagingTexture = NULL;
    }
    if (duplication != NULL)
    {
        duplication->Release();
        duplication = NULL;
    }
    if (context != NULL)
    {
        context->Release();
        context = NULL;
    }
    if (device != NULL)
    {
        device->Release();
        device = NULL;
    }
}

// Opens the desktop again after the duplication was lost, with a staging
// texture of the recording's size on the new device. The recording keeps its
// size: a larger output is cropped to its top-left part, a smaller one leaves
// the rest of the picture black. False when no output could be opened; then
// nothing is held.
static bool ReopenSource(ID3D11Device*& device, ID3D11DeviceContext*& context, IDXGIOutputDuplication*& duplication,
                         ID3D11Texture2D*& stagingTexture, UINT width, UINT height, UINT& copyWidth,
                         UINT& copyHeight)
{
    UINT outputWidth = 0;
    UINT outputHeight = 0;
    HRESULT lastFailure = S_OK;
    if (!FindDuplicationTarget(device, context, duplication, outputWidth, outputHeight, lastFailure))
    {
        return false;
    }
    HRESULT hr;
    if (outputWidth < width || outputHeight < height)
    {
        std::vector<BYTE> black(static_cast<size_t>(width) * height * 4, 0);
        D3D11_SUBRESOURCE_DATA initialData;
        initialData.pSysMem = &black[0];
        initialData.SysMemPitch = width * 4;
        initialData.SysMemSlicePitch = 0;
        hr = CreateStagingTexture(device, width, height, &initialData, &stagingTexture);
    }
    else
    {
        hr = CreateStagingTexture(device, width, height, NULL, &stagingTexture);
    }
    if (FAILED(hr))
    {
        stagingTexture = NULL;
        ReleaseSource(device, context, duplication, stagingTexture);
        return false;
    }
    copyWidth = outputWidth < width ? outputWidth : width;
    copyHeight = outputHeight < height ? outputHeight : height;
    return true;
}

// Records until g_recording is cleared. Returns S_OK, or the code of the first
// failed WriteSample, which ends the recording at once.
static HRESULT RunCaptureLoop(ID3D11Device*& device, ID3D11DeviceContext*& context,
                              IDXGIOutputDuplication*& duplication, ID3D11Texture2D*& stagingTexture,
                              IMFSinkWriter* sinkWriter, DWORD streamIndex, UINT width, UINT height)
{
    const DWORD frameBytes = width * height * 4;
    LONGLONG sampleTime = 0;
    bool frameStaged = false;        // the recording has a picture
    bool textureHoldsFrame = false;  // the current staging texture holds a copied frame
    IMFMediaBuffer* lastPicture = NULL;
    UINT copyWidth = width;
    UINT copyHeight = height;
    DWORD lastSearch = 0;
    PacingGrid grid = {0, 0, false};
    HRESULT writeResult = S_OK;

    while (g_recording && SUCCEEDED(writeResult))
    {
        if (g_paused)
        {
            grid.running = false;
            Sleep(kPausedSleepMs);
            continue;
        }

        DWORD iterationStart = GetTickCount();
        if (!grid.running)
        {
            StartGrid(grid, iterationStart);
        }

        if (duplication == NULL)
        {
            // The output was lost and not found again: retry at most once a
            // second, and until then go on with the last picture.
            if (iterationStart - lastSearch >= kSearchRetryMs)
            {
                textureHoldsFrame = false;
                if (!ReopenSource(device, context, duplication, stagingTexture, width, height, copyWidth,
                                  copyHeight))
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
            HRESULT hr = duplication->AcquireNextFrame(kAcquireTimeoutMs, &frameInfo, &resource);
            if (SUCCEEDED(hr))
            {
                if (CopyFrame(context, stagingTexture, resource, copyWidth, copyHeight))
                {
                    frameStaged = true;
                    textureHoldsFrame = true;
                }
                resource->Release();
                duplication->ReleaseFrame();
            }
            else if (hr == DXGI_ERROR_ACCESS_LOST)
            {
                // A mode change or a desktop switch: rebuild the duplication.
                // This iteration writes nothing and is not paced; the grid
                // owes the time it took to the next one.
                textureHoldsFrame = false;
                ReleaseSource(device, context, duplication, stagingTexture);
                if (!ReopenSource(device, context, duplication, stagingTexture, width, height, copyWidth,
                                  copyHeight))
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
                picture = ReadStagedPicture(context, stagingTexture, width, height, frameBytes);
            }
            else if (lastPicture != NULL)
            {
                picture = lastPicture;
                picture->AddRef();
            }
            if (picture != NULL)
            {
                writeResult = WritePicture(sinkWriter, streamIndex, picture, sampleTime);
                if (lastPicture != NULL)
                {
                    lastPicture->Release();
                }
                lastPicture = picture;
            }
        }
        if (FAILED(writeResult))
        {
            break;
        }

        UINT owed = PaceToGrid(grid);
        for (UINT i = 0; i < owed && lastPicture != NULL && SUCCEEDED(writeResult); ++i)
        {
            writeResult = WritePicture(sinkWriter, streamIndex, lastPicture, sampleTime);
        }
    }

    if (lastPicture != NULL)
    {
        lastPicture->Release();
    }
    return writeResult;
}

// Removes an output file that holds no picture, once the writer has let go
// of it, so nothing useless is left in the user's folder.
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

    ID3D11Device* device = NULL;
    ID3D11DeviceContext* context = NULL;
    IDXGIOutputDuplication* duplication = NULL;
    UINT width = 0;
    UINT height = 0;
    HRESULT lastFailure = S_OK;
    ID3D11Texture2D* stagingTexture = NULL;
    IMFSinkWriter* sinkWriter = NULL;
    DWORD streamIndex = 0;
    UINT64 frameSize = 0;
    const wchar_t* failureText = NULL;
    HRESULT failureCode = S_OK;
    HRESULT hr = S_OK;
    // Until writing has begun, the file (the name Start claimed, or what the
    // writer made of it) holds nothing: a failed set-up leaves nothing behind.
    bool removeOutput = true;

    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);

    if (!FindDuplicationTarget(device, context, duplication, width, height, lastFailure))
    {
        failureText = g_strings[ErrCaptureInit];
        failureCode = lastFailure;
        goto Done;
    }

    hr = CreateStagingTexture(device, width, height, NULL, &stagingTexture);
    if (FAILED(hr))
    {
        stagingTexture = NULL;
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

    hr = RunCaptureLoop(device, context, duplication, stagingTexture, sinkWriter, streamIndex, width, height);

    // A file that could not be written completely is reported, never shown
    // as saved; Finalize still closes what was written.
    {
        HRESULT finalizeResult = sinkWriter->Finalize();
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
    if (sinkWriter != NULL)
    {
        sinkWriter->Release();
    }
    ReleaseSource(device, context, duplication, stagingTexture);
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
