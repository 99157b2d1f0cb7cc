// The worker's set-up: the whole road to BeginWriting with every value it
// sets, each failure row with its text, code and teardown, and the choices
// for a missing attribute store or media type.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/capture_worker.h"
#include "capture_harness.h"
#include "compat/com_object.h"

#include <mferror.h>
#include <objbase.h>
#include <cstdio>

namespace {

class WorkerSetup : public CaptureHarness {
protected:
    void SetUp() override {
        CaptureHarness::SetUp();
        OneOutput(1366, 768);
        media.streamIndex = 3;
    }

    // The box's text for a message and a code, as the error report writes it.
    static std::wstring BoxText(StringId message, const wchar_t* code) {
        return std::wstring(g_englishStrings[message]) + L"\nError Code: " + code;
    }
};

TEST_F(WorkerSetup, OpensTheFileWithAnH264StreamAndRgb32Input) {
    g_recording = false;  // Stop pressed during set-up: no iteration runs
    EXPECT_EQ(RunWorker(), 0u);

    static const char* const kExpected[] = {
        "LoadLibraryExW mfplat.dll 0x00000800",  // LOAD_LIBRARY_SEARCH_SYSTEM32
        "LoadLibraryExW mfreadwrite.dll 0x00000800",
        "GetProcAddress mfplat.dll MFStartup",
        "GetProcAddress mfplat.dll MFShutdown",
        "GetProcAddress mfplat.dll MFCreateAttributes",
        "GetProcAddress mfplat.dll MFCreateMediaType",
        "GetProcAddress mfplat.dll MFCreateMemoryBuffer",
        "GetProcAddress mfplat.dll MFCreateSample",
        "GetProcAddress mfreadwrite.dll MFCreateSinkWriterFromURL",
        "MFStartup 0x00020070 0",
        "LoadLibraryExW d3d11.dll 0x00000800",
        "LoadLibraryExW dxgi.dll 0x00000800",
        "LoadLibraryExW winmm.dll 0x00000800",
        "GetProcAddress d3d11.dll D3D11CreateDevice",
        "GetProcAddress dxgi.dll CreateDXGIFactory1",
        "GetProcAddress winmm.dll timeBeginPeriod",
        "GetProcAddress winmm.dll timeEndPeriod",
        "CreateDXGIFactory1",
        "EnumAdapters1 0",
        "D3D11CreateDevice adapter0",
        "EnumOutputs adapter0 0",
        "GetDesc output0.0",
        "QueryInterface output0.0 IDXGIOutput1",
        "DuplicateOutput output0.0 device0",
        "Release output0.0",
        "Release output0.0",
        "Release adapter0",
        "Release factory",
        "CreateTexture2D device0 texture1",
        "MFCreateAttributes 3",
        "SetUINT32 attributes MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS 1",
        "SetUINT32 attributes MF_LOW_LATENCY 1",
        "SetGUID attributes MF_TRANSCODE_CONTAINERTYPE MFTranscodeContainerType_FMPEG4",
        "MFCreateSinkWriterFromURL C:\\Users\\Test\\Videos\\Rec_20240131_235959.mp4 null attributes",
        "Release attributes",
        "MFCreateMediaType type1",
        "SetGUID type1 MF_MT_MAJOR_TYPE MFMediaType_Video",
        "SetGUID type1 MF_MT_SUBTYPE MFVideoFormat_H264",
        "SetUINT32 type1 MF_MT_AVG_BITRATE 8000000",
        "SetUINT32 type1 MF_MT_INTERLACE_MODE 2",
        "SetUINT32 type1 MF_MT_MPEG2_PROFILE 77",
        "SetUINT64 type1 MF_MT_FRAME_SIZE 0x0000055600000300",
        "SetUINT64 type1 MF_MT_FRAME_RATE 0x0000001E00000001",
        "SetUINT64 type1 MF_MT_PIXEL_ASPECT_RATIO 0x0000000100000001",
        "SetUINT32 type1 MF_MT_MAX_KEYFRAME_SPACING 60",
        "AddStream type1",
        "Release type1",
        "MFCreateMediaType type2",
        "SetGUID type2 MF_MT_MAJOR_TYPE MFMediaType_Video",
        "SetGUID type2 MF_MT_SUBTYPE MFVideoFormat_RGB32",
        "SetUINT32 type2 MF_MT_INTERLACE_MODE 2",
        "SetUINT64 type2 MF_MT_FRAME_SIZE 0x0000055600000300",
        "SetUINT32 type2 MF_MT_DEFAULT_STRIDE 4294961832",  // -(1366 * 4): bottom row first
        "SetUINT64 type2 MF_MT_FRAME_RATE 0x0000001E00000001",
        "SetUINT64 type2 MF_MT_PIXEL_ASPECT_RATIO 0x0000000100000001",
        "MFCreateAttributes 1",  // the encoding parameters: the GOP, where the encoder reads it
        "SetUINT32 attributes CODECAPI_AVEncMPVGOPSize 60",
        "SetInputMediaType 3 type2 attributes{CODECAPI_AVEncMPVGOPSize=60}",
        "Release attributes",
        "Release type2",
        "BeginWriting",
        "Finalize",
        "Release sinkWriter",
        "Release texture1",
        "Release duplication0.0",
        "Release context0",
        "Release device0",
        "FreeLibrary winmm.dll",
        "FreeLibrary dxgi.dll",
        "FreeLibrary d3d11.dll",
        "MFShutdown",
        "FreeLibrary mfreadwrite.dll",
        "FreeLibrary mfplat.dll",
    };
    EXPECT_TRUE(
        fakes::SameSequence(log.Entries(), std::vector<std::string>(std::begin(kExpected), std::end(kExpected))));
    EXPECT_TRUE(media.Samples().empty());
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(media.SinkWriterUrl(), kPath);

    std::vector<fakes::TextureRequest> textures = graphics.TextureRequests();
    ASSERT_EQ(textures.size(), 1u);
    const D3D11_TEXTURE2D_DESC& desc = textures[0].desc;
    EXPECT_EQ(desc.Width, 1366u);
    EXPECT_EQ(desc.Height, 768u);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    EXPECT_EQ(desc.SampleDesc.Quality, 0u);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_STAGING);
    EXPECT_EQ(desc.BindFlags, 0u);
    EXPECT_EQ(desc.CPUAccessFlags, 0x20000u);
    EXPECT_EQ(desc.MiscFlags, 0u);
    EXPECT_FALSE(textures[0].initialData);
}

// A system whose fragmented sink refuses the stream (or has none, before
// Windows 8): the writer is released and made anew in the default container,
// and the recording goes on, without a box.
TEST_F(WorkerSetup, FallsBackToTheDefaultContainerWhenTheFragmentedOneIsRefused) {
    media.refuseFragmentedAt = "AddStream";
    g_recording = false;
    EXPECT_EQ(RunWorker(), 0u);

    static const char* const kExpected[] = {
        "MFCreateAttributes 3",
        "SetUINT32 attributes MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS 1",
        "SetUINT32 attributes MF_LOW_LATENCY 1",
        "SetGUID attributes MF_TRANSCODE_CONTAINERTYPE MFTranscodeContainerType_FMPEG4",
        "MFCreateSinkWriterFromURL C:\\Users\\Test\\Videos\\Rec_20240131_235959.mp4 null attributes",
        "Release attributes",
        "MFCreateMediaType type1",
        "AddStream type1",
        "Release type1",
        "Release sinkWriter",
        "MFCreateAttributes 2",
        "SetUINT32 attributes MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS 1",
        "SetUINT32 attributes MF_LOW_LATENCY 1",
        "MFCreateSinkWriterFromURL C:\\Users\\Test\\Videos\\Rec_20240131_235959.mp4 null attributes",
        "Release attributes",
        "MFCreateMediaType type2",
        "AddStream type2",
        "Release type2",
        "MFCreateMediaType type3",
        "MFCreateAttributes 1",
        "SetUINT32 attributes CODECAPI_AVEncMPVGOPSize 60",
        "SetInputMediaType 3 type3 attributes{CODECAPI_AVEncMPVGOPSize=60}",
        "Release attributes",
        "Release type3",
        "BeginWriting",
        "Finalize",
        "Release sinkWriter",
    };
    // The road without the media types' values, which the test above shows.
    std::vector<std::string> road = fakes::After(log.Entries(), "CreateTexture2D device0 texture1");
    for (const char* setter : {"SetGUID type", "SetUINT32 type", "SetUINT64 type"}) road = fakes::Without(road, setter);
    road.resize(std::min(road.size(), std::size(kExpected)));
    EXPECT_TRUE(fakes::SameSequence(road, std::vector<std::string>(std::begin(kExpected), std::end(kExpected))));
    EXPECT_TRUE(Boxes().empty());
}

struct EncoderStartRow {
    const char* name;
    const char* refuseHardwareAt;  // the fake encoder's refusal while hardware transforms are allowed
    std::vector<std::pair<const char*, int>> failures;  // further calls scripted to fail with E_FAIL
    std::vector<std::string> road;                      // the writer's road: ways, begins, samples and releases
    const wchar_t* box;                                 // the box's text, or none
};

// An encoder that takes its resources only at BeginWriting or at its first
// sample (a hardware one that cannot start streaming): the file is made anew
// without hardware transforms, then in the default container, and records
// there, its first sample again at 0 and the time line unbroken; with no
// way left, the box of the writer that could not start.
TEST_F(WorkerSetup, AnEncoderThatCannotStartIsLeftOutBeforeTheRecordingGivesUp) {
    const std::string fragmented = "SetGUID attributes MF_TRANSCODE_CONTAINERTYPE MFTranscodeContainerType_FMPEG4";
    const std::string hardware = "SetUINT32 attributes MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS 1";
    const std::string software = "SetUINT32 attributes MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS 0";
    // clang-format off
    const EncoderStartRow rows[] = {
        {"refused at BeginWriting", "BeginWriting", {},
         {hardware, fragmented, "BeginWriting", "Release sinkWriter", software, fragmented, "BeginWriting",
          "WriteSample 3 0", "WriteSample 3 333333", "WriteSample 3 666666", "WriteSample 3 999999", "Release sinkWriter"},
         nullptr},
        {"refused at the first sample", "WriteSample", {},
         {hardware, fragmented, "BeginWriting", "WriteSample 3 0", "Release sinkWriter", software, fragmented,
          "BeginWriting", "WriteSample 3 0", "WriteSample 3 333333", "WriteSample 3 666666", "WriteSample 3 999999", "Release sinkWriter"},
         nullptr},
        {"refused at the first sample, then at the second way's BeginWriting", "WriteSample", {{"BeginWriting", 2}},
         {hardware, fragmented, "BeginWriting", "WriteSample 3 0", "Release sinkWriter", software, fragmented,
          "BeginWriting", "Release sinkWriter", software, "BeginWriting", "WriteSample 3 0", "WriteSample 3 333333",
          "WriteSample 3 666666", "WriteSample 3 999999", "Release sinkWriter"},
         nullptr},
        {"the first sample refused in every way", "", {{"WriteSample", 1}, {"WriteSample", 2}, {"WriteSample", 3}},
         {hardware, fragmented, "BeginWriting", "WriteSample 3 0", "Release sinkWriter", software, fragmented,
          "BeginWriting", "WriteSample 3 0", "Release sinkWriter", software, "BeginWriting", "WriteSample 3 0",
          "Release sinkWriter"},
         L"Failed to start video sink writer.\nError Code: 0x80004005"},
    };
    // clang-format on
    for (const EncoderStartRow& row : rows) {
        SCOPED_TRACE(row.name);
        FreshFakes fresh(*this);
        fresh.media.streamIndex = 3;
        fresh.media.refuseHardwareAt = row.refuseHardwareAt;
        for (const auto& failure : row.failures) fresh.log.Script(failure.first, failure.second, E_FAIL);
        fresh.log.OnCall("AcquireNextFrame", 4, [](int) { g_recording = false; });
        size_t boxesBefore = Boxes().size();

        EXPECT_EQ(RunWorker(), 0u);

        std::vector<std::string> road = fresh.log.Matching({"SetUINT32 attributes MF_READWRITE", "SetGUID attributes",
                                                            "BeginWriting", "WriteSample", "Release sinkWriter"});
        EXPECT_TRUE(fakes::SameSequence(road, row.road));
        EXPECT_EQ(static_cast<size_t>(fresh.log.Count("MFCreateSinkWriterFromURL")),
                  fresh.log.Matching({"Release sinkWriter"}).size());
        EXPECT_EQ(fresh.log.Count("Finalize"), 1);
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        if (row.box == nullptr) {
            EXPECT_EQ(boxes.size(), boxesBefore);
        } else {
            ASSERT_EQ(boxes.size(), boxesBefore + 1);
            EXPECT_EQ(boxes.back().text, row.box);
            EXPECT_EQ(boxes.back().caption, L"Initialization Failed");
        }
        EXPECT_EQ(compat::LiveComObjects(), 0);
    }
}

struct FailureRow {
    const char* name;
    const char* call;              // the scripted call
    std::vector<int> callNumbers;  // 0: every call, in the fragmented container and the default one
    HRESULT code;
    StringId message;
    std::vector<std::string> teardown;  // releases, shutdown and the box, in order
};

TEST_F(WorkerSetup, EachFailedStepReleasesWhatIsHeldThenShutsDownThenReports) {
    const std::vector<std::string> fromSinkWriter = {"Release sinkWriter", "Release texture1", "Release duplication0.0",
                                                     "Release context0",   "Release device0",  "MFShutdown",
                                                     "MessageBox"};
    // One row per failed step, as written. A step of the writer fails in the
    // fragmented container and again in the default one that the set-up
    // falls back to: the box names the second failure, after the second
    // writer's own releases (its media types are the third and fourth).
    // clang-format off
    const FailureRow rows[] = {
        {"no output can be duplicated", "DuplicateOutput", {1}, E_ACCESSDENIED, ErrCaptureInit,
         {"Release output0.0", "Release output0.0", "Release context0", "Release device0", "Release adapter0",
          "Release factory", "MFShutdown", "MessageBox"}},
        {"the staging texture", "CreateTexture2D", {1}, E_OUTOFMEMORY, ErrStagingTexture,
         {"Release duplication0.0", "Release context0", "Release device0", "MFShutdown", "MessageBox"}},
        {"the output file", "MFCreateSinkWriterFromURL", {0}, E_ACCESSDENIED, ErrCreateOutput,
         {"Release attributes", "Release texture1", "Release duplication0.0", "Release context0",
          "Release device0", "MFShutdown", "MessageBox"}},
        {"the H.264 stream", "AddStream", {0}, static_cast<HRESULT>(0xC00D5212), ErrEncoderUnsupported,
         {"Release type2", "Release sinkWriter", "Release texture1", "Release duplication0.0",
          "Release context0", "Release device0", "MFShutdown", "MessageBox"}},
        {"the input type", "SetInputMediaType", {0}, static_cast<HRESULT>(0xC00D36B4), ErrInputType,
         {"Release attributes", "Release type4", "Release sinkWriter", "Release texture1", "Release duplication0.0",
          "Release context0", "Release device0", "MFShutdown", "MessageBox"}},
        {"beginning to write", "BeginWriting", {0}, E_FAIL, ErrBeginWriting, fromSinkWriter},
        {"beginning to write on a full disk", "BeginWriting", {0}, static_cast<HRESULT>(0x80070070), ErrWriteFailed,
         fromSinkWriter},
        {"no attribute store for the writer", "MFCreateAttributes", {0}, E_OUTOFMEMORY, ErrCreateOutput,
         {"Release texture1", "Release duplication0.0", "Release context0", "Release device0", "MFShutdown",
          "MessageBox"}},
        {"no output media type", "MFCreateMediaType", {0}, E_OUTOFMEMORY, ErrEncoderUnsupported, fromSinkWriter},
        {"no input media type", "MFCreateMediaType", {2, 4}, E_OUTOFMEMORY, ErrInputType,
         {"Release type3", "Release sinkWriter", "Release texture1", "Release duplication0.0",
          "Release context0", "Release device0", "MFShutdown", "MessageBox"}},
        {"no encoding parameters", "MFCreateAttributes", {2, 4}, E_OUTOFMEMORY, ErrInputType,
         {"Release type4", "Release sinkWriter", "Release texture1", "Release duplication0.0",
          "Release context0", "Release device0", "MFShutdown", "MessageBox"}},
    };
    // clang-format on
    for (const FailureRow& failure : rows) {
        SCOPED_TRACE(failure.name);
        FreshFakes fresh(*this);
        fakes::CallLog& rowLog = fresh.log;
        for (int callNumber : failure.callNumbers) rowLog.Script(failure.call, callNumber, failure.code);
        // Stop pressed during set-up: a set-up that wrongly succeeds ends at
        // once, and the row fails, rather than recording for ever.
        g_recording = false;
        size_t boxesBefore = Boxes().size();

        EXPECT_EQ(CaptureThreadProc(new std::wstring(kPath)), 0u);

        std::vector<std::string> teardown = rowLog.Matching({"Release", "MFShutdown", "MessageBox"});
        EXPECT_EQ(fakes::Last(teardown, failure.teardown.size()), failure.teardown);
        EXPECT_EQ(rowLog.Count("MFStartup"), 1);
        EXPECT_EQ(rowLog.Count("MFShutdown"), 1);
        EXPECT_EQ(shutdownsAtBox, 1);
        EXPECT_TRUE(comDownAtBox) << "CoUninitialize must come before the box";
        EXPECT_EQ(rowLog.Count("WriteSample"), 0);
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(failure.code));
        EXPECT_EQ(boxes.back().text, BoxText(failure.message, std::wstring(code, code + 10).c_str()));
        EXPECT_EQ(boxes.back().caption, L"Initialization Failed");
        EXPECT_EQ(boxes.back().flags, 0x10u);
        EXPECT_EQ(compat::LiveComObjects(), 0);
    }
}

struct MissingRow {
    const char* name;
    const char* call;  // the scripted call
    int callNumber;
    HRESULT code;
    std::vector<std::string> freed;  // the modules let go of, in order
    StringId message;
    int shutdowns;  // MFShutdown only after a successful MFStartup
};

// Windows without Media Foundation (an N edition without the Media Feature
// Pack), or with one that does not start: the encoder box with the code of
// the load or of MFStartup. The graphics and timer modules come from
// System32 alone; a system where one cannot be loaded there, or lacks a
// function, gets the capture box with the code of the load. Nothing else is
// touched, and what was loaded is let go of before the box.
TEST_F(WorkerSetup, WithoutASystemModuleStartShowsTheBoxOfWhatIsMissing) {
    const HRESULT kModuleMissing = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    const HRESULT kProcedureMissing = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    const std::vector<std::string> kMediaFreed = {"FreeLibrary mfreadwrite.dll", "FreeLibrary mfplat.dll"};
    auto andMedia = [&](std::vector<std::string> system) {
        system.insert(system.end(), kMediaFreed.begin(), kMediaFreed.end());
        return system;
    };
    // One row per case, as written.
    // clang-format off
    const MissingRow rows[] = {
        {"no MFPlat.DLL", "LoadLibraryExW", 1, kModuleMissing, {}, ErrEncoderUnsupported, 0},
        {"no MFReadWrite.dll", "LoadLibraryExW", 2, kModuleMissing, {"FreeLibrary mfplat.dll"}, ErrEncoderUnsupported, 0},
        {"a function missing", "GetProcAddress", 4, kProcedureMissing, kMediaFreed, ErrEncoderUnsupported, 0},
        {"MFStartup fails", "MFStartup", 1, MF_E_BAD_STARTUP_VERSION, kMediaFreed, ErrEncoderUnsupported, 0},
        {"no d3d11.dll", "LoadLibraryExW", 3, kModuleMissing, kMediaFreed, ErrCaptureInit, 1},
        {"no dxgi.dll", "LoadLibraryExW", 4, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
         andMedia({"FreeLibrary d3d11.dll"}), ErrCaptureInit, 1},
        {"no winmm.dll", "LoadLibraryExW", 5, kModuleMissing,
         andMedia({"FreeLibrary dxgi.dll", "FreeLibrary d3d11.dll"}), ErrCaptureInit, 1},
        {"no timeEndPeriod", "GetProcAddress", 11, kProcedureMissing,
         andMedia({"FreeLibrary winmm.dll", "FreeLibrary dxgi.dll", "FreeLibrary d3d11.dll"}), ErrCaptureInit, 1},
    };
    // clang-format on
    for (const MissingRow& row : rows) {
        SCOPED_TRACE(row.name);
        FreshFakes fresh(*this);
        fresh.log.Script(row.call, row.callNumber, row.code);
        size_t boxesBefore = Boxes().size();

        EXPECT_EQ(RunWorker(), 0u);

        EXPECT_EQ(fresh.log.Matching({"FreeLibrary"}), row.freed);
        EXPECT_EQ(fakes::Last(fresh.log.Entries(), 1), std::vector<std::string>{"MessageBox"});
        EXPECT_EQ(fresh.log.Count("CreateDXGIFactory1"), 0);
        EXPECT_EQ(fresh.log.Count("MFShutdown"), row.shutdowns);
        EXPECT_TRUE(comDownAtBox);
        EXPECT_EQ(fresh.graphics.LoadedModules() + clock.LoadedModules(), 0);
        std::vector<fakes::MessageBoxCall> boxes = Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(row.code));
        EXPECT_EQ(boxes.back().text, BoxText(row.message, std::wstring(code, code + 10).c_str()));
    }
}

TEST_F(WorkerSetup, NoAttachedOutputShowsCodeZero) {
    graphics.adapters[0].outputs[0].attached = FALSE;
    EXPECT_EQ(RunWorker(), 0u);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, BoxText(ErrCaptureInit, L"0x00000000"));
    EXPECT_EQ(log.Count("CreateTexture2D"), 0);
    EXPECT_EQ(log.Count("MFCreateSinkWriterFromURL"), 0);
    EXPECT_EQ(shutdownsAtBox, 1);
    EXPECT_TRUE(comDownAtBox);
}

TEST_F(WorkerSetup, TextureAndBothMediaTypesCarryTheEvenCaptureSize) {
    OneOutput(1365, 767);
    g_recording = false;
    RunWorker();
    std::vector<fakes::TextureRequest> textures = graphics.TextureRequests();
    ASSERT_EQ(textures.size(), 1u);
    EXPECT_EQ(textures[0].desc.Width, 1364u);
    EXPECT_EQ(textures[0].desc.Height, 766u);
    std::vector<std::string> sizes =
        log.Matching({"SetUINT64 type1 MF_MT_FRAME_SIZE", "SetUINT64 type2 MF_MT_FRAME_SIZE"});
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], "SetUINT64 type1 MF_MT_FRAME_SIZE 0x00000554000002FE");
    EXPECT_EQ(sizes[1], "SetUINT64 type2 MF_MT_FRAME_SIZE 0x00000554000002FE");
}

struct PictureSizeCase {
    const char* name;
    UINT modeWidth;  // the mode, as the duplication delivers it
    UINT modeHeight;
    DXGI_MODE_ROTATION rotation;
    UINT textureWidth;  // the staging texture: the whole desktop that is recorded
    UINT textureHeight;
    const char* frameSize;  // of both media types
};

// What Windows' decoder plays (32 768 macroblocks a picture at 30 a second,
// and within 4096 x 2304) at the desktop's own size; a desktop above either,
// at half of it each way, each side rounded down to even, while the staging
// texture holds the whole desktop.
TEST_F(WorkerSetup, ADesktopAboveWhatWindowsDecoderPlaysIsRecordedAtHalfItsSize) {
    const PictureSizeCase cases[] = {
        {"3840 x 2160: 32 400 macroblocks", 3840, 2160, DXGI_MODE_ROTATION_IDENTITY, 3840, 2160, "0x00000F0000000870"},
        {"4096 x 2048: 32 768", 4096, 2048, DXGI_MODE_ROTATION_IDENTITY, 4096, 2048, "0x0000100000000800"},
        {"4096 x 2064: 33 024", 4096, 2064, DXGI_MODE_ROTATION_IDENTITY, 4096, 2064, "0x0000080000000408"},
        {"4096 x 2304: 36 864", 4096, 2304, DXGI_MODE_ROTATION_IDENTITY, 4096, 2304, "0x0000080000000480"},
        {"5120 x 1440: 28 800, wider than 4096", 5120, 1440, DXGI_MODE_ROTATION_IDENTITY, 5120, 1440,
         "0x00000A00000002D0"},
        {"2160 x 3840 upright: taller than 2304", 2160, 3840, DXGI_MODE_ROTATION_IDENTITY, 2160, 3840,
         "0x0000043800000780"},
        {"3840 x 2160 turned upright: 2160 x 3840", 3840, 2160, DXGI_MODE_ROTATION_ROTATE90, 3840, 2160,
         "0x0000043800000780"},
        {"4098 x 1000: wider than 4096", 4098, 1000, DXGI_MODE_ROTATION_IDENTITY, 4096, 1000, "0x00000800000001F4"},
        {"1000 x 2306: taller than 2304", 1000, 2306, DXGI_MODE_ROTATION_IDENTITY, 1000, 2304, "0x000001F400000480"},
        {"5120 x 2160", 5120, 2160, DXGI_MODE_ROTATION_IDENTITY, 5120, 2160, "0x00000A0000000438"},
        {"7680 x 4320", 7680, 4320, DXGI_MODE_ROTATION_IDENTITY, 7680, 4320, "0x00000F0000000870"},
        {"5122 x 2882: halves rounded down to even", 5122, 2882, DXGI_MODE_ROTATION_IDENTITY, 5120, 2880,
         "0x00000A00000005A0"},
        {"5122 x 1442: halves rounded down to even", 5122, 1442, DXGI_MODE_ROTATION_IDENTITY, 5120, 1440,
         "0x00000A00000002D0"},
        {"7680 x 4320 turned upright", 7680, 4320, DXGI_MODE_ROTATION_ROTATE90, 7680, 4320, "0x0000087000000F00"},
    };
    for (const PictureSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshFakes row(*this);
        fakes::OutputSetup& output = row.graphics.adapters[0].outputs[0];
        bool sideways = c.rotation == DXGI_MODE_ROTATION_ROTATE90;
        output.desktop = {0, 0, static_cast<LONG>(sideways ? c.modeHeight : c.modeWidth),
                          static_cast<LONG>(sideways ? c.modeWidth : c.modeHeight)};
        output.rotation = c.rotation;
        g_recording = false;
        RunWorker();
        std::vector<fakes::TextureRequest> textures = row.graphics.TextureRequests();
        ASSERT_EQ(textures.size(), 1u);
        EXPECT_EQ(textures[0].desc.Width, c.textureWidth);
        EXPECT_EQ(textures[0].desc.Height, c.textureHeight);
        EXPECT_EQ(row.log.Matching({"SetUINT64 type1 MF_MT_FRAME_SIZE", "SetUINT64 type2 MF_MT_FRAME_SIZE"}),
                  (std::vector<std::string>{std::string("SetUINT64 type1 MF_MT_FRAME_SIZE ") + c.frameSize,
                                            std::string("SetUINT64 type2 MF_MT_FRAME_SIZE ") + c.frameSize}));
    }
}

}  // namespace
