// The recording worker: start-up of COM and Media Foundation, the set-up of
// the source and the sink writer, the capture loop, the file's finalisation,
// and the report of a failure.
#include "capture/capture_worker.h"

#include <objbase.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <string>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/capture_loop.h"
#include "capture/duplication_source.h"
#include "capture/error_report.h"
#include "capture/frame_staging.h"
#include "capture/media_foundation.h"
#include "capture/mp4_finalizer.h"
#include "capture/pacing_grid.h"
#include "capture/safe_release.h"
#include "capture/sink_writer_setup.h"
#include "capture/system_modules.h"
#include "capture/system_power.h"

static const UINT kTimerPeriodMs = 1;

// What the error box says of a failed recording: the caption, the text and
// the code.
struct RecordingFailure
{
    const wchar_t* caption;
    const wchar_t* text;
    HRESULT code;
};

// Records the failure of a step of set-up; true when the step failed.
static bool Failed(HRESULT hr, StringId text, RecordingFailure& failure)
{
    if (SUCCEEDED(hr))
    {
        return false;
    }
    failure.caption = g_strings[ErrorCaption];
    failure.text = g_strings[text];
    failure.code = hr;
    return true;
}

static bool FileGone(HRESULT hr)
{
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// The text of a failure to write the file: the file's own causes (the disk
// full, the file too large for the drive, the file or its folder gone, access
// denied) whatever call met them, else the text of the call's own failure.
static StringId WriteFailureText(HRESULT hr, StringId otherwise)
{
    if (hr == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || hr == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL))
    {
        return ErrWriteFailed;
    }
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE))
    {
        return ErrFileTooLarge;
    }
    if (FileGone(hr))
    {
        return ErrFileGone;
    }
    if (hr == E_ACCESSDENIED)
    {
        return ErrFileAccessDenied;
    }
    return otherwise;
}

// Records a failure to write the file, with the text of its cause: under the
// caption of a failed recording once the file holds pictures, else under the
// caption of set-up (nothing was recorded). True when it failed.
static bool FailedWriting(HRESULT hr, bool picturesWritten, StringId otherwise, RecordingFailure& failure)
{
    if (!Failed(hr, WriteFailureText(hr, otherwise), failure))
    {
        return false;
    }
    if (picturesWritten)
    {
        failure.caption = g_strings[RecordingErrorCaption];
    }
    return true;
}

// Tells the window when the worker stopped writing by itself, and how much
// of the recording the file holds (100-ns units): its count goes no further.
static void PublishStop(LONGLONG heldUnits)
{
    g_fileMilliseconds = heldUnits > 0 ? static_cast<ULONGLONG>(heldUnits) / 10000 : 0;
    g_writingStoppedAt = GridNow();
}

// Finds the output, creates its staging texture and opens the sink writer
// for a recording of the output's size, or of half of it where H.264
// players would not take the whole (pictureSize). False, with the failure,
// when a step failed; what was made is left for the caller to release.
static bool SetUpRecording(CaptureSource& source, PictureSize& pictureSize, RecordingSink& sink,
                           RecordingFailure& failure)
{
    HRESULT lastFailure = S_OK;
    if (!FindDuplicationTarget(source, lastFailure))
    {
        // The code is S_OK when there was no output to duplicate at all.
        failure.caption = g_strings[ErrorCaption];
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
    sink.width = pictureSize.width;
    sink.height = pictureSize.height;
    StringId failedStep = ErrCreateOutput;
    HRESULT hr = OpenSinkWriter(sink, &failedStep);
    // Beginning to write is the first write of the file: the file's own
    // causes are named as they are later.
    if (failedStep == ErrBeginWriting)
    {
        return !FailedWriting(hr, false, ErrBeginWriting, failure);
    }
    return !Failed(hr, failedStep, failure);
}

// Finalises the file after the loop. A file that could not be written
// completely is reported, never shown as saved; Finalize still closes what
// was written. A recording stopped before its first sample is no failure,
// but its file holds nothing that plays, and the writer says so. A first
// sample refused in every way is the writer's failure to start; a writer
// made anew for it that could not be opened began nothing. A recording in
// which every picture failed to be taken reports that failure. True when the
// file holds pictures and is kept, and then handed to the finaliser too
// (when fragmented) whether Finalize succeeded or not: it makes a standard
// file of what is whole.
static bool FinishFile(RecordingSink& sink, HRESULT loopResult, const WrittenSamples& written,
                       RecordingFailure& failure)
{
    if (!sink.writing)
    {
        Failed(loopResult, written.restartStep, failure);
        return false;
    }
    HRESULT finalizeResult = sink.writer->Finalize();
    bool empty = written.count == 0;
    if (empty && finalizeResult == MF_E_SINK_NO_SAMPLES_PROCESSED)
    {
        finalizeResult = S_OK;
    }
    if (!FailedWriting(loopResult, !empty, empty ? ErrBeginWriting : ErrEncoderStopped, failure))
    {
        // Without a picture, a step of taking them that failed is the cause,
        // and the file holds no time.
        if (empty && Failed(written.captureFailure, ErrCaptureInit, failure))
        {
            PublishStop(0);
        }
        else
        {
            FailedWriting(finalizeResult, !empty, ErrWriteOther, failure);
        }
    }
    return !empty;
}

// Makes the fragments that the writer finished a standard MP4, once nothing
// of the writer holds the file open; after a failed write, of the fragments
// that are whole, the torn tail cut away: the file the writer wrote
// (`writtenFile`), under whatever name it has now, else the file at the path.
// A layout the finaliser does not read stays fragmented and plays as it is; a
// file without one whole picture is removed. A file that it cannot open or
// write (access denied, another program holding it, a full disk) stays as its
// whole fragments, which play: reported so, unless the recording itself
// failed, which the box says first. A file that is not there at all was taken
// away after the writer had finished it (while writing, its handle keeps it
// from being deleted, and a file lost before Finalize is the writer's
// failure).
static void MakeStandardFile(const std::wstring& outputPath, HANDLE writtenFile, RecordingFailure& failure)
{
    LONGLONG held = -1;
    HRESULT hr = writtenFile != INVALID_HANDLE_VALUE ? FinalizeWrittenMp4(writtenFile, outputPath.c_str(), &held)
                                                     : FinalizeFragmentedMp4File(outputPath.c_str(), &held);
    // A recording that stopped by itself shows the time the file holds, a
    // torn last fragment cut away.
    if (held >= 0 && g_writingStoppedAt != kStillWriting)
    {
        g_fileMilliseconds = static_cast<ULONGLONG>(held) / 10000;
    }
    if (hr == MF_E_SINK_NO_SAMPLES_PROCESSED)
    {
        // Not one picture reached the file whole: nothing of it plays.
        DeleteFileW(outputPath.c_str());
        if (failure.text == NULL && Failed(hr, ErrWriteOther, failure))
        {
            failure.caption = g_strings[RecordingErrorCaption];
        }
        return;
    }
    // A file that was there while it was written and is gone now was taken
    // away after the writer had finished it: the recording is lost, and the
    // box says so. Without one (no file was ever made) there is nothing to say.
    bool gone = FileGone(hr);
    if (failure.text == NULL && (!gone || writtenFile != INVALID_HANDLE_VALUE) &&
        Failed(hr, gone ? ErrFileGone : ErrNotStandard, failure))
    {
        failure.caption = g_strings[RecordingErrorCaption];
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
    RecordingSink sink = {outputPath, 0, 0, NULL, 0, false, false, false};
    RecordingFailure failure = {NULL, NULL, S_OK};
    // Until writing has begun, the file (the name Start claimed, or what the
    // writer made of it) holds nothing: a failed set-up leaves nothing behind.
    bool keepOutput = false;
    // The file the writer writes, held without any access, so that it takes
    // no part in the writer's sharing, to be finalised wherever it moves.
    HANDLE writtenFile = INVALID_HANDLE_VALUE;

    // Only a start-up that succeeded is undone: CoUninitialize after a failed
    // one would take down an apartment this thread does not hold.
    HRESULT com = CoInitializeEx(NULL, COINIT_MULTITHREADED);
    // Without Media Foundation nothing can be encoded: the box says so, with
    // the code of the load or of MFStartup.
    HRESULT startup = StartMediaFoundation();
    // The recording keeps the pictures of set-up, whatever mode the output
    // has when the source is rebuilt.
    PictureSize pictureSize = {};
    // Nor can a screen be captured without the graphics and timer modules.
    if (Failed(startup, ErrEncoderUnsupported, failure) || Failed(LoadSystemModules(), ErrCaptureInit, failure) ||
        !SetUpRecording(source, pictureSize, sink, failure))
    {
        PublishStop(0);
    }
    else
    {
        writtenFile = CreateFileW(outputPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
        WrittenSamples written = {0, 0, ErrCreateOutput, S_OK};
        // A finer timer period while recording: at the default one, Sleep
        // and the acquisition's time-out end on the next 15.6 ms tick, and
        // the pictures would come unevenly.
        // Windows 11 would ignore that period, and slow the process, while
        // its window is minimised: the process opts out of both meanwhile.
        OptOutOfPowerThrottling(true);
        g_systemModules.timeBeginPeriod(kTimerPeriodMs);
        HRESULT hr = RunCaptureLoop(source, sink, pictureSize, written);
        g_systemModules.timeEndPeriod(kTimerPeriodMs);
        OptOutOfPowerThrottling(false);
        if (FAILED(hr))
        {
            PublishStop(written.until);
        }
        keepOutput = FinishFile(sink, hr, written, failure);
    }

    SafeRelease(sink.writer);
    ReleaseSource(source);
    FreeSystemModules();
    if (SUCCEEDED(startup))
    {
        StopMediaFoundation();
    }
    if (SUCCEEDED(com))
    {
        CoUninitialize();
    }
    if (!keepOutput)
    {
        RemoveUnplayableOutput(outputPath);
    }
    else if (sink.fragmented)
    {
        MakeStandardFile(outputPath, writtenFile, failure);
    }
    if (writtenFile != INVALID_HANDLE_VALUE)
    {
        CloseHandle(writtenFile);
    }
    if (failure.text != NULL)
    {
        ReportRecordingError(failure.caption, failure.text, failure.code);
    }
    return 0;
}
