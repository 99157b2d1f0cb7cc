// The sink writer's set-up: the file, the H.264 stream and the RGB32 input.
#include "capture/sink_writer_setup.h"

#include <codecapi.h>
#include <mfapi.h>
#include <mfidl.h>

#include "capture/media_foundation.h"

static const UINT32 kAverageBitRate = 8000000;
static const UINT64 kFrameRate30 = (30ULL << 32) | 1;
static const UINT64 kSquarePixels = (1ULL << 32) | 1;

// The writer takes the container from the path's ".mp4" extension.
static HRESULT CreateSinkWriter(const std::wstring& outputPath, IMFSinkWriter** sinkWriter)
{
    IMFAttributes* attributes = NULL;
    HRESULT hr = g_mediaFoundation.MFCreateAttributes(&attributes, 2);
    if (FAILED(hr))
    {
        return hr;
    }
    attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE);
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    hr = g_mediaFoundation.MFCreateSinkWriterFromURL(outputPath.c_str(), NULL, attributes, sinkWriter);
    attributes->Release();
    return hr;
}

// The H.264 stream of the file.
static HRESULT AddVideoStream(IMFSinkWriter* sinkWriter, UINT64 frameSize, DWORD* streamIndex)
{
    IMFMediaType* outputType = NULL;
    HRESULT hr = g_mediaFoundation.MFCreateMediaType(&outputType);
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
    HRESULT hr = g_mediaFoundation.MFCreateMediaType(&inputType);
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

HRESULT OpenSinkWriter(const std::wstring& outputPath, UINT width, UINT height, IMFSinkWriter** sinkWriter,
                       DWORD* streamIndex, StringId* failedStep)
{
    // No folder, no path: nothing is created anywhere.
    *failedStep = ErrCreateOutput;
    HRESULT hr =
        outputPath.empty() ? HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) : CreateSinkWriter(outputPath, sinkWriter);
    if (FAILED(hr))
    {
        *sinkWriter = NULL;
        return hr;
    }

    UINT64 frameSize = (static_cast<UINT64>(width) << 32) | height;
    *failedStep = ErrEncoderUnsupported;
    hr = AddVideoStream(*sinkWriter, frameSize, streamIndex);
    if (FAILED(hr))
    {
        return hr;
    }

    *failedStep = ErrInputType;
    hr = SetPictureInput(*sinkWriter, *streamIndex, frameSize, width);
    if (FAILED(hr))
    {
        return hr;
    }

    *failedStep = ErrBeginWriting;
    return (*sinkWriter)->BeginWriting();
}
