// The recording worker: start-up of COM and Media Foundation, the set-up of
// the source and the sink writer, the capture loop, the file's finalisation,
// and the report of a failure.
#include "capture/capture_worker.h"

#include <objbase.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <timeapi.h>

#include <string>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/capture_loop.h"
#include "capture/duplication_source.h"
#include "capture/error_report.h"
#include "capture/frame_staging.h"
#include "capture/media_foundation.h"
#include "capture/mp4_finalizer.h"
#include "capture/safe_release.h"
#include "capture/sink_writer_setup.h"

static const UINT kTimerPeriodMs = 1;

// What the error box says of a failed recording: the text and the code.
struct RecordingFailure
{
    const wchar_t* text;
    HRESULT code;
};

// Records the failure of a step; true when the step failed.
static bool Failed(HRESULT hr, StringId text, RecordingFailure& failure)
{
    if (SUCCEEDED(hr))
    {
        return false;
    }
    failure.text = g_strings[text];
    failure.code = hr;
    return true;
}

// Finds the output, creates its staging texture and opens the sink writer
// for a recording of the output's size, or of half of it where H.264
// players would not take the whole (pictureSize). False, with the failure,
// when a step failed; what was made is left for the caller to release.
static bool SetUpRecording(const std::wstring& outputPath, CaptureSource& source, PictureSize& pictureSize,
                           IMFSinkWriter** sinkWriter, DWORD* streamIndex, bool* fragmented, RecordingFailure& failure)
{
    HRESULT lastFailure = S_OK;
    if (!FindDuplicationTarget(source, lastFailure))
    {
        // The code is S_OK when there was no output to duplicate at all.
        failure.text = g_strings[ErrCaptureInit];
        failure.code = lastFailure;
        return false;
    }
    pictureSize = ChoosePictureSize(source.width, source.height);
    PlanCopy(source, pictureSize);
    if (Failed(CreateStagingTexture(source), ErrStagingTexture, failure))
    {
        return false;
    }
    StringId failedStep = ErrCreateOutput;
    HRESULT hr = OpenSinkWriter(outputPath, pictureSize.width, pictureSize.height, sinkWriter, streamIndex, &failedStep,
                                fragmented);
    return !Failed(hr, failedStep, failure);
}

// Finalises the file after the loop. A file that could not be written
// completely is reported, never shown as saved; Finalize still closes what
// was written. A recording stopped before its first sample is no failure,
// but its file holds nothing that plays, and the writer says so. True when
// the file holds pictures and is kept; *finished tells whether Finalize
// succeeded on it.
static bool FinishFile(IMFSinkWriter* sinkWriter, HRESULT loopResult, UINT64 samplesWritten, bool* finished,
                       RecordingFailure& failure)
{
    HRESULT finalizeResult = sinkWriter->Finalize();
    bool empty = samplesWritten == 0;
    *finished = SUCCEEDED(finalizeResult) && !empty;
    if (empty && finalizeResult == MF_E_SINK_NO_SAMPLES_PROCESSED)
    {
        finalizeResult = S_OK;
    }
    if (!Failed(loopResult, ErrWriteFailed, failure))
    {
        Failed(finalizeResult, ErrWriteFailed, failure);
    }
    return !empty;
}

// Makes the fragments that the writer finished a standard MP4, once nothing
// of the writer holds the file open; after a failed write, of the fragments
// that are whole, the torn tail cut away. A layout the finaliser does not read,
// or a file it cannot open, stays fragmented and plays as it is; a file
// without one whole picture is removed; a write that
// fails (a full disk) is reported as the writer's own failures are, with the
// file left as its whole fragments.
static void MakeStandardFile(const std::wstring& outputPath, RecordingFailure& failure)
{
    HRESULT hr = FinalizeFragmentedMp4File(outputPath.c_str());
    if (hr == MF_E_SINK_NO_SAMPLES_PROCESSED)
    {
        // Not one picture reached the file whole: nothing of it plays.
        DeleteFileW(outputPath.c_str());
    }
    if (failure.text == NULL)
    {
        Failed(hr, ErrWriteFailed, failure);
    }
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
    IMFSinkWriter* sinkWriter = NULL;
    DWORD streamIndex = 0;
    bool fragmented = false;
    RecordingFailure failure = {NULL, S_OK};
    // Until writing has begun, the file (the name Start claimed, or what the
    // writer made of it) holds nothing: a failed set-up leaves nothing behind.
    bool keepOutput = false;
    bool finished = false;

    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    // Without Media Foundation nothing can be encoded: the box says so, with
    // the code of the load or of MFStartup.
    HRESULT startup = StartMediaFoundation();
    // The recording keeps the pictures of set-up, whatever mode the output
    // has when the source is rebuilt.
    PictureSize pictureSize = {};
    if (!Failed(startup, ErrEncoderUnsupported, failure) &&
        SetUpRecording(outputPath, source, pictureSize, &sinkWriter, &streamIndex, &fragmented, failure))
    {
        UINT64 samplesWritten = 0;
        // A finer timer period while recording: at the default one, Sleep
        // and the acquisition's time-out end on the next 15.6 ms tick, and
        // the pictures would come unevenly.
        timeBeginPeriod(kTimerPeriodMs);
        HRESULT hr = RunCaptureLoop(source, sinkWriter, streamIndex, pictureSize, samplesWritten);
        timeEndPeriod(kTimerPeriodMs);
        keepOutput = FinishFile(sinkWriter, hr, samplesWritten, &finished, failure);
    }

    SafeRelease(sinkWriter);
    ReleaseSource(source);
    if (SUCCEEDED(startup))
    {
        StopMediaFoundation();
    }
    CoUninitialize();
    if (!keepOutput)
    {
        RemoveUnplayableOutput(outputPath);
    }
    else if (fragmented)
    {
        MakeStandardFile(outputPath, failure);
    }
    if (failure.text != NULL)
    {
        ReportRecordingError(failure.text, failure.code);
    }
    return 0;
}
