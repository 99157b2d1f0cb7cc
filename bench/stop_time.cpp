// The time from Stop to "Saved" that grows with a recording's length: the
// sink writer's Finalize, which turns the fragmented file into a standard MP4.
// The writer is driven as the capture loop drives it on a still 1920 x 1080
// screen (the worker's types and attributes, the same picture again every
// 1/30 s of sample time), but on a virtual clock at full speed, so that an
// hour of recording takes minutes.
//
//   bench_stop_time MINUTES FILE
//   bench_stop_time --finalize FILE   times the finalisation alone, of a
//                                     fragmented file made elsewhere
#include <mfapi.h>
#include <mfreadwrite.h>
#include <codecapi.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "compat/ffmpeg/ffmpeg_media.h"
#include "compat/ffmpeg/mp4_finalizer.h"
#include "compat/text.h"

namespace {

constexpr UINT32 kWidth = 1920;
constexpr UINT32 kHeight = 1080;
constexpr LONGLONG kFrameTime = 333333;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

HRESULT Open(const std::string& path, IMFSinkWriter** writer) {
    IMFAttributes* attributes = nullptr;
    MFCreateAttributes(&attributes, 2);
    attributes->SetUINT32(MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS, TRUE);
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    HRESULT hr = MFCreateSinkWriterFromURL(compat::FromFileSystemPath(path).c_str(), nullptr, attributes, writer);
    attributes->Release();
    if (FAILED(hr)) return hr;
    IMFMediaType* output = nullptr;
    MFCreateMediaType(&output);
    output->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    output->SetUINT32(MF_MT_AVG_BITRATE, 8000000);
    output->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    output->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Main);
    output->SetUINT64(MF_MT_FRAME_SIZE, UINT64(kWidth) << 32 | kHeight);
    output->SetUINT64(MF_MT_FRAME_RATE, UINT64(30) << 32 | 1);
    output->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, UINT64(1) << 32 | 1);
    DWORD stream = 0;
    hr = (*writer)->AddStream(output, &stream);
    output->Release();
    if (FAILED(hr)) return hr;
    IMFMediaType* input = nullptr;
    MFCreateMediaType(&input);
    input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    input->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    input->SetUINT64(MF_MT_FRAME_SIZE, UINT64(kWidth) << 32 | kHeight);
    input->SetUINT64(MF_MT_FRAME_RATE, UINT64(30) << 32 | 1);
    input->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, UINT64(1) << 32 | 1);
    hr = (*writer)->SetInputMediaType(stream, input, nullptr);
    input->Release();
    if (FAILED(hr)) return hr;
    return (*writer)->BeginWriting();
}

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
        int fd = open(argv[2], O_RDWR | O_CLOEXEC);
        if (fd < 0) return 1;
        Clock::time_point began = Clock::now();
        int32_t status = compat::ffmpeg::FinalizeFragmentedMp4(fd);
        Clock::time_point ended = Clock::now();
        close(fd);
        std::printf("finalisation 0x%08X in %.3f s\n", unsigned(status), Seconds(ended - began));
        return status == 0 ? 0 : 1;
    }
    if (argc != 3 || std::atof(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: bench_stop_time MINUTES FILE\n");
        return 2;
    }
    const long frames = long(std::atof(argv[1]) * 60 * 30);
    const std::string path = argv[2];
    compat::InstallFFmpegMedia();
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    IMFSinkWriter* writer = nullptr;
    HRESULT hr = Open(path, &writer);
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
        hr = writer->WriteSample(0, sample);
        sample->Release();
    }
    screen->Release();
    Clock::time_point stopped = Clock::now();
    if (SUCCEEDED(hr)) hr = writer->Finalize();
    Clock::time_point finalized = Clock::now();
    writer->Release();
    MFShutdown();
    Clock::time_point saved = Clock::now();
    if (FAILED(hr)) {
        std::fprintf(stderr, "bench_stop_time: writing failed: 0x%08X\n", unsigned(hr));
        return 1;
    }
    std::printf("%ld frames (%.1f min of recording) written in %.1f s; Finalize %.3f s, Stop to saved %.3f s\n", frames,
                frames / 1800.0, Seconds(stopped - began), Seconds(finalized - stopped), Seconds(saved - stopped));
    return 0;
}
