// The time from Stop to "Saved" that grows with a recording's length: the
// sink writer's Finalize, and the finaliser that turns the fragmented file
// into a standard MP4. The writer is set up as the worker sets it up (its
// own set-up code) and driven as the capture loop drives it on a still
// 1920 x 1080 screen (the same picture again every 1/30 s of sample time),
// but on a virtual clock at full speed, so that an hour of recording takes
// minutes.
//
//   bench_stop_time MINUTES FILE
//   bench_stop_time --finalize FILE   finalises a fragmented file made
//                                     elsewhere (one a killed program left),
//                                     and times it
#include <mfapi.h>
#include <mfreadwrite.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "capture/media_foundation.h"
#include "capture/mp4_finalizer.h"
#include "capture/sink_writer_setup.h"
#include "compat/ffmpeg/ffmpeg_media.h"
#include "compat/text.h"

namespace {

constexpr UINT32 kWidth = 1920;
constexpr UINT32 kHeight = 1080;
constexpr LONGLONG kFrameTime = 333333;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A desktop-like still picture: a gradient with a grid of window-like blocks.
IMFMediaBuffer* StillScreen() {
    IMFMediaBuffer* buffer = nullptr;
    MFCreateMemoryBuffer(kWidth * kHeight * 4, &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    for (UINT32 y = 0; y < kHeight; ++y) {
        for (UINT32 x = 0; x < kWidth; ++x) {
            BYTE* p = data + (size_t(y) * kWidth + x) * 4;
            bool block = (x / 240 + y / 180) % 3 == 0 && x % 240 > 20 && y % 180 > 20;
            p[0] = block ? 240 : BYTE(64 + y * 128 / kHeight);
            p[1] = block ? 240 : BYTE(32 + x * 64 / kWidth);
            p[2] = block ? 240 : 40;
            p[3] = 0;
        }
    }
    buffer->Unlock();
    buffer->SetCurrentLength(kWidth * kHeight * 4);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--finalize") {
        Clock::time_point began = Clock::now();
        HRESULT status = FinalizeFragmentedMp4File(compat::FromFileSystemPath(argv[2]).c_str());
        Clock::time_point ended = Clock::now();
        std::printf("finalisation 0x%08X (%s) in %.3f s\n", unsigned(status),
                    status == S_OK      ? "a standard MP4 now"
                    : status == S_FALSE ? "left as it was"
                                        : "failed",
                    Seconds(ended - began));
        return status == S_OK ? 0 : 1;
    }
    if (argc != 3 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: bench_stop_time MINUTES FILE | --finalize FILE\n");
        return 2;
    }
    const long frames = long(std::atof(argv[1]) * 60 * 30);
    const std::wstring path = compat::FromFileSystemPath(argv[2]);
    compat::InstallFFmpegMedia();
    HRESULT hr = S_OK;
    // Media Foundation as the worker loads it: the set-up calls through it.
    hr = StartMediaFoundation();
    if (FAILED(hr)) {
        std::fprintf(stderr, "bench_stop_time: Media Foundation did not start: 0x%08X\n", unsigned(hr));
        return 1;
    }
    RecordingSink sink = {path, kWidth, kHeight, nullptr, 0, false, false, false};
    StringId failedStep = ErrCreateOutput;
    hr = OpenSinkWriter(sink, &failedStep);
    IMFSinkWriter* writer = sink.writer;
    DWORD stream = sink.streamIndex;
    bool fragmented = sink.fragmented;
    if (FAILED(hr)) {
        std::fprintf(stderr, "bench_stop_time: the writer did not open: 0x%08X\n", unsigned(hr));
        return 1;
    }
    IMFMediaBuffer* screen = StillScreen();
    Clock::time_point began = Clock::now();
    for (long n = 0; n < frames && SUCCEEDED(hr); ++n) {
        IMFSample* sample = nullptr;
        MFCreateSample(&sample);
        sample->AddBuffer(screen);
        sample->SetSampleTime(n * kFrameTime);
        sample->SetSampleDuration(kFrameTime);
        hr = writer->WriteSample(stream, sample);
        sample->Release();
    }
    screen->Release();
    Clock::time_point stopped = Clock::now();
    if (SUCCEEDED(hr)) hr = writer->Finalize();
    Clock::time_point finalized = Clock::now();
    writer->Release();
    StopMediaFoundation();
    if (SUCCEEDED(hr) && fragmented) hr = FinalizeFragmentedMp4File(path.c_str());
    Clock::time_point saved = Clock::now();
    if (FAILED(hr)) {
        std::fprintf(stderr, "bench_stop_time: writing failed: 0x%08X\n", unsigned(hr));
        return 1;
    }
    std::printf(
        "%ld frames (%.1f min of recording) written in %.1f s; Finalize %.3f s, standard MP4 %.3f s, Stop to saved "
        "%.3f s\n",
        frames, frames / 1800.0, Seconds(stopped - began), Seconds(finalized - stopped), Seconds(saved - finalized),
        Seconds(saved - stopped));
    return hr == S_OK ? 0 : 1;
}
