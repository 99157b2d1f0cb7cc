// Records the X display in $DISPLAY with the recording worker on the real
// backends (X11 duplication, FFmpeg sink writer), as the Start and Stop
// commands drive it, until SIGINT or SIGTERM; then finalises the file.
//
// Usage: bench_record OUTPUT.mp4 SAMPLES.csv
//
// Around the worker it keeps a time log, on CLOCK_REALTIME (the clock with
// which x11grab stamps its frames, so the peer's times compare), that costs the
// loop no I/O. SAMPLES.csv gets one line per event:
//   look,<time>,<0: new frame | 1: screen unchanged | 2: lost>
//       the duplication looked at the screen (AcquireNextFrame's grab or
//       time-out, from the X11 grabber, wrapped at link time);
//   picture,<time>
//       the loop made the buffer for a picture read from the staging texture;
//   write,<time>,<sample time in 100 ns>,<time of that sample's picture>
//       the loop handed a sample to the sink writer.
// On stderr it prints "first-sample <seconds>" at the first sample, and at the
// end one line of timings.
#include <windows.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "capture/capture_worker.h"
#include "com_object.h"
#include "ffmpeg_media.h"
#include "seam_media.h"
#include "x11_grabber.h"
#include "x11_graphics.h"

namespace {

double Now() {
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Event {
    char kind;  // 'l'ook, 'p'icture, 'w'rite
    double time;
    long long value;     // look: 0 frame, 1 unchanged, 2 lost; write: sample time
    double pictureTime;  // write: when its picture was read
};

// Filled by the worker thread only; read after it has ended.
struct TimeLog {
    std::unordered_map<const void*, double> pictureTimes;  // buffer -> read time
    std::vector<Event> events;
    size_t samples = 0;
    std::atomic<double> firstSample{0};
};

TimeLog g_log;

}  // namespace

// The grab behind AcquireNextFrame, renamed by the linker (--wrap).
extern "C" int32_t __real__ZN6compat3x1113OutputGrabber4NextEjPNS0_5ImageE(compat::x11::OutputGrabber* self,
                                                                            unsigned timeoutMs,
                                                                            compat::x11::Image* image);

extern "C" int32_t __wrap__ZN6compat3x1113OutputGrabber4NextEjPNS0_5ImageE(compat::x11::OutputGrabber* self,
                                                                            unsigned timeoutMs,
                                                                            compat::x11::Image* image) {
    int32_t status = __real__ZN6compat3x1113OutputGrabber4NextEjPNS0_5ImageE(self, timeoutMs, image);
    long long outcome = status == compat::x11::kOk ? 0 : status == compat::x11::kWaitTimeout ? 1 : 2;
    g_log.events.push_back(Event{'l', Now(), outcome, 0});
    return status;
}

namespace {

// The FFmpeg writer with a time stamp per WriteSample.
class TimingSinkWriter final : public compat::ComObject<IMFSinkWriter, &IID_IMFSinkWriter> {
public:
    explicit TimingSinkWriter(IMFSinkWriter* inner) : inner_(inner) {}
    ~TimingSinkWriter() override { inner_->Release(); }

    HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* type, DWORD* index) override {
        return inner_->AddStream(type, index);
    }
    HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD index, IMFMediaType* type, IMFAttributes* params) override {
        return inner_->SetInputMediaType(index, type, params);
    }
    HRESULT STDMETHODCALLTYPE BeginWriting() override { return inner_->BeginWriting(); }
    HRESULT STDMETHODCALLTYPE WriteSample(DWORD index, IMFSample* sample) override {
        Event record{'w', Now(), 0, 0};
        LONGLONG sampleTime = 0;
        sample->GetSampleTime(&sampleTime);
        record.value = sampleTime;
        IMFMediaBuffer* buffer = nullptr;
        if (SUCCEEDED(sample->GetBufferByIndex(0, &buffer))) {
            auto found = g_log.pictureTimes.find(buffer);
            if (found != g_log.pictureTimes.end()) record.pictureTime = found->second;
            buffer->Release();
        }
        if (g_log.samples++ == 0) {
            g_log.firstSample.store(record.time);
            std::fprintf(stderr, "first-sample %.6f\n", record.time);
        }
        g_log.events.push_back(record);
        return inner_->WriteSample(index, sample);
    }
    HRESULT STDMETHODCALLTYPE Finalize() override { return inner_->Finalize(); }

private:
    IMFSinkWriter* inner_;
};

// The FFmpeg media backend, with the pictures' read times and the timing writer.
class TimingMedia final : public compat::MediaBackend {
public:
    explicit TimingMedia(compat::MediaBackend* inner) : inner_(inner) {}

    HRESULT Startup(ULONG version, DWORD flags) override { return inner_->Startup(version, flags); }
    HRESULT Shutdown() override { return inner_->Shutdown(); }
    HRESULT CreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* stream, IMFAttributes* attributes,
                                    IMFSinkWriter** writer) override {
        IMFSinkWriter* inner = nullptr;
        HRESULT hr = inner_->CreateSinkWriterFromURL(url, stream, attributes, &inner);
        if (FAILED(hr)) return hr;
        *writer = new TimingSinkWriter(inner);
        return S_OK;
    }
    HRESULT CreateAttributes(IMFAttributes** attributes, UINT32 size) override {
        return inner_->CreateAttributes(attributes, size);
    }
    HRESULT CreateMediaType(IMFMediaType** type) override { return inner_->CreateMediaType(type); }
    // The loop makes one buffer per picture that it reads from the staging
    // texture, just before it reads it.
    HRESULT CreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) override {
        double now = Now();
        HRESULT hr = inner_->CreateMemoryBuffer(maxLength, buffer);
        if (SUCCEEDED(hr)) {
            g_log.pictureTimes[*buffer] = now;
            g_log.events.push_back(Event{'p', now, 0, 0});
        }
        return hr;
    }
    HRESULT CreateSample(IMFSample** sample) override { return inner_->CreateSample(sample); }

private:
    compat::MediaBackend* inner_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.mp4 SAMPLES.csv\n", argv[0]);
        return 2;
    }
    // Stop arrives as a signal, taken by this thread alone.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    compat::InstallX11Graphics();
    compat::InstallFFmpegMedia();
    compat::MediaBackend* ffmpegMedia = compat::SetMediaBackend(nullptr);
    TimingMedia timingMedia(ffmpegMedia);
    compat::SetMediaBackend(&timingMedia);
    g_log.events.reserve(16384);

    std::string utf8Path(argv[1]);
    auto* path = new std::wstring(utf8Path.begin(), utf8Path.end());

    // Start, as the command does it.
    double start = Now();
    g_paused = false;
    g_recording = true;
    HANDLE thread = CreateThread(nullptr, 0, CaptureThreadProc, path, 0, nullptr);
    if (thread == nullptr) {
        std::fprintf(stderr, "bench_record: CreateThread failed\n");
        return 1;
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);

    // Stop, as the command does it: clear the flag and wait for the worker.
    double stop = Now();
    g_recording = false;
    WaitForSingleObject(thread, INFINITE);
    double finalised = Now();
    CloseHandle(thread);
    compat::SetMediaBackend(ffmpegMedia);

    FILE* csv = std::fopen(argv[2], "w");
    if (csv == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    for (const Event& e : g_log.events) {
        switch (e.kind) {
        case 'l': std::fprintf(csv, "look,%.6f,%lld\n", e.time, e.value); break;
        case 'p': std::fprintf(csv, "picture,%.6f\n", e.time); break;
        default: std::fprintf(csv, "write,%.6f,%lld,%.6f\n", e.time, e.value, e.pictureTime); break;
        }
    }
    std::fclose(csv);

    double first = g_log.firstSample.load();
    std::fprintf(stderr, "timings start=%.6f first_sample=%.6f stop=%.6f finalised=%.6f samples=%zu\n", start,
                 first, stop, finalised, g_log.samples);
    return 0;
}
