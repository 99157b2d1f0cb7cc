// The recording worker on the real desktop backends: X11 duplication of a
// private Xvfb screen and the FFmpeg sink writer, checked with ffprobe and by
// decoding the frames.
#include <windows.h>

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "capture/capture_worker.h"
#include "desktop_session.h"
#include "compat/ffmpeg/ffmpeg_media.h"
#include "picture_layout.h"
#include "compat/seam.h"
#include "compat/seam_media.h"
#include "compat/text.h"
#include "compat/x11/x11_graphics.h"

namespace {

constexpr int kScreenWidth = 1365;
constexpr int kScreenHeight = 767;
// The capture size: each side rounded down to even.
constexpr int kVideoWidth = 1364;
constexpr int kVideoHeight = 766;

using SteadyClock = std::chrono::steady_clock;

long MonotonicTenths() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 10 + now.tv_nsec / 100000000;
}

// Keeps the error boxes' texts instead of showing them, and answers each OK.
class RecordingShell : public compat::ShellBackend {
public:
    bool ShowMessageBox(HWND box, HWND, LPCWSTR text, LPCWSTR, UINT) override {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(text ? text : L"");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return true;
    }
    void CloseMessageBox(HWND) override {}
    PIDLIST_ABSOLUTE BrowseForFolder(LPBROWSEINFOW) override { return nullptr; }
    BOOL PathFromIDList(PCIDLIST_ABSOLUTE, std::wstring*) override { return FALSE; }
    HRESULT FolderPath(HWND, int, HANDLE, DWORD, std::wstring*) override { return E_FAIL; }
    LANGID UserDefaultUILanguage() override { return 0x0409; }

    std::vector<std::wstring> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::wstring> texts;
        texts.swap(texts_);
        return texts;
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> texts_;
};

// Windows' clock (tick count and unbiased time in 15.625 ms steps, sleeps on
// the timer's tick), noting when the capture loop first reads it.
class WatchedClock : public compat::ClockBackend {
public:
    DWORD TickCount() override {
        Note();
        return compat::SystemClock().TickCount();
    }
    ULONGLONG UnbiasedInterruptTime() override {
        Note();
        return compat::SystemClock().UnbiasedInterruptTime();
    }
    void Sleep(DWORD milliseconds) override { compat::SystemClock().Sleep(milliseconds); }
    void LocalTime(SYSTEMTIME* time) override {
        *time = SYSTEMTIME{};
        time->wYear = 2024;
        time->wMonth = 1;
        time->wDay = 31;
    }
    void Reset() { firstTick_ = SteadyClock::time_point{}; }
    SteadyClock::time_point FirstTick() const { return firstTick_.load(); }

private:
    void Note() {
        SteadyClock::time_point none{};
        firstTick_.compare_exchange_strong(none, SteadyClock::now());
    }
    std::atomic<SteadyClock::time_point> firstTick_{};
};

RecordingShell g_shell;
WatchedClock g_clock;

void InstallDesktopBackends() {
    compat::InstallX11Graphics();
    compat::InstallFFmpegMedia();
    compat::SetShellBackend(&g_shell);
    compat::SetClockBackend(&g_clock);
}

std::string SelfPath() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

class DesktopEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        InstallDesktopBackends();
        std::string error;
        session_ = e2e::XvfbSession::Start(kScreenWidth, kScreenHeight, VELBROOK_PAINTER, &error);
        ASSERT_TRUE(session_) << error;
    }
    void TearDown() override { session_.reset(); }

private:
    std::unique_ptr<e2e::XvfbSession> session_;
};

// The worker on its own thread, as the Start command runs it.
class Worker {
public:
    ~Worker() {
        if (thread_.joinable()) Stop();
    }
    void Start(const std::string& path) {
        g_recording = true;
        g_paused = false;
        // The Windows code hands over a Windows-style path.
        auto* parameter = new std::wstring(compat::FromFileSystemPath(path));
        thread_ = std::thread([this, parameter] {
            CaptureThreadProc(parameter);
            done_ = true;
        });
    }
    void Stop() {
        g_recording = false;
        Join();
    }
    // A worker that does not end within a minute ends the test process
    // rather than hanging the suite.
    void Join() {
        auto deadline = SteadyClock::now() + std::chrono::seconds(60);
        while (!done_) {
            if (SteadyClock::now() > deadline) {
                std::fprintf(stderr, "the capture worker did not end within 60 s\n");
                std::abort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<bool> done_{false};
};

using e2e::TempFolder;

std::string Probe(const std::string& path, const std::string& entries) {
    return e2e::RunCommand("ffprobe -v error -count_frames -show_entries " + entries +
                           " -of default=noprint_wrappers=1 " + e2e::ShellQuote(path));
}

std::string Field(const std::string& probe, const std::string& key) {
    size_t at = probe.find(key + "=");
    if (at == std::string::npos) return {};
    at += key.size() + 1;
    return probe.substr(at, probe.find('\n', at) - at);
}

double Rate(const std::string& fraction) {
    size_t slash = fraction.find('/');
    if (slash == std::string::npos) return 0;
    double den = std::atof(fraction.c_str() + slash + 1);
    return den > 0 ? std::atof(fraction.c_str()) / den : 0;
}

// Decodes with the BT.709 limited-range matrix that the file is tagged with.
std::string DecodeRgb(const std::string& path, const std::string& filters) {
    // One decoded picture per picture in the file, however long it lasts.
    return e2e::RunCommand("ffmpeg -v error -i " + e2e::ShellQuote(path) + " -fps_mode passthrough -vf '" + filters +
                           ",scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24' -f rawvideo -");
}

picture::Rgb PixelAt(const std::string& rgb, int width, int x, int y) {
    size_t at = (size_t(y) * width + x) * 3;
    return {uint8_t(rgb[at]), uint8_t(rgb[at + 1]), uint8_t(rgb[at + 2])};
}

::testing::AssertionResult Near(picture::Rgb got, picture::Rgb want, const char* where) {
    const int tolerance = 12;
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << where << ": got (" << got.r << ", " << got.g << ", " << got.b << "), want ("
                                         << want.r << ", " << want.g << ", " << want.b << ")";
}

// Signed difference of two 16-bit clock readings.
int ClockDelta(long from, long to) { return int16_t(uint16_t(to - from)); }

void SleepUntil(SteadyClock::time_point when) { std::this_thread::sleep_until(when); }

// The loop's first reading of the clock, which starts the recording; the
// default time point when the loop has not started within 30 s.
SteadyClock::time_point WaitForFirstTick() {
    auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (g_clock.FirstTick() == SteadyClock::time_point{} && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return g_clock.FirstTick();
}

TEST(WorkerRecording, RecordsTheDesktopAtThirtyFramesPerSecondWithoutThePausedInterval) {
    TempFolder folder;
    std::string path = folder.Path() + "/Rec_20240131_235959.mp4";
    g_clock.Reset();
    Worker worker;
    worker.Start(path);
    // The recording starts with the loop's first reading of the clock.
    SteadyClock::time_point start = WaitForFirstTick();
    ASSERT_NE(start, SteadyClock::time_point{}) << "the capture loop never started";

    SleepUntil(start + std::chrono::seconds(4));
    g_paused = true;
    auto pausedAt = SteadyClock::now();
    long pausedTenths = MonotonicTenths();
    SleepUntil(pausedAt + std::chrono::seconds(2));
    g_paused = false;
    auto resumedAt = SteadyClock::now();
    long resumedTenths = MonotonicTenths();
    SleepUntil(resumedAt + std::chrono::seconds(4));
    auto stoppedAt = SteadyClock::now();
    worker.Stop();
    EXPECT_TRUE(g_shell.Take().empty()) << "an error box was shown";

    double unpaused = std::chrono::duration<double>((stoppedAt - start) - (resumedAt - pausedAt)).count();
    std::string streams =
        e2e::RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + e2e::ShellQuote(path));
    EXPECT_EQ(streams, "video\n") << "one video stream and nothing else";
    std::string probe = Probe(path,
                              "stream=codec_name,profile,width,height,avg_frame_rate,nb_read_frames,"
                              "field_order,sample_aspect_ratio,has_b_frames,color_space,color_primaries,"
                              "color_transfer");
    EXPECT_EQ(Field(probe, "codec_name"), "h264");
    EXPECT_EQ(Field(probe, "profile"), "Main");
    EXPECT_EQ(Field(probe, "width"), std::to_string(kVideoWidth));
    EXPECT_EQ(Field(probe, "height"), std::to_string(kVideoHeight));
    // Pictures on the 1/30 s grid: 30 a second while the loop keeps up, a
    // longer one where the machine made it wait; the file as long as the
    // time recorded.
    EXPECT_LE(Rate(Field(probe, "avg_frame_rate")), 30.0 + 0.01);
    EXPECT_EQ(Field(probe, "field_order"), "progressive");
    EXPECT_EQ(Field(probe, "sample_aspect_ratio"), "1:1");
    EXPECT_EQ(Field(probe, "has_b_frames"), "0") << "low latency: no B-frames";
    EXPECT_EQ(Field(probe, "color_space"), "bt709");
    EXPECT_EQ(Field(probe, "color_primaries"), "bt709");
    EXPECT_EQ(Field(probe, "color_transfer"), "bt709");
    double frames = std::atof(Field(probe, "nb_read_frames").c_str());
    double length = std::atof(Field(Probe(path, "format=duration"), "duration").c_str());
    EXPECT_NEAR(length, unpaused, 0.02 * unpaused) << "unpaused seconds: " << unpaused;
    EXPECT_GE(frames, 0.8 * 30 * unpaused) << "a new picture in most slots";
    std::printf("%.0f frames, %.3f s of file for %.3f s of unpaused recording (%.1f frames at 30 a second)\n", frames,
                length, unpaused, 30 * unpaused);
    // A standard MP4 whose header says how long it lasts.
    std::string standard = e2e::StandardMp4(path);
    ASSERT_EQ(standard.substr(0, 1), "{") << standard;
    EXPECT_NEAR(e2e::JsonNumber(standard, "duration"), length, 0.01);
    EXPECT_EQ(e2e::JsonNumber(standard, "samples"), frames);

    // A key frame at least every 60 pictures (2 s while the loop keeps up).
    std::string flags = e2e::RunCommand("ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 " +
                                        e2e::ShellQuote(path));
    std::vector<size_t> keyIndices;
    std::istringstream flagLines(flags);
    size_t index = 0;
    for (std::string line; std::getline(flagLines, line); ++index)
        if (line.find('K') != std::string::npos) keyIndices.push_back(index);
    ASSERT_FALSE(keyIndices.empty());
    EXPECT_EQ(keyIndices.front(), 0u);
    for (size_t i = 1; i < keyIndices.size(); ++i) EXPECT_LE(keyIndices[i] - keyIndices[i - 1], 60u);
    EXPECT_LE(index - keyIndices.back(), 60u);

    // The picture: upright, its colours right.
    std::string still = DecodeRgb(path, "select=eq(n\\,60)");
    ASSERT_EQ(still.size(), size_t(kVideoWidth) * kVideoHeight * 3);
    EXPECT_TRUE(Near(PixelAt(still, kVideoWidth, kVideoWidth / 4, kVideoHeight / 4), picture::kTopLeft, "top left"));
    EXPECT_TRUE(
        Near(PixelAt(still, kVideoWidth, 3 * kVideoWidth / 4, kVideoHeight / 4), picture::kTopRight, "top right"));
    EXPECT_TRUE(
        Near(PixelAt(still, kVideoWidth, kVideoWidth / 4, 3 * kVideoHeight / 4), picture::kBottomLeft, "bottom left"));
    EXPECT_TRUE(Near(PixelAt(still, kVideoWidth, 3 * kVideoWidth / 4, 3 * kVideoHeight / 4), picture::kBottomRight,
                     "bottom right"));

    // The clock of every frame: it runs forward, shows times before the
    // pause and after it, and never one inside it.
    const int cropTop = picture::BandTop(kScreenHeight) & ~1;
    const int cropWidth = picture::kBlockLeft + picture::kClockBits * picture::kBlockStep;
    const int cropHeight = picture::kBandHeight + 2;
    std::string band = DecodeRgb(
        path, "crop=" + std::to_string(cropWidth) + ":" + std::to_string(cropHeight) + ":0:" + std::to_string(cropTop));
    size_t frameBytes = size_t(cropWidth) * cropHeight * 3;
    ASSERT_GT(band.size(), 0u);
    ASSERT_EQ(band.size() % frameBytes, 0u);
    std::vector<long> clock;
    for (size_t at = 0; at < band.size(); at += frameBytes) {
        std::string frame = band.substr(at, frameBytes);
        long value = 0;
        int y = picture::BandTop(kScreenHeight) - cropTop + picture::kBlockTop + picture::kBlockSide / 2;
        for (int bit = 0; bit < picture::kClockBits; ++bit) {
            picture::Rgb c =
                PixelAt(frame, cropWidth, picture::kBlockLeft + bit * picture::kBlockStep + picture::kBlockSide / 2, y);
            value = value << 1 | ((c.r + c.g + c.b) / 3 > 128 ? 1 : 0);
        }
        clock.push_back(value);
    }
    EXPECT_EQ(clock.size(), size_t(frames));
    // A frame may show the screen up to a few tenths late or early of the
    // moment that the flag changed.
    const int slack = 3;
    size_t before = 0, after = 0;
    for (size_t i = 0; i < clock.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(ClockDelta(clock[i - 1], clock[i]), 0) << "the clock went back at frame " << i;
        }
        if (ClockDelta(clock[i], pausedTenths) >= 0) {
            ++before;
        } else if (ClockDelta(resumedTenths, clock[i]) >= 0) {
            ++after;
        }
        bool inPause = ClockDelta(pausedTenths, clock[i]) > slack && ClockDelta(clock[i], resumedTenths) > slack;
        EXPECT_FALSE(inPause) << "frame " << i << " shows the paused interval";
    }
    EXPECT_GT(before, 90u) << "about 4 s before the pause";
    EXPECT_GT(after, 90u) << "about 4 s after it";
}

// Stop pressed during set-up: the writer finishes without a sample, which is
// no failure, and the empty file does not stay behind.
TEST(WorkerRecording, AStopBeforeTheFirstFrameLeavesNoFileAndNoBox) {
    TempFolder folder;
    std::string path = folder.Path() + "/Rec_20240131_235959.mp4";
    Worker worker;
    worker.Start(path);
    worker.Stop();
    EXPECT_TRUE(g_shell.Take().empty()) << "an error box was shown";
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "the empty file is still there";
}

TEST(WorkerRecording, ReportsAnOutputThatCannotBeCreated) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> makePath;
        const wchar_t* code;
        bool needsPermissions;  // root writes anywhere
    };
    const Case cases[] = {
        {"missing folder", [](const std::string& dir) { return dir + "/missing/Rec.mp4"; }, L"0x80070003", false},
        {"a folder where the file goes",
         [](const std::string& dir) {
             mkdir((dir + "/Rec.mp4").c_str(), 0755);
             return dir + "/Rec.mp4";
         },
         L"0x80070005", false},
        {"read-only folder",
         [](const std::string& dir) {
             mkdir((dir + "/locked").c_str(), 0555);
             return dir + "/locked/Rec.mp4";
         },
         L"0x80070005", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPermissions && geteuid() == 0) continue;
        TempFolder folder;
        Worker worker;
        worker.Start(c.makePath(folder.Path()));
        worker.Join();
        std::vector<std::wstring> boxes = g_shell.Take();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].find(g_strings[ErrCreateOutput]), 0u) << compat::ToUtf8(boxes[0]);
        std::wstring code = c.code;
        EXPECT_EQ(boxes[0].substr(boxes[0].size() - code.size()), code) << compat::ToUtf8(boxes[0]);
    }
}

TEST(WorkerRecording, ReportsCaptureInitWhenNoDisplayCanBeOpened) {
    e2e::DisplayRestorer restorer;
    unsetenv("DISPLAY");
    IDXGIFactory1* factory = nullptr;
    EXPECT_EQ(CreateDXGIFactory1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)),
              DXGI_ERROR_NOT_CURRENTLY_AVAILABLE);
    EXPECT_EQ(factory, nullptr);
    TempFolder folder;
    Worker worker;
    worker.Start(folder.Path() + "/Rec.mp4");
    worker.Join();
    std::vector<std::wstring> boxes = g_shell.Take();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].find(g_strings[ErrCaptureInit]), 0u) << compat::ToUtf8(boxes[0]);
    EXPECT_NE(boxes[0].find(L"0x887A0022"), std::wstring::npos) << compat::ToUtf8(boxes[0]);
}

TEST(WorkerRecording, LeavesAReadableFileWhenTheProcessIsKilled) {
    TempFolder folder;
    std::string path = folder.Path() + "/Rec.mp4";
    e2e::ChildProcess recorder;
    ASSERT_TRUE(recorder.Start({SelfPath(), "--record-until-killed", path}));
    // Wait for the file, then for two key frames' worth of fragments.
    auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    struct stat info {};
    while ((stat(path.c_str(), &info) != 0 || info.st_size == 0) && SteadyClock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(info.st_size, 0) << "the recording never started";
    // The header is written before the first frame: the time since then is
    // at least the time recorded.
    auto created = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    recorder.Stop(SIGKILL, 5000);
    double recorded = std::chrono::duration<double>(SteadyClock::now() - created).count();

    std::string probe = Probe(path, "stream=codec_name,width,height,nb_read_frames");
    EXPECT_EQ(Field(probe, "codec_name"), "h264") << probe;
    EXPECT_EQ(Field(probe, "width"), std::to_string(kVideoWidth));
    double playable = std::atoi(Field(probe, "nb_read_frames").c_str()) / 30.0;
    std::printf("killed %.2f s after the file appeared: %.2f s play\n", recorded, playable);
    EXPECT_GE(playable, recorded - 2.0) << "the file plays up to within 2 s of the kill";
    EXPECT_EQ(e2e::FramesDecodedByQtdemux(path), int(playable * 30 + 0.5)) << "a second reader plays as much";
}

// A 4K screen: whether the writer keeps up or the machine is busy, the file
// is as long as the time recorded.
TEST(WorkerRecording, KeepsTheFileAsLongAsTheRecordedTimeAt3840x2160) {
    e2e::DisplayRestorer restorer;
    std::string error;
    auto session = e2e::XvfbSession::Start(3840, 2160, VELBROOK_PAINTER, &error);
    ASSERT_TRUE(session) << error;
    TempFolder folder;
    std::string path = folder.Path() + "/Rec.mp4";
    g_clock.Reset();
    Worker worker;
    worker.Start(path);
    SteadyClock::time_point start = WaitForFirstTick();
    ASSERT_NE(start, SteadyClock::time_point{}) << "the capture loop never started";
    SleepUntil(start + std::chrono::seconds(20));
    auto stoppedAt = SteadyClock::now();
    worker.Stop();
    EXPECT_TRUE(g_shell.Take().empty()) << "an error box was shown";

    double recorded = std::chrono::duration<double>(stoppedAt - start).count();
    std::string probe = e2e::RunCommand(
        "ffprobe -v error -count_packets -show_entries stream=width,height,nb_read_packets:format=duration "
        "-of default=noprint_wrappers=1 " +
        e2e::ShellQuote(path));
    EXPECT_EQ(Field(probe, "width"), "3840");
    EXPECT_EQ(Field(probe, "height"), "2160");
    double seconds = std::atof(Field(probe, "duration").c_str());
    EXPECT_NEAR(seconds, recorded, 0.01 * recorded);
    std::printf("%.2f s of file for %.2f s recorded, %.1f pictures a second\n", seconds, recorded,
                std::atof(Field(probe, "nb_read_packets").c_str()) / seconds);
}

}  // namespace

int FinalizeMain(const char* path);                                 // mp4_finalizer_test.cpp
int WriteUntilKilledMain(const char* container, const char* path);  // ffmpeg_sink_writer_test.cpp

int main(int argc, char** argv) {
    // The finalisation that the finalizer tests kill or starve of room.
    if (argc == 3 && std::string(argv[1]) == "--finalize") return FinalizeMain(argv[2]);
    // The writer that a killed program leaves, in each container.
    if (argc == 4 && std::string(argv[1]) == "--write-until-killed") return WriteUntilKilledMain(argv[2], argv[3]);
    // The recorder that LeavesAReadableFileWhenTheProcessIsKilled kills.
    if (argc == 3 && std::string(argv[1]) == "--record-until-killed") {
        InstallDesktopBackends();
        g_recording = true;
        CaptureThreadProc(new std::wstring(compat::FromFileSystemPath(argv[2])));
        return 0;
    }
    // A recording of the display in DISPLAY for a number of seconds, for
    // measuring what recording costs.
    if (argc == 4 && std::string(argv[1]) == "--record-for") {
        InstallDesktopBackends();
        Worker worker;
        worker.Start(argv[3]);
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
        worker.Stop();
        return g_shell.Take().empty() ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);
    return RUN_ALL_TESTS();
}
