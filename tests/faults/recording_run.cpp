#include "recording_run.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "app_harness.h"
#include "capture/mp4_finalizer.h"
#include "compat/com_object.h"
#include "compat/text.h"
#include "documented_failures.h"
#include "fakes/call_log.h"
#include "fakes/fake_graphics.h"
#include "fakes/fake_media.h"
#include "system_calls.h"

namespace faults {
namespace {

using namespace std::chrono_literals;

// Real time that a step may take before the run counts as hung: far beyond
// what a recording of a second and a half of virtual time takes, also under
// a sanitizer on a loaded machine.
constexpr std::chrono::milliseconds kHangAfter = 30s;
// Virtual time that the window may wait for the worker once the recording
// ends: the loop's last iteration, the last sample, Finalize and the
// finaliser, which take no virtual time on the fakes but for the
// acquisition's own time-out; and, when the file's open is refused by
// another handle's sharing, the finaliser's retry besides.
constexpr ULONGLONG kWaitBoundMs = 500;
constexpr ULONGLONG kSharedWaitBoundMs = kSharingRetryMs + kWaitBoundMs;
// When the scenarios act, in virtual milliseconds after Start.
constexpr ULONGLONG kPauseAt = 600;
constexpr ULONGLONG kResumeAt = 850;
constexpr ULONGLONG kStopAt = 1300;
constexpr ULONGLONG kCloseAt = 700;
// The fakes' desktop: small, so that the pictures cost nothing.
constexpr LONG kDesktopSide = 16;
const char kFixture[] = VELBROOK_FRAGMENTED_FIXTURES "/lavf_empty_moov.mp4";

// Codes a box may show with the text that sends the user to the free space.
bool IsDiskCause(HRESULT code) {
    return code == HRESULT_FROM_WIN32(ERROR_DISK_FULL) || code == HRESULT_FROM_WIN32(ERROR_HANDLE_DISK_FULL) ||
           code == HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
}

// ---------------------------------------------------------------- failures of the fakes

// The fakes report a call that must not happen (a frame acquired twice, a
// texture released while mapped) as a test failure: here each is a violation
// of the run that made it.
class FakeFailures : public testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const testing::TestPartResult& result) override {
        if (!result.failed()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::string message = result.message();
        std::replace(message.begin(), message.end(), '\n', ' ');
        messages_.push_back(message);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(messages_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

FakeFailures& Failures() {
    static FakeFailures* failures = [] {
        auto* listener = new FakeFailures;
        testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
        delete listeners.Release(listeners.default_result_printer());
        listeners.Append(listener);
        return listener;
    }();
    return *failures;
}

// ---------------------------------------------------------------- bounded steps

std::string g_row;  // the plan being run, for a hang's message

[[noreturn]] void Hang(const std::string& what) {
    std::printf("%s: hang: %s\n", g_row.c_str(), what.c_str());
    std::fflush(stdout);
    std::_Exit(3);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kHangAfter) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50us);
    }
    return true;
}

// SendMessageW that ends the process with the plan's row if it never returns.
LRESULT BoundedSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam, const char* what) {
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        if (!WaitFor([&] { return done.load(); })) Hang(std::string(what) + " did not return");
    });
    LRESULT result = SendMessageW(window, message, wParam, lParam);
    done = true;
    watchdog.join();
    return result;
}

std::wstring StatusWord(const std::wstring& status) {
    size_t bar = status.find(L"  |  ");
    return bar == std::wstring::npos ? status : status.substr(bar + 5);
}

// ---------------------------------------------------------------- the schedule

enum class Action { Pause, Resume, End };

// Moves the recording through its scenario. The worker asks from inside its
// calls and sleeps, as virtual time passes or a given call comes, and waits
// there until the window has taken the command (Pause, Resume), or until the
// recording is over (its end, which the window only finishes once the worker
// is gone); the harness thread carries the commands out.
class Schedule {
public:
    Schedule(fakes::FakeClock& clock, std::vector<std::pair<ULONGLONG, Action>> timed)
        : clock_(clock), timed_(std::move(timed)) {}

    void Arm(DWORD uiThread) {
        uiThread_ = uiThread;
        start_ = Now();
        armed_ = true;
    }
    // The recording is over: its commands no longer come (the next Start
    // has a schedule of its own).
    void Disarm() { armed_ = false; }
    ULONGLONG Elapsed() const { return Now() - start_; }

    // On the worker: the commands whose time has come.
    void Tick() {
        if (!OnWorker()) return;
        while (next_ < timed_.size() && Elapsed() >= timed_[next_].first) Ask(timed_[next_++].second);
    }
    // On the worker: the recording ends now.
    void EndNow() {
        if (OnWorker()) Ask(Action::End);
    }

    // On the harness thread: the next command, or false once `stop` holds.
    bool Next(Action* action, const std::function<bool()>& stop) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto deadline = std::chrono::steady_clock::now() + kHangAfter;
        while (!asked_) {
            if (stop()) return false;
            if (std::chrono::steady_clock::now() > deadline) Hang("the recording neither ended nor went on");
            changed_.wait_for(lock, 200us);
        }
        *action = action_;
        return true;
    }
    void Done() {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_ = false;
        answered_ = true;
        changed_.notify_all();
    }
    bool Ended() const { return ended_; }
    // AcquireNextFrame calls made when the end was asked for.
    int framesAtEnd = -1;
    fakes::CallLog* log = nullptr;

private:
    ULONGLONG Now() const { return clock_.UnbiasedInterruptTime() / 10000; }
    bool OnWorker() const { return armed_ && !ended_ && GetCurrentThreadId() != uiThread_ && g_recording; }

    void Ask(Action action) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ended_) return;
        if (action == Action::End) {
            ended_ = true;
            if (log != nullptr) framesAtEnd = log->Count("AcquireNextFrame");
        }
        action_ = action;
        asked_ = true;
        answered_ = false;
        changed_.notify_all();
        bool end = action == Action::End;
        auto deadline = std::chrono::steady_clock::now() + kHangAfter;
        while (end ? g_recording.load() : !answered_) {
            if (std::chrono::steady_clock::now() > deadline) Hang("the window did not take a command");
            changed_.wait_for(lock, 200us);
        }
    }

    fakes::FakeClock& clock_;
    std::vector<std::pair<ULONGLONG, Action>> timed_;
    size_t next_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<bool> ended_{false};
    DWORD uiThread_ = 0;
    ULONGLONG start_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool asked_ = false;
    bool answered_ = false;
    Action action_ = Action::Pause;
};

// ---------------------------------------------------------------- the file

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The types of the top-level boxes, space-separated, with " (cut)" when the
// last one does not lie whole in the file.
std::string TopLevel(const std::string& bytes) {
    auto load = [&bytes](size_t at, int count) {
        uint64_t value = 0;
        for (int i = 0; i < count; ++i) value = value << 8 | uint8_t(bytes[at + i]);
        return value;
    };
    std::string types;
    for (size_t at = 0; at < bytes.size();) {
        if (bytes.size() - at < 8) return types + " (cut)";
        uint64_t size = load(at, 4);
        if (size == 1 && at + 16 <= bytes.size()) size = load(at + 8, 8);
        if (size < 8 || size > bytes.size() - at) return types + " (cut)";
        types += (types.empty() ? "" : " ") + bytes.substr(at + 4, 4);
        at += size;
    }
    return types;
}

// ---------------------------------------------------------------- the box

// The steps whose text a failure of each set-up call must name; calls not
// listed fail while recording or after it, where the set-up texts are wrong.
const std::map<std::string, std::vector<StringId>>& SetUpSteps() {
    static const std::map<std::string, std::vector<StringId>> steps = {
        {"CreateThread", {ErrStartRecording}},
        {"LoadLibraryExW", {ErrEncoderUnsupported}},
        {"GetProcAddress", {ErrEncoderUnsupported}},
        {"MFStartup", {ErrEncoderUnsupported}},
        {"CreateDXGIFactory1", {ErrCaptureInit}},
        {"EnumAdapters1", {ErrCaptureInit}},
        {"D3D11CreateDevice", {ErrCaptureInit}},
        {"EnumOutputs", {ErrCaptureInit}},
        {"QueryInterface(IDXGIOutput1)", {ErrCaptureInit}},
        {"DuplicateOutput", {ErrCaptureInit}},
        {"CreateTexture2D", {ErrStagingTexture}},
        {"MFCreateAttributes", {ErrCreateOutput, ErrInputType}},  // the writer's, the encoder's parameters
        {"MFCreateSinkWriterFromURL", {ErrCreateOutput}},
        {"MFCreateMediaType", {ErrEncoderUnsupported, ErrInputType}},
        {"AddStream", {ErrEncoderUnsupported}},
        {"SetInputMediaType", {ErrInputType}},
        {"BeginWriting", {ErrBeginWriting, ErrEncoderUnsupported}},
    };
    return steps;
}

bool IsSetUpText(StringId id) {
    return id == ErrCaptureInit || id == ErrStagingTexture || id == ErrCreateOutput || id == ErrInputType ||
           id == ErrBeginWriting || id == ErrStartRecording;
}

// The calls that take a picture once the recording runs: a recording in which
// one of them failed every time holds no picture, and says that the screen
// could not be captured.
bool TakesPictures(const std::string& call) {
    return call == "AcquireNextFrame" || call == "QueryInterface(ID3D11Texture2D)" || call == "Map" ||
           call == "MFCreateMemoryBuffer" || call == "Lock" || call == "MFCreateSample";
}

// The log's entry of the n-th call of `call`; empty when the run made fewer.
std::string EntryOf(const std::vector<std::string>& entries, const std::string& call, int number) {
    for (const std::string& entry : entries)
        if ((entry == call || entry.compare(0, call.size() + 1, call + " ") == 0) && --number == 0) return entry;
    return "";
}

// Whether a load or look-up is one of the graphics and timer modules, which
// capture needs (the others are Media Foundation's, which encoding needs).
bool LoadsCaptureModule(const std::string& entry) {
    std::string module = entry.substr(entry.find(' ') + 1);
    module = module.substr(0, module.find(' '));
    std::transform(module.begin(), module.end(), module.begin(), [](unsigned char c) { return std::tolower(c); });
    return module == "d3d11.dll" || module == "dxgi.dll" || module == "winmm.dll";
}

// What a run did that decides which text names a fault's step.
struct RunFacts {
    std::vector<std::string> entries;
    int accepted;  // samples that the writers took
};

// Whether the box says what one fault did: the code, and a text that names
// its step (a set-up call's own; a later call's never a set-up text, and the
// disk's only for a cause that is the disk's). Three later steps have a
// set-up text of their own: the name claimed at Start (CREATE_NEW) when every
// name is taken, the first sample that no writer takes (the encoder takes its
// resources at BeginWriting or there), and a picture that could never be
// taken.
bool BoxFits(const Fault& fault, const RunFacts& facts, StringId step, HRESULT shown) {
    bool noOutput = shown == S_OK && fault.code == static_cast<HRESULT>(0x887A0002) &&
                    (fault.call == "EnumAdapters1" || fault.call == "EnumOutputs");
    if (shown != fault.code && !noOutput) return false;
    const std::string entry = EntryOf(facts.entries, fault.call, fault.number);
    if ((fault.call == "LoadLibraryExW" || fault.call == "GetProcAddress") && LoadsCaptureModule(entry))
        return step == ErrCaptureInit;
    auto setUp = SetUpSteps().find(fault.call);
    if (setUp != SetUpSteps().end())
        return std::find(setUp->second.begin(), setUp->second.end(), step) != setUp->second.end();
    if (step == ErrCreateOutput && entry == "CreateFileW " + std::to_string(CREATE_NEW)) return true;
    if (step == ErrBeginWriting && fault.call == "WriteSample" && facts.accepted == 0) return true;
    if (step == ErrCaptureInit && TakesPictures(fault.call) && facts.accepted == 0) return true;
    if (IsSetUpText(step)) return false;
    return step != ErrWriteFailed || IsDiskCause(shown);
}

// Whether a fault of a call that takes pictures was reached: a time-out is
// none (the screen did not change).
bool PictureFailed(const Fault& fault, const std::map<std::string, int>& calls) {
    if (!TakesPictures(fault.call) || fault.code == DXGI_ERROR_WAIT_TIMEOUT) return false;
    auto count = calls.find(fault.call);
    return count != calls.end() && count->second >= fault.number;
}

std::string Narrow(const std::wstring& text) { return compat::ToUtf8(text); }

// The box's text split into its message's string id and its code; false for
// a text of neither table.
bool ReadBox(const std::wstring& text, StringId* step, HRESULT* code) {
    size_t line = text.find(L'\n');
    if (line == std::wstring::npos) return false;
    std::wstring message = text.substr(0, line);
    size_t hex = text.rfind(L"0x");
    if (hex == std::wstring::npos) return false;
    *code = static_cast<HRESULT>(std::wcstoul(text.c_str() + hex + 2, nullptr, 16));
    for (int id = ErrCaptureInit; id < StringCount; ++id) {
        if (message == g_strings[id]) {
            *step = static_cast<StringId>(id);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- the run

struct Fakes {
    explicit Fakes(const std::string& fixture) {
        graphics.adapters.emplace_back();
        graphics.adapters.back().outputs.emplace_back();
        graphics.adapters.back().outputs.back().desktop = {0, 0, kDesktopSide, kDesktopSide};
        // Repeats: frames that bring the pointer alone, and two acquisitions
        // that time out; every other frame is a new picture.
        graphics.pointerOnlyCalls = {4, 5, 11};
        media.fragmentedFileBytes = fixture;
        // A standard file before its index: its ftyp, and the mdat's header.
        media.standardFileBytes = std::string(
            "\0\0\0\x10"
            "ftypisom\0\0\x02\0"
            "\0\0\0\x08"
            "mdat",
            24);
    }
    fakes::CallLog log;
    fakes::FakeGraphics graphics{log};
    fakes::FakeMedia media{log};
};

void Inject(fakes::CallLog& log, const std::vector<Fault>& faults) {
    const int baselineTimeouts[] = {8, 9};
    for (int number : baselineTimeouts) log.Script("AcquireNextFrame", number, DXGI_ERROR_WAIT_TIMEOUT);
    for (const Fault& fault : faults) {
        if (!fault.onward) {
            log.Script(fault.call, fault.number, fault.code);
            continue;
        }
        log.ScriptFrom(fault.call, fault.number, fault.code);
        // A fault from then on also takes the place of the repeats scripted
        // above.
        if (fault.call == "AcquireNextFrame")
            for (int number : baselineTimeouts)
                if (number >= fault.number) log.Script(fault.call, number, fault.code);
    }
}

std::vector<std::pair<ULONGLONG, Action>> TimedActions(Scenario scenario) {
    switch (scenario) {
        case Scenario::Record: return {{kPauseAt, Action::Pause}, {kResumeAt, Action::Resume}, {kStopAt, Action::End}};
        case Scenario::StopInSetUp: return {};
        case Scenario::CloseWhileRecording:
        case Scenario::SessionEnd: return {{kCloseAt, Action::End}};
    }
    return {};
}

class Checker {
public:
    explicit Checker(std::vector<std::string>& violations) : violations_(violations) {}
    void Expect(bool holds, const std::string& what) {
        if (!holds) violations_.push_back(what);
    }

private:
    std::vector<std::string>& violations_;
};

// A short clean recording in the same process, on fresh fakes: Start, three
// samples, Stop, and the file saved.
void NextStartWorks(apptest::AppHarness& app, SystemCalls& system, fakes::CallLog& back, const std::string& fixture,
                    Checker& check) {
    Fakes fresh(fixture);
    fresh.log.SetClock(&app.clock);
    app.clock.LogModulesIn(&fresh.log);
    system.Use(fresh.log);
    size_t boxes = app.shell.MessageBoxCalls().size();
    Schedule schedule(app.clock, {});
    schedule.log = &fresh.log;
    fresh.log.OnCall("WriteSample", 3, [&](int) { schedule.EndNow(); });
    schedule.Arm(app.UiThreadId());
    BoundedSend(app.Main(), WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0, "the next Start");
    Action action;
    bool asked = schedule.Next(&action, [&] { return StatusWord(app.Status()) == g_strings[StatusFailed]; });
    if (asked) {
        BoundedSend(app.Main(), WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0, "the next Stop");
        schedule.Done();
    }
    std::vector<fakes::WriterReport> writers = fresh.media.Writers();
    check.Expect(asked && StatusWord(app.Status()) == g_strings[StatusSaved] &&
                     app.shell.MessageBoxCalls().size() == boxes && !writers.empty() && writers.back().accepted >= 3 &&
                     writers.back().finalizeResult == S_OK,
                 "the next Start did not record: it ended " + Narrow(app.Status()));
    check.Expect(compat::LiveComObjects() == 0, "the next recording left COM objects alive");
    system.Use(back);
    app.clock.LogModulesIn(&back);
}

}  // namespace

const std::vector<Scenario>& AllScenarios() {
    static const std::vector<Scenario> all = {Scenario::Record, Scenario::StopInSetUp, Scenario::CloseWhileRecording,
                                              Scenario::SessionEnd};
    return all;
}

const char* ScenarioName(Scenario scenario) {
    switch (scenario) {
        case Scenario::Record: return "record";
        case Scenario::StopInSetUp: return "stop-in-set-up";
        case Scenario::CloseWhileRecording: return "close";
        case Scenario::SessionEnd: return "session-end";
    }
    return "?";
}

bool ParseScenario(const std::string& name, Scenario* scenario) {
    for (Scenario candidate : AllScenarios()) {
        if (name == ScenarioName(candidate)) {
            *scenario = candidate;
            return true;
        }
    }
    return false;
}

RecordingRun::RecordingRun() {
    Failures();
    char pattern[] = "/tmp/fault_sweep_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    folder_ = pattern;
    fixture_ = ReadAll(kFixture);
    if (fixture_.empty()) {
        std::fprintf(stderr, "cannot read %s\n", kFixture);
        std::exit(2);
    }
}

RecordingRun::~RecordingRun() { std::filesystem::remove_all(folder_); }

Outcome RecordingRun::Run(const Plan& plan, const std::string& row) {
    g_row = row;
    Outcome outcome;
    Checker check(outcome.violations);
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) std::filesystem::remove_all(entry);
    Failures().Take();

    Fakes fakes(fixture_);
    SystemCalls system(fakes.log);
    Inject(fakes.log, plan.faults);
    const bool closes = plan.scenario == Scenario::CloseWhileRecording;
    const bool sessionEnds = plan.scenario == Scenario::SessionEnd;
    {
        apptest::AppHarness app;
        fakes.log.SetClock(&app.clock);
        // The timer's module too, which the clock stands behind.
        app.clock.LogModulesIn(&fakes.log);
        app.shell.SetFolderPath(S_OK, compat::FromFileSystemPath(folder_));
        Schedule schedule(app.clock, TimedActions(plan.scenario));
        schedule.log = &fakes.log;
        app.clock.OnSleep([&] { schedule.Tick(); });
        fakes.log.OnCall("AcquireNextFrame", 0, [&](int) { schedule.Tick(); });
        fakes.log.OnCall("WriteSample", 0, [&](int) { schedule.Tick(); });
        if (plan.scenario == Scenario::StopInSetUp)
            fakes.log.OnCall("CreateTexture2D", 1, [&](int) { schedule.EndNow(); });
        if (plan.endAtNumber > 0) fakes.log.OnCall(plan.endAtCall, plan.endAtNumber, [&](int) { schedule.EndNow(); });

        app.Launch();
        if (app.Main() == nullptr || app.Exited()) Hang("the window did not appear");
        const std::wstring path = compat::FromFileSystemPath(folder_) + L"\\Rec_20240131_235959.mp4";
        schedule.Arm(app.UiThreadId());
        BoundedSend(app.Main(), WM_COMMAND, MAKEWPARAM(IDC_START, BN_CLICKED), 0, "Start");

        // Carry the scenario out until it ends, or until the worker fails
        // on its own (the window then says Failed, once the worker is gone).
        int exitCode = -1;
        Action action;
        while (schedule.Next(&action, [&] { return StatusWord(app.Status()) == g_strings[StatusFailed]; })) {
            if (action != Action::End) {
                BoundedSend(app.Main(), WM_COMMAND, MAKEWPARAM(IDC_PAUSE, BN_CLICKED), 0, "Pause");
                schedule.Done();
                continue;
            }
            ULONGLONG endedAt = schedule.Elapsed();
            if (closes) {
                app.Close();
                if (!app.WaitForExit(&exitCode, kHangAfter)) Hang("the closed window did not end the program");
                check.Expect(exitCode == 0, "the program ended with " + std::to_string(exitCode));
            } else if (sessionEnds) {
                check.Expect(
                    BoundedSend(app.Main(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, "WM_QUERYENDSESSION") != 0,
                    "WM_QUERYENDSESSION refused the session's end");
                BoundedSend(app.Main(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, "WM_ENDSESSION");
            } else {
                BoundedSend(app.Main(), WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0, "Stop");
            }
            ULONGLONG waited = schedule.Elapsed() - endedAt;
            bool refusedBySharing = false;
            for (const Fault& fault : plan.faults)
                refusedBySharing = refusedBySharing || ((fault.call == "CreateFileW" || fault.call == "ReOpenFile") &&
                                                        (fault.code == HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) ||
                                                         fault.code == HRESULT_FROM_WIN32(ERROR_LOCK_VIOLATION)));
            check.Expect(waited <= (refusedBySharing ? kSharedWaitBoundMs : kWaitBoundMs),
                         "the window waited " + std::to_string(waited) + " ms of virtual time for the worker");
            schedule.Done();
            break;
        }

        schedule.Disarm();

        // A box means a failure notice: the window shows it once the worker is gone.
        std::vector<fakes::MessageBoxCall> boxes = app.shell.MessageBoxCalls();
        if (!closes && !sessionEnds && !boxes.empty() &&
            !WaitFor([&] { return StatusWord(app.Status()) == g_strings[StatusFailed]; }, 5s))
            check.Expect(false, "an error box, but the window ends " + Narrow(app.Status()));
        const std::wstring word = closes ? L"" : StatusWord(app.Status());

        check.Expect(compat::LiveComObjects() == 0,
                     std::to_string(compat::LiveComObjects()) + " COM objects left alive");
        check.Expect(fakes.media.StartedPlatforms() == 0, "MFStartup without its MFShutdown");
        check.Expect(fakes.media.LoadedModules() == 0, "Media Foundation left loaded");

        // The file: what the writer accepted stays, whole.
        int accepted = 0;
        bool fragmented = false;
        HRESULT finalized = S_OK;
        std::string file = compat::ToFileSystemPath(path.c_str());
        for (const fakes::WriterReport& writer : fakes.media.Writers()) {
            file = compat::ToFileSystemPath(writer.url.c_str());
            if (writer.accepted == 0) continue;
            accepted += writer.accepted;
            fragmented = writer.fragmented;
            finalized = writer.finalizeResult;
        }
        for (const std::string& deleted : system.Deleted())
            check.Expect(accepted == 0 || deleted != file,
                         "the recording was deleted with " + std::to_string(accepted) + " samples written");
        // A recording without pictures leaves nothing in the folder, unless
        // the file could not be removed.
        bool removalFailed = false;
        for (const Fault& fault : plan.faults) removalFailed = removalFailed || fault.call == "DeleteFileW";
        if (accepted == 0 && !removalFailed)
            check.Expect(!std::filesystem::exists(file), "an empty file left in the folder");
        if (accepted > 0) {
            std::string layout = TopLevel(ReadAll(file));
            check.Expect(std::filesystem::exists(file),
                         "no file, with " + std::to_string(accepted) + " samples written");
            // Fragmented as the writer left it (a whole second moov after the
            // fragments is skipped by readers), or standard.
            if (fragmented)
                check.Expect(layout == TopLevel(fixture_) || layout == TopLevel(fixture_) + " moov" ||
                                 layout == "ftyp mdat moov",
                             "a torn file: " + layout);
            else
                check.Expect(layout == "ftyp mdat", "not the standard writer's file: " + layout);
        }

        // What the window says.
        const RunFacts facts = {fakes.log.Entries(), accepted};
        for (const fakes::MessageBoxCall& box : boxes) {
            StringId step = Title;
            HRESULT code = S_OK;
            if (!ReadBox(box.text, &step, &code)) {
                check.Expect(false, "a box of another text: " + Narrow(box.text));
                continue;
            }
            bool fits = false;
            for (const Fault& fault : plan.faults) fits = fits || BoxFits(fault, facts, step, code);
            check.Expect(fits, "the box says \"" + Narrow(g_strings[step]) + "\" with " + CodeName(code));
        }
        check.Expect(boxes.size() <= 1, std::to_string(boxes.size()) + " error boxes");
        if (sessionEnds) check.Expect(boxes.empty() || !schedule.Ended(), "an error box at the session's end");
        if (!closes && !sessionEnds) {
            if (word == g_strings[StatusSaved]) {
                check.Expect(boxes.empty(), "Saved after an error box");
                // Without a picture, only a recording stopped before the
                // first frame came says Saved, never one whose pictures
                // failed to be taken.
                bool pictureFailed = false;
                for (const Fault& fault : plan.faults)
                    pictureFailed = pictureFailed || PictureFailed(fault, fakes.log.Counts());
                if (accepted == 0)
                    check.Expect(schedule.framesAtEnd == 0 || !pictureFailed, "Saved, but no picture was written");
                else
                    check.Expect(finalized == S_OK, "Saved, but Finalize failed with " + CodeName(finalized));
            } else if (word == g_strings[StatusFailed]) {
                check.Expect(!boxes.empty(), "Failed without an error box");
            } else {
                check.Expect(false, "the window ends " + Narrow(app.Status()));
            }
        }
        outcome.calls = fakes.log.Counts();
        if (!closes && !sessionEnds) NextStartWorks(app, system, fakes.log, fixture_, check);
        if (!closes) {
            app.Close();
            if (!app.WaitForExit(&exitCode, kHangAfter)) Hang("the window did not close");
        }
    }
    check.Expect(system.OpenApartments() == 0, "a CoInitializeEx that succeeded without its CoUninitialize");
    for (const std::string& fault : system.ApartmentFaults()) check.Expect(false, fault);
    // COM is up on the worker before Media Foundation starts, and down only
    // after it has shut down.
    std::vector<std::string> entries = fakes.log.Entries();
    auto first = [&](const std::string& prefix, int occurrence) {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].compare(0, prefix.size(), prefix) == 0 && --occurrence == 0) return static_cast<long>(i);
        return -1L;
    };
    const std::string worker = std::to_string(COINIT_MULTITHREADED);
    long workerStartup = first("CoInitializeEx " + worker, 1);
    long platform = first("MFStartup", 1);
    long shutdown = first("MFShutdown", 1);
    long uninitialize = first("CoUninitialize " + worker, 1);
    check.Expect(platform < 0 || (workerStartup >= 0 && workerStartup < platform),
                 "MFStartup before the worker's CoInitializeEx");
    check.Expect(shutdown < 0 || uninitialize < 0 || uninitialize > shutdown, "CoUninitialize before MFShutdown");
    for (const std::string& failure : Failures().Take()) check.Expect(false, "the fakes saw: " + failure);
    return outcome;
}

}  // namespace faults
