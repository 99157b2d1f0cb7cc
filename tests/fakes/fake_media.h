// Scripted Media Foundation for the unit tests: start-up and shutdown, logged
// attribute stores and media types (every Set call with its key and value;
// SetInputMediaType logs its encoding parameters with what they hold),
// memory buffers, samples, and a sink writer that records each sample it is
// handed (time, duration, bytes), and that writes no file unless asked to
// (below). A sink writer
// asked for the fragmented MPEG-4 container can be made to refuse it at one
// step, as a system without the fragmented sink would; one that allows
// hardware transforms can be made to refuse at BeginWriting or at its first
// sample, as a hardware encoder that cannot start streaming does. Calls are logged in a
// CallLog whose scripts decide results by call number:
//   "MFStartup", "MFShutdown", "MFCreateAttributes", "MFCreateMediaType",
//   "MFCreateSinkWriterFromURL", "MFCreateMemoryBuffer", "Lock", "Unlock",
//   "MFCreateSample", "AddStream", "SetInputMediaType", "BeginWriting",
//   "WriteSample", "Finalize", and the loads of the modules that hold them,
//   "LoadLibraryExW" and "GetProcAddress" (a failure scripted as
//   HRESULT_FROM_WIN32 of the Win32 error that the call sets), and
//   "FreeLibrary". A Media Foundation function called while its module is
//   not loaded fails the test.
#pragma once

#include "compat/seam_media.h"

#include <mferror.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/call_log.h"

namespace fakes {

// What became of one sink writer.
struct WriterReport {
    std::wstring url;
    bool fragmented;
    int accepted;    // samples whose WriteSample succeeded
    bool finalized;  // Finalize was called
    HRESULT finalizeResult;
};

struct WrittenSample {
    DWORD stream;
    LONGLONG time;
    LONGLONG duration;
    DWORD bufferCount;
    std::vector<BYTE> bytes;
};

class FakeMedia : public compat::MediaBackend {
public:
    // Installs itself as the media backend; the destructor puts the previous
    // one back.
    explicit FakeMedia(CallLog& log);
    ~FakeMedia() override;
    FakeMedia(const FakeMedia&) = delete;
    FakeMedia& operator=(const FakeMedia&) = delete;

    HRESULT Startup(ULONG version, DWORD flags) override;
    HRESULT Shutdown() override;
    HRESULT CreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                    IMFSinkWriter** sinkWriter) override;
    HRESULT CreateAttributes(IMFAttributes** attributes, UINT32 initialSize) override;
    HRESULT CreateMediaType(IMFMediaType** type) override;
    HRESULT CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) override;
    HRESULT CreateSample(IMFSample** sample) override;
    DWORD LoadModule(const char* module, DWORD flags) override;
    DWORD FindProcedure(const char* module, const char* procedure) override;
    void FreeModule(const char* module) override;

    // The stream index that AddStream hands out.
    DWORD streamIndex = 0;
    // The call ("MFCreateSinkWriterFromURL", "AddStream", "SetInputMediaType"
    // or "BeginWriting") that fails with MF_E_UNSUPPORTED_BYTESTREAM_TYPE for
    // a writer of the fragmented container; empty: none does.
    std::string refuseFragmentedAt;
    // The call ("BeginWriting", or "WriteSample" for the writer's first
    // sample) at which an encoder that takes its resources only then fails
    // with hardwareRefusal, for a writer that allows hardware transforms;
    // empty: none does.
    std::string refuseHardwareAt;
    HRESULT hardwareRefusal = MF_E_HW_MFT_FAILED_START_STREAMING;
    // What a writer of the fragmented container puts in its file when it
    // accepts its first sample, as the fragmented sink writes its header and
    // fragments as it goes (a fragmented MP4 that another muxer made); empty:
    // no writer writes a file.
    std::string fragmentedFileBytes;
    // The same for a writer of the standard container, which, as the sink
    // creates the file it is given, puts in it what comes before the index
    // (written at Finalize); empty: no such writer writes a file.
    std::string standardFileBytes;

    std::wstring SinkWriterUrl() const;
    // Samples handed to WriteSample, in order, whatever it returned.
    std::vector<WrittenSample> Samples() const;
    // Loads of the Media Foundation modules not yet freed.
    int LoadedModules() const;
    // Start-ups (MFStartup that succeeded) not yet shut down.
    int StartedPlatforms() const;
    // Every sink writer created, in order.
    std::vector<WriterReport> Writers() const;

    // Log names of the keys and values that Velbrook sets.
    static std::string GuidName(REFGUID guid);

    struct State;

private:
    std::shared_ptr<State> state_;
    compat::MediaBackend* previous_ = nullptr;
};

}  // namespace fakes
