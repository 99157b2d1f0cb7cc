// The sink writer on FFmpeg: the types it accepts, the time line it writes,
// the colours it converts, a disk that fills up, and the container it was
// asked for, as a killed program leaves it.
#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/mp4_finalizer.h"
#include "compat/ffmpeg/bgra_to_yuv.h"
#include "compat/faults.h"
#include "compat/ffmpeg/ffmpeg_media.h"
#include "desktop_session.h"
#include "compat/text.h"

namespace {

constexpr HRESULT kCodecNotFound = static_cast<HRESULT>(0xC00D5212);  // MF_E_TOPO_CODEC_NOT_FOUND
constexpr HRESULT kDiskFull = static_cast<HRESULT>(0x80070070);
constexpr HRESULT kFileTooLarge = static_cast<HRESULT>(0x800700DF);
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
constexpr UINT32 kSide = 64;

using e2e::TempFolder;

IMFMediaType* OutputType(UINT32 width, UINT32 height) {
    IMFMediaType* type = nullptr;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    type->SetUINT32(MF_MT_AVG_BITRATE, 8000000);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Main);
    type->SetUINT64(MF_MT_FRAME_SIZE, UINT64(width) << 32 | height);
    type->SetUINT64(MF_MT_FRAME_RATE, UINT64(30) << 32 | 1);
    type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, UINT64(1) << 32 | 1);
    return type;
}

// RGB32 pictures bottom row first, as the worker feeds them.
IMFMediaType* InputType(UINT32 width, UINT32 height) {
    IMFMediaType* type = nullptr;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT64(MF_MT_FRAME_SIZE, UINT64(width) << 32 | height);
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(-static_cast<INT32>(width * 4)));
    type->SetUINT64(MF_MT_FRAME_RATE, UINT64(30) << 32 | 1);
    type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, UINT64(1) << 32 | 1);
    return type;
}

// A writer with low latency and software encoding, as the worker asks, in
// the default MPEG-4 container or the fragmented one.
HRESULT CreateWriter(const std::string& path, bool fragmented, IMFSinkWriter** writer) {
    IMFAttributes* attributes = nullptr;
    MFCreateAttributes(&attributes, 2);
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    if (fragmented) attributes->SetGUID(MF_TRANSCODE_CONTAINERTYPE, MFTranscodeContainerType_FMPEG4);
    HRESULT hr = MFCreateSinkWriterFromURL(compat::FromFileSystemPath(path).c_str(), nullptr, attributes, writer);
    attributes->Release();
    return hr;
}

// The worker's GOP: a key frame every 60 pictures.
constexpr UINT32 kGopSize = 60;

// How the encoder is told the key-frame spacing: the GOP size in the encoding
// parameters of SetInputMediaType when `gopSize` is not 0 (none are passed
// otherwise), MF_MT_MAX_KEYFRAME_SPACING on the output type when
// `typeSpacing` is not 0.
struct KeyFrameSpacing {
    UINT32 gopSize = kGopSize;
    UINT32 typeSpacing = 0;
};

// The writer made and begun, its stream 0 of width x height.
HRESULT OpenWriter(const std::string& path, UINT32 width, UINT32 height, bool fragmented, KeyFrameSpacing keys,
                   IMFSinkWriter** writer, UINT32 bitRate = 0) {
    HRESULT hr = CreateWriter(path, fragmented, writer);
    if (FAILED(hr)) return hr;
    IMFMediaType* output = OutputType(width, height);
    if (keys.typeSpacing != 0) output->SetUINT32(MF_MT_MAX_KEYFRAME_SPACING, keys.typeSpacing);
    if (bitRate != 0) output->SetUINT32(MF_MT_AVG_BITRATE, bitRate);
    DWORD stream = 0;
    hr = (*writer)->AddStream(output, &stream);
    output->Release();
    if (FAILED(hr)) return hr;
    IMFMediaType* input = InputType(width, height);
    IMFAttributes* parameters = nullptr;
    if (keys.gopSize != 0) {
        MFCreateAttributes(&parameters, 1);
        parameters->SetUINT32(CODECAPI_AVEncMPVGOPSize, keys.gopSize);
    }
    hr = (*writer)->SetInputMediaType(stream, input, parameters);
    if (parameters != nullptr) parameters->Release();
    input->Release();
    if (FAILED(hr)) return hr;
    return (*writer)->BeginWriting();
}

// One picture of noise, which no encoder can shrink much.
HRESULT WriteNoise(IMFSinkWriter* writer, LONGLONG time, UINT32 width, UINT32 height, LONGLONG duration) {
    IMFMediaBuffer* buffer = nullptr;
    MFCreateMemoryBuffer(width * height * 4, &buffer);
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    for (UINT32 i = 0; i < width * height * 4; ++i) data[i] = BYTE(rand());
    buffer->Unlock();
    buffer->SetCurrentLength(width * height * 4);
    IMFSample* sample = nullptr;
    MFCreateSample(&sample);
    sample->AddBuffer(buffer);
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    HRESULT hr = writer->WriteSample(0, sample);
    sample->Release();
    buffer->Release();
    return hr;
}

class SinkWriterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
    void TearDown() override {
        if (writer_ != nullptr) writer_->Release();
        MFShutdown();
    }
    HRESULT Create(const std::string& path, bool fragmented = false) {
        return CreateWriter(path, fragmented, &writer_);
    }
    HRESULT Open(const std::string& path, UINT32 width = kSide, UINT32 height = kSide, bool fragmented = false) {
        return OpenWriter(path, width, height, fragmented, keys_, &writer_, bitRate_);
    }
    HRESULT Write(LONGLONG time, UINT32 width = kSide, UINT32 height = kSide, LONGLONG duration = 333333) {
        return WriteNoise(writer_, time, width, height, duration);
    }

    // An RGB24 picture, top row first, as the n-th frame of 1/30 s: in a new
    // buffer each time, bottom row first, as the capture loop hands them
    // over, so that the writer finds the changes itself.
    void WritePicture(const std::vector<BYTE>& rgb, UINT32 width, UINT32 height, int n) {
        IMFMediaBuffer* buffer = nullptr;
        ASSERT_EQ(MFCreateMemoryBuffer(width * height * 4, &buffer), S_OK);
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        for (UINT32 y = 0; y < height; ++y) {
            for (UINT32 x = 0; x < width; ++x) {
                const BYTE* from = &rgb[(y * width + x) * 3];
                BYTE* to = data + ((height - 1 - y) * width + x) * 4;
                to[0] = from[2];
                to[1] = from[1];
                to[2] = from[0];
                to[3] = 0;
            }
        }
        buffer->Unlock();
        buffer->SetCurrentLength(width * height * 4);
        IMFSample* sample = nullptr;
        MFCreateSample(&sample);
        sample->AddBuffer(buffer);
        sample->SetSampleTime(n * 333333LL);
        sample->SetSampleDuration(333333);
        EXPECT_EQ(writer_->WriteSample(0, sample), S_OK);
        sample->Release();
        buffer->Release();
    }

    void ExpectUnchangedPicturesCodedByTheWriter(UINT32 width, UINT32 height);

    IMFSinkWriter* writer_ = nullptr;
    KeyFrameSpacing keys_;  // the worker's GOP, in the encoding parameters
    UINT32 bitRate_ = 0;    // MF_MT_AVG_BITRATE of the output type, when not 0
};

// RGB PSNR of a decoded frame (RGB24 frames one after the other) against the
// picture it should show.
double FramePsnr(const std::string& decoded, size_t frame, const std::vector<BYTE>& expected) {
    double sum = 0;
    const BYTE* got = reinterpret_cast<const BYTE*>(decoded.data()) + frame * expected.size();
    for (size_t i = 0; i < expected.size(); ++i) sum += (got[i] - expected[i]) * (got[i] - expected[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * expected.size() / sum);
}

// The numbers of a file's key frames, in decoding order.
std::vector<int> KeyFrames(const std::string& path) {
    std::string flags =
        e2e::RunCommand("ffprobe -v error -show_entries packet=flags -of csv=p=0 " + e2e::ShellQuote(path));
    std::vector<int> keys;
    for (size_t at = 0, n = 0; at < flags.size(); at = flags.find('\n', at) + 1, ++n)
        if (flags[at] == 'K') keys.push_back(static_cast<int>(n));
    return keys;
}

// The file keeps one picture a slot at exactly 30 a second: a picture that
// stood on the screen for three slots is coded once and repeated twice,
// written whole by the default container, or in fragments that the
// recorder's finaliser makes a standard file. The track counts 1000 units a
// slot, so that the file says 30/1 however long it runs.
// FFmpeg's syntax tracer reads every unit as the standard lays it out and
// names each slice's parameter set: x264's (0) or the writer's (1), one entry
// a picture.
std::vector<int> SliceParameterSets(const std::string& path) {
    std::string trace = e2e::RunCommand("ffmpeg -loglevel trace -i " + e2e::ShellQuote(path) +
                                        " -c copy -bsf:v trace_headers -f null - 2>&1; echo \"exit $?\"");
    EXPECT_NE(trace.find("\nexit 0\n"), std::string::npos)
        << trace.substr(trace.size() - std::min<size_t>(trace.size(), 2000));
    std::vector<int> parameterSet;
    for (size_t at = 0; at < trace.size(); at = trace.find('\n', at) + 1) {
        std::string line = trace.substr(at, trace.find('\n', at) - at);
        if (line.find("] Packet: ") != std::string::npos) parameterSet.push_back(-1);
        if (!parameterSet.empty() && line.find("pic_parameter_set_id") != std::string::npos)
            parameterSet.back() = line.substr(line.size() - 3) == "= 1" ? 1 : 0;
        if (at > trace.size() || trace.find('\n', at) == std::string::npos) break;
    }
    return parameterSet;
}

TEST_F(SinkWriterTest, KeepsOnePictureASlotAtThirtyFramesASecond) {
    const std::vector<std::vector<int>> cases = {
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
        {1, 2, 1, 3, 1, 1, 30, 1, 2},
    };
    for (size_t run = 0; run < 2 * cases.size(); ++run) {
        const std::vector<int>& slots = cases[run % cases.size()];
        const bool fragmented = run >= cases.size();
        SCOPED_TRACE(fragmented ? "fragmented" : "default container");
        TempFolder folder;
        std::string path = folder.Path() + "/times.mp4";
        ASSERT_EQ(Open(path, kSide, kSide, fragmented), S_OK);
        LONGLONG time = 0;
        int slot = 0;
        std::string expected;
        for (int n : slots) {
            ASSERT_EQ(Write(time, kSide, kSide, n * 333333LL), S_OK);
            for (int i = 0; i < n; ++i, ++slot) expected += std::to_string(slot * 1000) + ",1000\n";
            time += n * 333333LL;
        }
        ASSERT_EQ(writer_->Finalize(), S_OK);
        writer_->Release();
        writer_ = nullptr;
        if (fragmented) {
            ASSERT_EQ(FinalizeFragmentedMp4File(compat::FromFileSystemPath(path).c_str()), S_OK);
        }
        std::string packets =
            e2e::RunCommand("ffprobe -v error -show_entries packet=pts,duration -of csv=p=0 " + e2e::ShellQuote(path));
        EXPECT_EQ(packets, expected);
        std::string stream = e2e::RunCommand(
            "ffprobe -v error -show_entries stream=time_base,duration_ts,r_frame_rate,avg_frame_rate -of csv=p=0 " +
            e2e::ShellQuote(path));
        EXPECT_EQ(stream, "30/1,30/1,1/30000," + std::to_string(slot * 1000) + "\n");
        std::string standard = e2e::StandardMp4(path);
        ASSERT_EQ(standard.substr(0, 1), "{") << standard;
        EXPECT_DOUBLE_EQ(e2e::JsonNumber(standard, "duration"), slot / 30.0);
    }
}

struct StrideCase {
    const char* name;
    bool set;
    INT32 stride;
    bool bottomUp;
};

// The stride says which row comes first. Without one, the writer takes the
// rows top first, as Windows' colour converter does: a program that feeds the
// bottom row first must say so.
TEST_F(SinkWriterTest, TheStrideSaysWhichRowComesFirst) {
    const StrideCase cases[] = {
        {"negative: bottom row first", true, -static_cast<INT32>(kSide * 4), true},
        {"positive: top row first", true, static_cast<INT32>(kSide * 4), false},
        {"none: top row first", false, 0, false},
    };
    for (const StrideCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::string path = folder.Path() + "/stride.mp4";
        ASSERT_EQ(Create(path), S_OK);
        IMFMediaType* output = OutputType(kSide, kSide);
        DWORD stream = 0;
        ASSERT_EQ(writer_->AddStream(output, &stream), S_OK);
        output->Release();
        IMFMediaType* input = InputType(kSide, kSide);
        if (c.set)
            input->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(c.stride));
        else
            input->DeleteItem(MF_MT_DEFAULT_STRIDE);
        ASSERT_EQ(writer_->SetInputMediaType(stream, input, nullptr), S_OK);
        input->Release();
        ASSERT_EQ(writer_->BeginWriting(), S_OK);
        // The buffer's first half of rows red, the second blue.
        IMFMediaBuffer* buffer = nullptr;
        MFCreateMemoryBuffer(kSide * kSide * 4, &buffer);
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        for (UINT32 i = 0; i < kSide * kSide; ++i) {
            bool first = i < kSide * kSide / 2;
            data[4 * i] = first ? 0 : 255;
            data[4 * i + 1] = 0;
            data[4 * i + 2] = first ? 255 : 0;
            data[4 * i + 3] = 0;
        }
        buffer->Unlock();
        buffer->SetCurrentLength(kSide * kSide * 4);
        IMFSample* sample = nullptr;
        MFCreateSample(&sample);
        sample->AddBuffer(buffer);
        sample->SetSampleTime(0);
        sample->SetSampleDuration(333333);
        EXPECT_EQ(writer_->WriteSample(stream, sample), S_OK);
        sample->Release();
        buffer->Release();
        ASSERT_EQ(writer_->Finalize(), S_OK);
        writer_->Release();
        writer_ = nullptr;

        std::string frame = e2e::RunCommand("ffmpeg -v error -i " + e2e::ShellQuote(path) +
                                            " -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
        ASSERT_EQ(frame.size(), size_t(kSide) * kSide * 3);
        const BYTE* top = reinterpret_cast<const BYTE*>(frame.data()) + (4 * kSide + kSide / 2) * 3;
        bool topIsRed = top[0] > 200 && top[2] < 60;
        bool topIsBlue = top[2] > 200 && top[0] < 60;
        EXPECT_TRUE(c.bottomUp ? topIsBlue : topIsRed) << int(top[0]) << " " << int(top[1]) << " " << int(top[2]);
    }
}

// A still screen hands the same buffer again and again, or copies of the
// same pixels in new buffers; the writer encodes each repeat from its earlier
// conversion, and still sees each change, whether made to the same buffer in
// between or brought by another buffer.
TEST_F(SinkWriterTest, RepeatsTheSamePicturesAndSeesEachChange) {
    struct Colour {
        const char* name;
        BYTE r, g, b;
    };
    const Colour red{"red", 255, 0, 0}, blue{"blue", 0, 0, 255}, green{"green", 0, 255, 0};
    TempFolder folder;
    std::string path = folder.Path() + "/repeats.mp4";
    ASSERT_EQ(Open(path), S_OK);
    IMFMediaBuffer* buffers[2] = {};
    for (IMFMediaBuffer*& buffer : buffers) {
        ASSERT_EQ(MFCreateMemoryBuffer(kSide * kSide * 4, &buffer), S_OK);
        buffer->SetCurrentLength(kSide * kSide * 4);
    }
    struct Step {
        int buffer;
        const Colour* fill;  // null: written as it stands
        int writes;
    };
    const Step steps[] = {
        {0, &red, 3},   {0, &blue, 3}, {1, &blue, 3},   {0, nullptr, 1}, {1, &green, 2},
        {0, &green, 2}, {0, &red, 1},  {1, nullptr, 2}, {1, &red, 2},
    };
    std::vector<const Colour*> written;
    const Colour* held[2] = {};
    for (const Step& step : steps) {
        IMFMediaBuffer* buffer = buffers[step.buffer];
        if (step.fill != nullptr) {
            BYTE* data = nullptr;
            buffer->Lock(&data, nullptr, nullptr);
            for (UINT32 i = 0; i < kSide * kSide; ++i) {
                data[4 * i] = step.fill->b;
                data[4 * i + 1] = step.fill->g;
                data[4 * i + 2] = step.fill->r;
                data[4 * i + 3] = 0;
            }
            buffer->Unlock();
            held[step.buffer] = step.fill;
        }
        for (int n = 0; n < step.writes; ++n) {
            IMFSample* sample = nullptr;
            MFCreateSample(&sample);
            sample->AddBuffer(buffer);
            sample->SetSampleTime(LONGLONG(written.size()) * 333333);
            sample->SetSampleDuration(333333);
            EXPECT_EQ(writer_->WriteSample(0, sample), S_OK);
            sample->Release();
            written.push_back(held[step.buffer]);
        }
    }
    for (IMFMediaBuffer* buffer : buffers) buffer->Release();
    ASSERT_EQ(writer_->Finalize(), S_OK);

    std::string frames =
        e2e::RunCommand("ffmpeg -v error -i " + e2e::ShellQuote(path) + " -f rawvideo -pix_fmt rgb24 -");
    const size_t frameBytes = kSide * kSide * 3;
    ASSERT_EQ(frames.size(), written.size() * frameBytes);
    for (size_t n = 0; n < written.size(); ++n) {
        SCOPED_TRACE("frame " + std::to_string(n) + ", " + written[n]->name);
        const BYTE* middle =
            reinterpret_cast<const BYTE*>(frames.data()) + n * frameBytes + (kSide / 2 * kSide + kSide / 2) * 3;
        EXPECT_NEAR(middle[0], written[n]->r, 12);
        EXPECT_NEAR(middle[1], written[n]->g, 12);
        EXPECT_NEAR(middle[2], written[n]->b, 12);
    }
    std::string times =
        e2e::RunCommand("ffprobe -v error -show_entries packet=pts -of csv=p=0 " + e2e::ShellQuote(path));
    std::string expected;
    for (size_t n = 0; n < written.size(); ++n) expected += std::to_string(n * 1000) + "\n";
    EXPECT_EQ(times, expected);
}

// The GOP size in the encoding parameters bounds the frames from one key
// frame to the next, as the worker bounds them so that fragments can end; a
// picture that stood for many slots keeps them as close in its repeats. The
// output type's MF_MT_MAX_KEYFRAME_SPACING is not where Windows' encoder
// reads it: alone, it leaves the spacing to the encoder, one key frame at the
// start.
TEST_F(SinkWriterTest, KeyFramesComeAsOftenAsTheEncodingParametersAsk) {
    struct Case {
        const char* name;
        KeyFrameSpacing keys;
        int spacing;  // at most, from one key frame to the next; 0: the first picture alone is one
    };
    const Case cases[] = {
        {"a GOP of 10", {10, 0}, 10},
        {"a GOP of 10, the type saying 30", {10, 30}, 10},
        {"the type alone saying 10", {0, 10}, 0},
        {"neither", {0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keys_ = c.keys;
        TempFolder folder;
        std::string path = folder.Path() + "/keys.mp4";
        ASSERT_EQ(Open(path), S_OK);
        for (int n = 0; n < 35; ++n) ASSERT_EQ(Write(n * 333333LL), S_OK);
        ASSERT_EQ(Write(35 * 333333LL, kSide, kSide, 25 * 333333LL), S_OK);
        ASSERT_EQ(writer_->Finalize(), S_OK);
        writer_->Release();
        writer_ = nullptr;
        std::vector<int> keys = KeyFrames(path);
        ASSERT_FALSE(keys.empty());
        EXPECT_EQ(keys[0], 0);
        if (c.spacing == 0) {
            EXPECT_EQ(keys.size(), 1u);
            continue;
        }
        // x264 may add a key frame where it sees a new scene.
        for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], c.spacing);
        EXPECT_GE(keys.back(), 60 - c.spacing);
    }
}

// Each picture differs from the one before in a few blocks (a square that
// moves across a gradient, off the block grid), or not at all; every decoded
// frame must be that picture, and each key frame must be whole on its own.
TEST_F(SinkWriterTest, CodesTheBlocksThatChangedAndKeyFramesWhole) {
    constexpr UINT32 kWidth = 96, kHeight = 64, kSquare = 16;
    constexpr int kFrames = 70;  // key frames at 0 and 60
    auto pictureOf = [&](int frame) {
        // The square moves every third frame and stands still from 56 to 64.
        const int step = (frame < 56 ? frame : frame <= 64 ? 56 : frame - 8) / 3;
        // Even places, so that the square's edges fall between chroma samples.
        const UINT32 left = (step * 10) % (kWidth - kSquare), top = (step * 6) % (kHeight - kSquare);
        std::vector<BYTE> rgb(kWidth * kHeight * 3);
        for (UINT32 y = 0; y < kHeight; ++y) {
            for (UINT32 x = 0; x < kWidth; ++x) {
                BYTE* p = &rgb[(y * kWidth + x) * 3];
                bool square = x >= left && x < left + kSquare && y >= top && y < top + kSquare;
                p[0] = square ? 230 : BYTE(40 + 2 * x);
                p[1] = square ? 30 : BYTE(60 + 2 * y);
                p[2] = square ? 40 : 128;
            }
        }
        return rgb;
    };
    TempFolder folder;
    std::string path = folder.Path() + "/blocks.mp4";
    ASSERT_EQ(Open(path, kWidth, kHeight), S_OK);
    for (int n = 0; n < kFrames; ++n) ASSERT_NO_FATAL_FAILURE(WritePicture(pictureOf(n), kWidth, kHeight, n));
    ASSERT_EQ(writer_->Finalize(), S_OK);

    auto psnr = FramePsnr;
    // A square left behind or missing costs a frame some 20 dB, a quarter of
    // it (one block not written) some 10.
    std::string frames =
        e2e::RunCommand("ffmpeg -v error -i " + e2e::ShellQuote(path) + " -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(frames.size(), size_t(kFrames) * kWidth * kHeight * 3);
    for (int n = 0; n < kFrames; ++n) EXPECT_GT(psnr(frames, n, pictureOf(n)), 38.0) << "frame " << n;
    // Every key frame (each 60 frames at most, and where x264 sees a new
    // scene), decoded on its own, is its whole picture.
    std::vector<int> keys = KeyFrames(path);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[0], 0);
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 60);
    std::string alone = e2e::RunCommand("ffmpeg -v error -skip_frame nokey -i " + e2e::ShellQuote(path) +
                                        " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(alone.size(), keys.size() * kWidth * kHeight * 3);
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_GT(psnr(alone, i, pictureOf(keys[i])), 38.0) << "key frame " << keys[i] << " decoded on its own";
}

// Once x264 has refined a picture that stands still, the writer codes the
// pictures after it that do not change itself, every block skipped; x264
// codes every change, small or bigger, in the picture the decoder holds, so
// that no change needs a key frame of its own. Every frame decodes to its
// picture under a strict decoder, a second reader parses every unit, and key
// frames keep their places.
TEST_F(SinkWriterTest, CodesUnchangedPicturesWithoutTheEncoder) {
    // Blocks whole, and blocks cut by the right and bottom edges; big
    // enough that x264 sees no new scene in the changes.
    for (auto [kWidth, kHeight] : {std::pair<UINT32, UINT32>{320, 192}, {328, 184}}) {
        SCOPED_TRACE(std::to_string(kWidth) + " x " + std::to_string(kHeight));
        if (writer_ != nullptr) writer_->Release();
        writer_ = nullptr;
        ExpectUnchangedPicturesCodedByTheWriter(kWidth, kHeight);
    }
}

void SinkWriterTest::ExpectUnchangedPicturesCodedByTheWriter(UINT32 kWidth, UINT32 kHeight) {
    constexpr int kFrames = 200;
    // Still; at 100 a square appears (4 blocks) with a mark in the bottom
    // right corner (1 block); at 150 the square moves (8 blocks).
    auto pictureOf = [&](int frame) {
        const int left = frame < 100 ? -1 : frame < 150 ? 16 : 48;
        std::vector<BYTE> rgb(kWidth * kHeight * 3);
        for (UINT32 y = 0; y < kHeight; ++y) {
            for (UINT32 x = 0; x < kWidth; ++x) {
                BYTE* p = &rgb[(y * kWidth + x) * 3];
                bool square = left >= 0 && int(x) >= left + 4 && int(x) < left + 28 && y >= 20 && y < 44;
                bool mark = frame >= 100 && x >= kWidth - 6 && y >= kHeight - 6;
                p[0] = square ? 230 : mark ? 250 : BYTE(40 + 192 * x / kWidth);
                p[1] = square ? 30 : mark ? 250 : BYTE(60 + 128 * y / kHeight);
                p[2] = square ? 40 : mark ? 250 : BYTE(100 + 48 * x / kWidth + 64 * y / kHeight);
            }
        }
        return rgb;
    };
    TempFolder folder;
    std::string path = folder.Path() + "/still.mp4";
    ASSERT_EQ(Open(path, kWidth, kHeight), S_OK);
    for (int n = 0; n < kFrames; ++n) ASSERT_NO_FATAL_FAILURE(WritePicture(pictureOf(n), kWidth, kHeight, n));
    ASSERT_EQ(writer_->Finalize(), S_OK);

    std::string frames = e2e::RunCommand("ffmpeg -v error -err_detect +crccheck+bitstream+buffer+explode -xerror -i " +
                                         e2e::ShellQuote(path) + " -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(frames.size(), size_t(kFrames) * kWidth * kHeight * 3);
    for (int n = 0; n < kFrames; ++n) EXPECT_GT(FramePsnr(frames, n, pictureOf(n)), 38.0) << "frame " << n;
    // A key frame every 60 pictures, the writer's counted (x264 counts only
    // those it sees), and none for a change.
    EXPECT_EQ(KeyFrames(path), (std::vector<int>{0, 60, 120, 180}));
    const std::vector<int> parameterSet = SliceParameterSets(path);
    ASSERT_EQ(parameterSet.size(), size_t(kFrames));
    EXPECT_GE(std::count(parameterSet.begin(), parameterSet.end(), 1), 100) << "most repeats are the writer's";
    EXPECT_EQ(parameterSet[100], 0) << "the square's and the mark's 5 blocks, coded by x264";
    EXPECT_EQ(parameterSet[150], 0);
}

// A still picture keeps getting better for as long as x264 makes it better,
// as x264 on its own does when it is handed every repeat, and only then does
// the writer hold it with its own repeats: at the end of each second the
// picture is within 0.1 dB of x264's own at that frame (ffmpeg with libx264 at
// the same settings, on a grey picture, which 4:2:0 colour leaves whole). The
// rate gives each block what 8 Mbit/s gives a block of 1920 x 1080; x264 takes
// some six seconds to make this page as good as it can.
TEST_F(SinkWriterTest, AStillPictureGetsBetterAsX264AloneMakesItThenHolds) {
    constexpr UINT32 kWidth = 640, kHeight = 360;
    bitRate_ = 8000000 / 9;
    constexpr int kFrames = 240;
    std::vector<BYTE> rgb(kWidth * kHeight * 3);
    uint32_t seed = 12345;
    for (UINT32 y = 0; y < kHeight; ++y) {
        for (UINT32 x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // A page: a light ground with dark strokes of text on it.
            const bool ink = (y / 6) % 3 != 2 && (seed >> 24) < 16;
            std::fill_n(&rgb[(y * kWidth + x) * 3], 3, BYTE(ink ? 30 + (seed >> 28) : 220 + (y % 32)));
        }
    }
    TempFolder folder;
    std::string path = folder.Path() + "/still.mp4";
    ASSERT_EQ(Open(path, kWidth, kHeight), S_OK);
    for (int n = 0; n < kFrames; ++n) ASSERT_NO_FATAL_FAILURE(WritePicture(rgb, kWidth, kHeight, n));
    ASSERT_EQ(writer_->Finalize(), S_OK);

    std::string picture = folder.Path() + "/picture.rgb", alone = folder.Path() + "/alone.mp4";
    FILE* file = std::fopen(picture.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(rgb.data(), 1, rgb.size(), file), rgb.size());
    std::fclose(file);
    e2e::RunCommand("ffmpeg -v error -f rawvideo -pix_fmt rgb24 -s 640x360 -framerate 30 -stream_loop " +
                    std::to_string(kFrames - 1) + " -i " + e2e::ShellQuote(picture) +
                    " -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv420p -c:v libx264 -preset veryfast"
                    " -tune zerolatency -b:v 888888 -g 60 -bf 0 -threads 1 -profile:v main -y " +
                    e2e::ShellQuote(alone));
    auto decode = [](const std::string& file) {
        return e2e::RunCommand("ffmpeg -v error -i " + e2e::ShellQuote(file) + " -f rawvideo -pix_fmt rgb24 -");
    };
    const std::string ours = decode(path), x264 = decode(alone);
    ASSERT_EQ(ours.size(), size_t(kFrames) * rgb.size());
    ASSERT_EQ(x264.size(), size_t(kFrames) * rgb.size());
    for (int second = 0; second < kFrames / 30; ++second) {
        const int last = 30 * second + 29;
        const double got = FramePsnr(ours, last, rgb), want = FramePsnr(x264, last, rgb);
        EXPECT_GE(got, want - 0.1) << "second " << second << ": x264 alone " << want;
    }
    // Then held: most pictures of the last second are the one before again
    // (x264 sees one every half second, in case its rate refines it further).
    int same = 0;
    for (int n = kFrames - 30; n < kFrames; ++n)
        same += ours.compare(size_t(n) * rgb.size(), rgb.size(), ours, size_t(n - 1) * rgb.size(), rgb.size()) == 0;
    EXPECT_GE(same, 25);
}

// A still picture that x264's rate has brought down to its finest quantiser
// (a page with a clock on it that changes once a second, at a rate that gives
// it plenty): from the key frame at that quantiser on, x264 sees only the key
// frames and the clock's changes, nothing being left for it to refine (not
// even the blocks it skipped on coarser pictures); the writer holds the
// picture between them, which loses nothing.
TEST_F(SinkWriterTest, AStillPictureAtTheFinestQuantiserIsHeldAndX264SeesOnlyItsKeyFramesAndChanges) {
    constexpr UINT32 kWidth = 320, kHeight = 192;
    constexpr int kFrames = 360;
    auto pictureOf = [&](int frame) {
        std::vector<BYTE> rgb(kWidth * kHeight * 3);
        uint32_t seed = 777;
        for (UINT32 y = 0; y < kHeight; ++y) {
            for (UINT32 x = 0; x < kWidth; ++x) {
                seed = seed * 1664525u + 1013904223u;
                const bool ink = (y / 6) % 3 != 2 && (seed >> 24) < 16;
                // The clock: two blocks whose shade counts the seconds.
                const bool clock = x >= 288 && y >= 160 && x < 320 && y < 176;
                BYTE value = clock ? BYTE(40 + 50 * (frame / 30 % 4)) : BYTE(ink ? 30 + (seed >> 28) : 220 + (y % 32));
                std::fill_n(&rgb[(y * kWidth + x) * 3], 3, value);
            }
        }
        return rgb;
    };
    TempFolder folder;
    std::string path = folder.Path() + "/clock.mp4";
    ASSERT_EQ(Open(path, kWidth, kHeight), S_OK);
    for (int n = 0; n < kFrames; ++n) ASSERT_NO_FATAL_FAILURE(WritePicture(pictureOf(n), kWidth, kHeight, n));
    ASSERT_EQ(writer_->Finalize(), S_OK);

    EXPECT_EQ(KeyFrames(path), (std::vector<int>{0, 60, 120, 180, 240, 300}));
    const std::vector<int> parameterSet = SliceParameterSets(path);
    ASSERT_EQ(parameterSet.size(), size_t(kFrames));
    // From the fourth second on: x264 codes the key frames at 180, 240 and
    // 300 and the clock's changes at 210, 270 and 330 (180, 240 and 300 fall
    // on key frames), nothing more.
    std::vector<int> x264Pictures;
    for (int n = 180; n < kFrames; ++n)
        if (parameterSet[size_t(n)] == 0) x264Pictures.push_back(n);
    EXPECT_EQ(x264Pictures, (std::vector<int>{180, 210, 240, 270, 300, 330}));
    const std::string decoded =
        e2e::RunCommand("ffmpeg -v error -i " + e2e::ShellQuote(path) + " -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(decoded.size(), size_t(kFrames) * kWidth * kHeight * 3);
    // Each second's picture, clock included, as good at its end as x264 had
    // it at the start of the second.
    for (int second = 6; second < kFrames / 30; ++second) {
        const std::vector<BYTE> picture = pictureOf(30 * second);
        const double first = FramePsnr(decoded, size_t(30 * second), picture);
        EXPECT_GT(first, 45.0) << "second " << second;
        EXPECT_GE(FramePsnr(decoded, size_t(30 * second + 29), picture), first - 0.01) << "second " << second;
    }
}

TEST_F(SinkWriterTest, RefusesToFinalizeAFileWithoutASample) {
    TempFolder folder;
    ASSERT_EQ(Open(folder.Path() + "/empty.mp4"), S_OK);
    EXPECT_EQ(writer_->Finalize(), MF_E_SINK_NO_SAMPLES_PROCESSED);
}

TEST_F(SinkWriterTest, RejectsTypesItCannotHonour) {
    struct Case {
        const char* name;
        std::function<void(IMFMediaType*)> change;
        bool onInput;
        HRESULT expected;
    };
    const Case cases[] = {
        {"another output format", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32); }, false,
         kCodecNotFound},
        {"High profile", [](IMFMediaType* t) { t->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_High); }, false,
         MF_E_INVALIDMEDIATYPE},
        {"interlaced", [](IMFMediaType* t) { t->SetUINT32(MF_MT_INTERLACE_MODE, 3); }, false, MF_E_INVALIDMEDIATYPE},
        {"no bit rate", [](IMFMediaType* t) { t->DeleteItem(MF_MT_AVG_BITRATE); }, false, MF_E_INVALIDMEDIATYPE},
        {"odd width", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, UINT64(65) << 32 | kSide); }, false,
         MF_E_INVALIDMEDIATYPE},
        {"input of another size", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, UINT64(32) << 32 | 32); }, true,
         MF_E_INVALIDMEDIATYPE},
        {"input that is not RGB", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264); }, true,
         MF_E_INVALIDMEDIATYPE},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Create(folder.Path() + "/types.mp4"), S_OK);
        IMFMediaType* output = OutputType(kSide, kSide);
        IMFMediaType* input = InputType(kSide, kSide);
        c.change(c.onInput ? input : output);
        DWORD stream = 0;
        HRESULT hr = writer_->AddStream(output, &stream);
        if (c.onInput) {
            ASSERT_EQ(hr, S_OK);
            hr = writer_->SetInputMediaType(stream, input, nullptr);
        }
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(writer_->BeginWriting(), MF_E_INVALIDREQUEST) << "nothing to write yet";
        output->Release();
        input->Release();
        writer_->Release();
        writer_ = nullptr;
    }
}

// Pictures that Windows' own decoder plays, 4096 x 2304 at most, which keeps
// them within level 5.2 too (36 864 macroblocks a picture, 543 a side, the
// most that Windows' encoders take). The stream is taken; no encoder is found
// for a larger picture when the input type is set, and nothing can be
// written.
TEST_F(SinkWriterTest, FindsNoEncoderForPicturesWindowsDecoderCannotPlay) {
    struct Case {
        const char* name;
        UINT32 width;
        UINT32 height;
        HRESULT expected;
    };
    const Case cases[] = {
        {"3840 x 2160", 3840, 2160, S_OK},
        {"4096 x 2304: 36 864 macroblocks", 4096, 2304, S_OK},
        {"2304 x 2304", 2304, 2304, S_OK},
        {"4112 x 2304: 37 008", 4112, 2304, kCodecNotFound},
        {"7680 x 4320", 7680, 4320, kCodecNotFound},
        {"5120 x 1440: wider than 4096", 5120, 1440, kCodecNotFound},
        {"4098 x 256", 4098, 256, kCodecNotFound},
        {"2160 x 3840: taller than 2304", 2160, 3840, kCodecNotFound},
        {"256 x 2306", 256, 2306, kCodecNotFound},
        {"8688 x 256: 543 across", 8688, 256, kCodecNotFound},
        {"8704 x 256: 544 across", 8704, 256, kCodecNotFound},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Create(folder.Path() + "/large.mp4"), S_OK);
        IMFMediaType* output = OutputType(c.width, c.height);
        IMFMediaType* input = InputType(c.width, c.height);
        DWORD stream = 7;
        EXPECT_EQ(writer_->AddStream(output, &stream), S_OK);
        EXPECT_EQ(stream, 0u);
        EXPECT_EQ(writer_->SetInputMediaType(stream, input, nullptr), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(writer_->BeginWriting(), MF_E_INVALIDREQUEST);
        }
        output->Release();
        input->Release();
        writer_->Release();
        writer_ = nullptr;
    }
}

// The stream is Main at every size, whichever speed of x264 the size takes,
// as the output type asks.
TEST_F(SinkWriterTest, TheStreamIsMainProfileAtEverySize) {
    const std::pair<UINT32, UINT32> sizes[] = {{1920, 1080}, {2560, 1600}, {3840, 2160}};
    TempFolder folder;
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        std::string path = folder.Path() + "/main.mp4";
        ASSERT_EQ(Open(path, width, height), S_OK);
        ASSERT_EQ(Write(0, width, height), S_OK);
        ASSERT_EQ(writer_->Finalize(), S_OK);
        writer_->Release();
        writer_ = nullptr;
        EXPECT_EQ(e2e::RunCommand("ffprobe -v error -show_entries stream=profile -of csv=p=0 " + e2e::ShellQuote(path)),
                  "Main\n");
    }
}

// A file that is no longer where the user will look for it is not saved,
// however well it was finished.
TEST_F(SinkWriterTest, AFileThatLeftItsPathFailsFinalizeAsNotFound) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder, const std::string& path)> act;
        HRESULT finalized;
    };
    const Case cases[] = {
        {"left in place", [](const std::string&, const std::string&) {}, S_OK},
        {"its folder removed",
         [](const std::string& folder, const std::string&) { e2e::RunCommand("rm -rf " + e2e::ShellQuote(folder)); },
         kFileNotFound},
        {"the file deleted", [](const std::string&, const std::string& path) { unlink(path.c_str()); }, kFileNotFound},
        {"another file put in its place",
         [](const std::string& folder, const std::string& path) {
             std::string other = folder + "/other";
             std::fclose(std::fopen(other.c_str(), "w"));
             rename(other.c_str(), path.c_str());
         },
         kFileNotFound},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        std::string path = folder.Path() + "/rec.mp4";
        ASSERT_EQ(Open(path), S_OK) << c.what;
        for (int n = 0; n < 10; ++n) ASSERT_EQ(Write(n * 333333LL), S_OK) << c.what;
        c.act(folder.Path(), path);
        EXPECT_EQ(writer_->Finalize(), c.finalized) << c.what;
        writer_->Release();
        writer_ = nullptr;
    }
}

// A disk that is full from the start: the header cannot be written.
TEST_F(SinkWriterTest, ReportsAFullDisk) {
    TempFolder folder;
    std::string path = folder.Path() + "/full.mp4";
    ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
    EXPECT_EQ(Open(path), kDiskFull);
}

// A write that fails later (here at a file size limit): its failure comes
// back from WriteSample from then on, and from Finalize.
TEST_F(SinkWriterTest, FailsTheWritesAndFinalizeOnceAWriteFailed) {
    TempFolder folder;
    ASSERT_EQ(Open(folder.Path() + "/limited.mp4"), S_OK);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = 32 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    HRESULT hr = S_OK;
    for (int n = 0; n < 600 && SUCCEEDED(hr); ++n) hr = Write(n * 333333LL);
    EXPECT_EQ(hr, kFileTooLarge);
    EXPECT_EQ(Write(600 * 333333LL), kFileTooLarge) << "still failing";
    EXPECT_EQ(writer_->Finalize(), kFileTooLarge);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
}

// A fault in the writer or in the muxer's writes under it (which writes half
// of its bytes first, as a disk that fills up does): the code comes back from
// WriteSample or Finalize, and the torn file that is left becomes a standard
// MP4 of what is whole, which ffmpeg decodes without one error.
TEST_F(SinkWriterTest, AFaultLeavesATornFileThatTheFinaliserCutsBack) {
    const struct {
        const char* faults;
        int failingSample;  // the WriteSample that fails first; 0 for none, -1 for any
        HRESULT written;    // from the failing WriteSample
        HRESULT finalized;  // from Finalize: a fault of WriteSample alone fails that call only
    } cases[] = {
        {"MuxerWrite:3:0x80070070", -1, kDiskFull, kDiskFull},
        {"MuxerWrite:6+:0x800700DF", -1, kFileTooLarge, kFileTooLarge},
        {"WriteSample:40:0x80070070", 40, kDiskFull, S_OK},
        {"Finalize:1:0x8007001D", 0, S_OK, HRESULT(0x8007001D)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        TempFolder folder;
        std::string path = folder.Path() + "/torn.mp4";
        ASSERT_EQ(Open(path, kSide, kSide, true), S_OK);
        ASSERT_TRUE(compat::SetFaults(c.faults));
        HRESULT hr = S_OK;
        int n = 0;
        for (; n < 90 && SUCCEEDED(hr); ++n) hr = Write(n * 333333LL);
        if (c.failingSample > 0) {
            EXPECT_EQ(n, c.failingSample);
        }
        EXPECT_EQ(hr, c.written);
        EXPECT_EQ(writer_->Finalize(), c.finalized);
        compat::SetFaults("");
        writer_->Release();
        writer_ = nullptr;
        ASSERT_EQ(FinalizeFragmentedMp4File(compat::FromFileSystemPath(path).c_str()), S_OK);
        std::string check = e2e::StandardMp4(path);
        EXPECT_EQ(check.substr(0, 1), "{") << check;
        EXPECT_GT(e2e::JsonNumber(check, "samples"), 0);
        EXPECT_EQ(e2e::RunCommand("ffmpeg -nostdin -v error -i " + e2e::ShellQuote(path) + " -f null - 2>&1"), "");
    }
}

// The container that Windows' sink writer would write, as a killed program
// leaves it: the fragments written so far play; the default container's
// index never was, and nothing plays, as on Windows. A fragment ends only at
// a key frame: with the worker's GOP in the encoding parameters the file
// plays up to within 2 s of the kill; left to the encoder's own choice, one
// key frame at the start, no fragment ever ends.
TEST(SinkWriterContainer, AKilledWriterLeavesPlayableFragmentsOrNothing) {
    struct Case {
        const char* container;  // as the killed writer takes it
        int fewest;             // pictures that play of the 90 written
        int most;
        bool onDisk;  // whether the pictures reached the file, or wait in the fragment being filled
    };
    const Case cases[] = {
        {"fragmented", 60, 90, true},
        {"fragmented-own-gop", 0, 0, false},
        {"default", 0, 0, true},
    };
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        TempFolder folder;
        std::string path = folder.Path() + "/killed.mp4";
        e2e::ChildProcess writer;
        ASSERT_TRUE(writer.Start({std::string(self, size_t(length)), "--write-until-killed", c.container, path}));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (access((path + ".written").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(access((path + ".written").c_str(), F_OK), 0) << "the writer never wrote its pictures";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writer.Stop(SIGKILL, 5000);
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // Three seconds of noise, a key frame at least every 60 pictures (and
        // where x264 sees a new scene): at least the first two seconds are
        // in whole fragments.
        int ffmpeg = std::max(0, e2e::FramesDecodedByFfmpeg(path));
        int qtdemux = std::max(0, e2e::FramesDecodedByQtdemux(path));
        EXPECT_GE(ffmpeg, c.fewest);
        EXPECT_LE(ffmpeg, c.most);
        EXPECT_GE(qtdemux, c.fewest);
        EXPECT_LE(qtdemux, c.most);
        EXPECT_EQ(info.st_size > 10000, c.onDisk) << info.st_size << " bytes";
    }
}

TEST(PictureConversion, GivesTheBt709LimitedRangeValues) {
    struct Case {
        const char* name;
        BYTE b, g, r;
        int y, cb, cr;
    };
    const Case cases[] = {
        {"white", 255, 255, 255, 235, 128, 128}, {"black", 0, 0, 0, 16, 128, 128},
        {"grey", 128, 128, 128, 126, 128, 128},  {"red", 0, 0, 255, 63, 102, 240},
        {"green", 0, 255, 0, 173, 42, 26},       {"blue", 255, 0, 0, 32, 240, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows wide enough for the vectorised loops and their tails; the
        // fourth byte is not looked at.
        constexpr int kWidth = 70;
        BYTE pixels[kWidth * 2 * 4];
        for (int i = 0; i < kWidth * 2; ++i) {
            pixels[4 * i] = c.b;
            pixels[4 * i + 1] = c.g;
            pixels[4 * i + 2] = c.r;
            pixels[4 * i + 3] = BYTE(i * 77);
        }
        uint8_t luma[kWidth * 2], cb[kWidth / 2], cr[kWidth / 2], nv12[kWidth];
        compat::ffmpeg::BgraToI420(pixels, kWidth * 4, kWidth, 2, luma, kWidth, cb, kWidth / 2, cr, kWidth / 2);
        for (uint8_t y : luma) EXPECT_NEAR(y, c.y, 1);
        for (uint8_t u : cb) EXPECT_NEAR(u, c.cb, 1);
        for (uint8_t v : cr) EXPECT_NEAR(v, c.cr, 1);
        compat::ffmpeg::BgraToNv12(pixels, kWidth * 4, kWidth, 2, luma, kWidth, nv12, kWidth);
        for (int x = 0; x < kWidth / 2; ++x) {
            EXPECT_EQ(nv12[2 * x], cb[x]);
            EXPECT_EQ(nv12[2 * x + 1], cr[x]);
        }
    }
}

// Only the 16 x 16 blocks whose conversion differs are written, the partial
// blocks at the right and bottom edges included, and the picture ends as a
// whole conversion would leave it.
TEST(PictureConversion, UpdatesOnlyTheBlocksThatDiffer) {
    constexpr int kWidth = 70, kHeight = 38, kBlocksWide = 5, kBlocksHigh = 3;
    struct Pixel {
        int x, y;
    };
    struct Case {
        const char* name;
        std::vector<Pixel> changed;
        std::vector<int> blocks;  // the blocks written, row by row
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one pixel", {{3, 5}}, {0}},
        {"the partial column on the right", {{68, 20}}, {9}},
        {"the partial corner", {{69, 37}}, {14}},
        {"two neighbours", {{15, 15}, {16, 16}}, {0, 6}},
        {"the bottom row", {{0, 37}, {40, 33}}, {10, 12}},
        {"a run into the partial column", {{40, 3}, {50, 3}, {69, 3}}, {2, 3, 4}},
    };
    std::vector<BYTE> before(kWidth * kHeight * 4);
    for (BYTE& b : before) b = BYTE(rand());
    auto convert = [&](const std::vector<BYTE>& pixels) {
        std::vector<uint8_t> planes(kWidth * kHeight * 3 / 2);
        uint8_t* cb = planes.data() + kWidth * kHeight;
        compat::ffmpeg::BgraToI420(pixels.data(), kWidth * 4, kWidth, kHeight, planes.data(), kWidth, cb, kWidth / 2,
                                   cb + kWidth * kHeight / 4, kWidth / 2);
        return planes;
    };
    // Compared after conversion with the picture held, or before it with the
    // pixels that the picture was converted from.
    for (bool fromPrevious : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fromPrevious ? ", from the pixels before" : ""));
            std::vector<BYTE> after = before;
            for (const Pixel& p : c.changed)
                for (int i = 0; i < 3; ++i) after[(p.y * kWidth + p.x) * 4 + i] ^= 0x80;
            std::vector<uint8_t> planes = convert(before);
            uint8_t* cb = planes.data() + kWidth * kHeight;
            std::vector<uint8_t> unchanged(kBlocksWide * kBlocksHigh, 7);
            int written = 0;
            if (fromPrevious) {
                written = compat::ffmpeg::CompareBlocks(after.data(), before.data(), kWidth * 4, kWidth, kHeight,
                                                        unchanged.data());
                compat::ffmpeg::ConvertChangedBlocks(after.data(), kWidth * 4, kWidth, kHeight, planes.data(), kWidth,
                                                     cb, kWidth / 2, cb + kWidth * kHeight / 4, kWidth / 2,
                                                     unchanged.data());
            } else {
                written =
                    compat::ffmpeg::UpdateI420(after.data(), kWidth * 4, kWidth, kHeight, planes.data(), kWidth, cb,
                                               kWidth / 2, cb + kWidth * kHeight / 4, kWidth / 2, unchanged.data());
            }
            EXPECT_EQ(planes, convert(after));
            std::vector<uint8_t> expected(kBlocksWide * kBlocksHigh, 1);
            for (int block : c.blocks) expected[block] = 0;
            EXPECT_EQ(unchanged, expected);
            EXPECT_EQ(written, static_cast<int>(c.blocks.size()));
        }
}

// The capture loop's buffers reuse the memory of those released while a
// recording holds another; once the last one goes, the memory goes with it,
// as Windows' memory buffers do.
TEST(MediaBuffers, RecycleMemoryWhileOneLivesAndFreeItWithTheLast) {
    constexpr DWORD kBytes = 3 * 4096 + 5;
    auto make = [&](BYTE** data) {
        IMFMediaBuffer* buffer = nullptr;
        EXPECT_EQ(MFCreateMemoryBuffer(kBytes, &buffer), S_OK);
        buffer->Lock(data, nullptr, nullptr);
        buffer->Unlock();
        return buffer;
    };
    BYTE *first = nullptr, *second = nullptr, *third = nullptr;
    IMFMediaBuffer* a = make(&first);
    IMFMediaBuffer* b = make(&second);
    a->Release();
    EXPECT_EQ(compat::PooledBlocksKept(), 1u);
    IMFMediaBuffer* c = make(&third);
    EXPECT_EQ(third, first);
    EXPECT_EQ(compat::PooledBlocksKept(), 0u);
    c->Release();
    EXPECT_EQ(compat::PooledBlocksKept(), 1u);
    b->Release();
    EXPECT_EQ(compat::PooledBlocksKept(), 0u);
}

}  // namespace

// The writer that AKilledWriterLeavesPlayableFragmentsOrNothing kills: three
// seconds of pictures in the container asked for, then a mark beside the
// file, then it waits.
int WriteUntilKilledMain(const char* container, const char* path) {
    compat::InstallFFmpegMedia();
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    IMFSinkWriter* writer = nullptr;
    const std::string asked = container;
    KeyFrameSpacing keys;
    if (asked == "fragmented-own-gop") keys.gopSize = 0;
    HRESULT hr = OpenWriter(path, kSide, kSide, asked != "default", keys, &writer);
    for (int n = 0; n < 90 && SUCCEEDED(hr); ++n) hr = WriteNoise(writer, n * 333333LL, kSide, kSide, 333333);
    if (FAILED(hr)) return 1;
    std::fclose(std::fopen((std::string(path) + ".written").c_str(), "w"));
    for (;;) pause();
}
