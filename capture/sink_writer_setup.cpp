// The sink writer's set-up: the file, the H.264 stream and the RGB32 input.
#include "capture/sink_writer_setup.h"

#include <codecapi.h>
#include <mfapi.h>
#include <mfidl.h>

#include "capture/media_foundation.h"

static const UINT32 kAverageBitRate = 8000000;
static const UINT64 kFrameRate30 = (30ULL << 32) | 1;
static const UINT64 kSquarePixels = (1ULL << 32) | 1;
// A key frame at least every two seconds: the fragmented sink closes a
// fragment only at a key frame, so this bounds what a crash can lose. The
// encoder reads it from the encoding parameters (CODECAPI_AVEncMPVGOPSize,
// whose default 0 leaves the spacing to the encoder); the output type says
// it too, for whatever reads the type.
static const UINT32 kGopSize = 60;

// The writer on the path's ".mp4" file: an MPEG-4 file written in fragments,
// which plays as far as it was written whatever ends the program, or the
// default MPEG-4 container, whose index is written only by Finalize; with
// hardware encoders allowed, or only the software one.
static HRESULT CreateSinkWriter(const std::wstring& outputPath, bool fragmented, bool hardware,
                                IMFSinkWriter** sinkWriter)
{
    IMFAttributes* attributes = NULL;
    HRESULT hr = g_mediaFoundation.MFCreateAttributes(&attributes, fragmented ? 3 : 2);
    if (FAILED(hr))
    {
        return hr;
    }
    attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, hardware ? TRUE : FALSE);
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    if (fragmented)
    {
        attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_FMPEG4);
    }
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
    outputType->SetUINT32(MF_MT_MAX_KEYFRAME_SPACING, kGopSize);
    *streamIndex = 0;
    hr = sinkWriter->AddStream(outputType, streamIndex);
    outputType->Release();
    return hr;
}

// The RGB32 pictures that the loop feeds, bottom row first: the negative
// stride says so, so that no converter the writer loads has to guess. The
// encoder that the writer loads for them takes its settings from the
// encoding parameters.
static HRESULT SetPictureInput(IMFSinkWriter* sinkWriter, DWORD streamIndex, UINT64 frameSize, UINT width)
{
    IMFMediaType* inputType = NULL;
    IMFAttributes* encodingParameters = NULL;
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
    hr = g_mediaFoundation.MFCreateAttributes(&encodingParameters, 1);
    if (FAILED(hr))
    {
        inputType->Release();
        return hr;
    }
    encodingParameters->SetUINT32(CODECAPI_AVEncMPVGOPSize, kGopSize);
    hr = sinkWriter->SetInputMediaType(streamIndex, inputType, encodingParameters);
    encodingParameters->Release();
    inputType->Release();
    return hr;
}

// The writer in the sink's way, to the beginning of writing.
static HRESULT OpenInWay(RecordingSink& sink, StringId* failedStep)
{
    *failedStep = ErrCreateOutput;
    HRESULT hr = CreateSinkWriter(sink.path, sink.fragmented, sink.hardware, &sink.writer);
    if (FAILED(hr))
    {
        sink.writer = NULL;
        return hr;
    }

    UINT64 frameSize = (static_cast<UINT64>(sink.width) << 32) | sink.height;
    *failedStep = ErrEncoderUnsupported;
    hr = AddVideoStream(sink.writer, frameSize, &sink.streamIndex);
    if (FAILED(hr))
    {
        return hr;
    }

    *failedStep = ErrInputType;
    hr = SetPictureInput(sink.writer, sink.streamIndex, frameSize, sink.width);
    if (FAILED(hr))
    {
        return hr;
    }

    *failedStep = ErrBeginWriting;
    hr = sink.writer->BeginWriting();
    sink.writing = SUCCEEDED(hr);
    return hr;
}

// The way after one that failed: an encoder that would not start (at
// BeginWriting, or at its first sample) is left out by going without
// hardware encoders, then without the fragmented container; a step before
// (a system without the fragmented sink) goes to the default container.
// False when no way is left.
static bool NextWay(RecordingSink& sink, bool encoderStart)
{
    if (encoderStart && sink.hardware)
    {
        sink.hardware = false;
        return true;
    }
    if (sink.fragmented)
    {
        sink.fragmented = false;
        return true;
    }
    return false;
}

static void ReleaseWriter(RecordingSink& sink)
{
    if (sink.writer != NULL)
    {
        sink.writer->Release();
        sink.writer = NULL;
    }
    sink.writing = false;
}

// Opens the sink in its way, and in the ways after it while one fails: the
// same file made anew each time.
static HRESULT OpenFromWay(RecordingSink& sink, StringId* failedStep)
{
    for (;;)
    {
        HRESULT hr = OpenInWay(sink, failedStep);
        if (SUCCEEDED(hr) || !NextWay(sink, *failedStep == ErrBeginWriting))
        {
            return hr;
        }
        ReleaseWriter(sink);
    }
}

HRESULT OpenSinkWriter(RecordingSink& sink, StringId* failedStep)
{
    sink.writer = NULL;
    sink.streamIndex = 0;
    sink.fragmented = true;
    sink.hardware = true;
    sink.writing = false;
    // No folder, no path: nothing is created anywhere.
    *failedStep = ErrCreateOutput;
    if (sink.path.empty())
    {
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    }
    return OpenFromWay(sink, failedStep);
}

HRESULT RestartSinkWriter(RecordingSink& sink, StringId* failedStep)
{
    if (!NextWay(sink, true))
    {
        return S_FALSE;
    }
    ReleaseWriter(sink);
    return OpenFromWay(sink, failedStep);
}
