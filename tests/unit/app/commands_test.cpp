// The control commands and recording states, driven through the window's
// procedure on the UI thread of the real program, with the real recording
// worker on the graphics and media fakes.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/ui_strings.h"
#include "app_harness.h"
#include "compat/seam.h"
#include "fakes/call_log.h"
#include "fakes/fake_graphics.h"
#include "fakes/fake_media.h"

namespace {

using apptest::AppHarness;
using apptest::kStepTimeout;
using apptest::StatusLine;
using apptest::WaitUntil;
using namespace std::chrono_literals;

const wchar_t* const* const E = g_englishStrings;

// Holds a worker inside a fake call until the test opens it.
class Gate {
public:
    void Pass() {
        entered_.set_value();
        // Bounded, so a failed test cannot leave the worker stuck for ever.
        opened_.get_future().wait_for(kStepTimeout);
    }
    bool WaitEntered() { return entered_.get_future().wait_for(kStepTimeout) == std::future_status::ready; }
    void Open() {
        if (!open_) opened_.set_value();
        open_ = true;
    }

private:
    std::promise<void> entered_;
    std::promise<void> opened_;
    bool open_ = false;
};

// What the panel shows and holds.
struct Panel {
    std::wstring status;
    bool start, browse, pause, stop;
    std::wstring pauseText;
    bool recording, paused;
};

Panel Idle(const std::wstring& time, StringId word) {
    return {StatusLine(time, E[word]), true, true, false, false, E[PauseButton], false, false};
}
Panel Recording(const std::wstring& time) {
    return {StatusLine(time, E[StatusRecording]), false, false, true, true, E[PauseButton], true, false};
}
Panel Paused(const std::wstring& time) {
    return {StatusLine(time, E[StatusPaused]), false, false, true, true, E[ResumeButton], true, true};
}

class Commands : public testing::Test {
protected:
    Commands() {
        // A small desktop keeps the written samples small.
        graphics.adapters.emplace_back();
        graphics.adapters.back().outputs.emplace_back();
        graphics.adapters.back().outputs.back().desktop = {0, 0, 16, 16};
        // Every Sleep of the worker costs a millisecond of real time.
        app.clock.SetRealSleep(1ms);
        app.clock.SetLocalTime(2024, 1, 31, 23, 59, 59);
        app.shell.SetFolderPath(S_OK, L"Q:\\Videos");
        // The status line reads the clock that the worker's sleeps move: the
        // worker waits in its first acquisition until the recording ends,
        // so that only the test moves the clock, unless a test lets it run.
        log.OnCall("AcquireNextFrame", 0, [this](int) {
            while (holdWorker && g_recording) std::this_thread::sleep_for(1ms);
        });
    }
    ~Commands() override {
        gate.Open();
        app.shell.HoldMessageBoxes(false);
        if (app.shell.MessageBoxIsUp()) app.shell.DismissMessageBox();
    }

    Panel Read() const {
        return {
            app.Status(),           app.Enabled(IDC_START), app.Enabled(IDC_BROWSE),
            app.Enabled(IDC_PAUSE), app.Enabled(IDC_STOP),  apptest::WindowText(app.Control(IDC_PAUSE)),
            g_recording.load(),     g_paused.load(),
        };
    }

    void ExpectPanel(const Panel& expected) const {
        Panel actual = Read();
        EXPECT_EQ(actual.status, expected.status);
        EXPECT_EQ(actual.start, expected.start) << "Start enabled";
        EXPECT_EQ(actual.browse, expected.browse) << "Browse enabled";
        EXPECT_EQ(actual.pause, expected.pause) << "Pause/Resume enabled";
        EXPECT_EQ(actual.stop, expected.stop) << "Stop enabled";
        EXPECT_EQ(actual.pauseText, expected.pauseText);
        EXPECT_EQ(actual.recording, expected.recording) << "g_recording";
        EXPECT_EQ(actual.paused, expected.paused) << "g_paused";
        // The folder field stays enabled throughout.
        EXPECT_TRUE(app.Enabled(IDC_PATH_EDIT));
    }

    // A second of the clock passes, and the timer ticks.
    void Tick() {
        app.clock.Advance(1000);
        EXPECT_EQ(app.Send(WM_TIMER, IDT_ELAPSED), 0);
    }

    // The first set-up of a worker fails: the output cannot be duplicated.
    void FailFirstSetUp() { log.Script("DuplicateOutput", 1, E_ACCESSDENIED); }

    // Holds the first worker's set-up until gate.Open().
    void HoldFirstSetUp() {
        log.OnCall("DuplicateOutput", 1, [this](int) { gate.Pass(); });
    }

    // Starts a recording whose set-up is held and will then fail; its error
    // box stays up until dismissed.
    void StartASetUpThatWillFail() {
        FailFirstSetUp();
        HoldFirstSetUp();
        app.shell.HoldMessageBoxes(true);
        app.Launch();
        app.Command(IDC_START);
        ASSERT_TRUE(gate.WaitEntered());
    }

    // A later Start counts from zero and names its file after the new time.
    void StartAgainLater(int recordingsBegun) {
        app.clock.SetLocalTime(2024, 2, 1, 0, 0, 4);
        app.Command(IDC_START);
        ExpectPanel(Recording(L"00:00:00"));
        ASSERT_TRUE(WaitUntil([&] { return log.Count("BeginWriting") == recordingsBegun; }));
        EXPECT_EQ(media.SinkWriterUrl(), L"Q:\\Videos\\Rec_20240201_000004.mp4");
    }

    bool WorkerRuns() { return log.Count("BeginWriting") > log.Count("Finalize"); }

    // Starts a recording and clicks Stop; the worker then waits inside
    // Finalize until finalize.Open(), while the UI thread waits for it.
    void StopWhileTheFileIsHeld(Gate& finalize) {
        log.OnCall("Finalize", 1, [&finalize](int) { finalize.Pass(); });
        app.Launch();
        app.Command(IDC_START);
        ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
        app.Post(WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0);
        ASSERT_TRUE(finalize.WaitEntered());
    }

    fakes::CallLog log;
    fakes::FakeGraphics graphics{log};
    fakes::FakeMedia media{log};
    Gate gate;
    AppHarness app;
    std::atomic<bool> holdWorker{true};
};

// ---------------------------------------------------------------- the table

enum class State { Ready, Recording, Paused, Saved, Failed };
enum class Event { Browse, Start, Pause, Stop, Tick, FailureNotice };

struct Transition {
    State before;
    Event event;
    Panel after;
    int finalized;  // files finalised once the event is handled
};

const char* Name(State state) {
    static const char* const names[] = {"Ready", "Recording", "Paused", "Saved", "Failed"};
    return names[static_cast<int>(state)];
}

const char* Name(Event event) {
    static const char* const names[] = {"Browse", "Start", "Pause", "Stop", "Tick", "FailureNotice"};
    return names[static_cast<int>(event)];
}

std::ostream& operator<<(std::ostream& out, const Transition& t) {
    return out << Name(t.event) << " while " << Name(t.before);
}

class TransitionTable : public Commands, public testing::WithParamInterface<Transition> {
protected:
    void Reach(State state) {
        switch (state) {
            case State::Ready: break;
            case State::Recording: app.Command(IDC_START); break;
            case State::Paused:
                app.Command(IDC_START);
                app.Command(IDC_PAUSE);
                break;
            case State::Saved:
                app.Command(IDC_START);
                ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
                app.Command(IDC_STOP);
                break;
            case State::Failed:
                FailFirstSetUp();
                app.Command(IDC_START);
                ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusFailed])));
                break;
        }
    }

    void Fire(Event event) {
        switch (event) {
            case Event::Browse:
                EXPECT_EQ(app.Command(IDC_BROWSE), 0);  // the fake dialog is cancelled
                break;
            case Event::Start: EXPECT_EQ(app.Command(IDC_START), 0); break;
            case Event::Pause: EXPECT_EQ(app.Command(IDC_PAUSE), 0); break;
            case Event::Stop: EXPECT_EQ(app.Command(IDC_STOP), 0); break;
            case Event::Tick: Tick(); break;
            case Event::FailureNotice: EXPECT_EQ(app.Send(WM_RECORDING_FAILED), 0); break;
        }
    }
};

TEST_P(TransitionTable, EventMovesThePanelToItsNextState) {
    const Transition& t = GetParam();
    app.Launch();
    Reach(t.before);
    Fire(t.event);
    ExpectPanel(t.after);
    EXPECT_EQ(log.Count("Finalize"), t.finalized);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, TransitionTable,
    testing::Values(Transition{State::Ready, Event::Browse, Idle(L"00:00:00", StatusReady), 0},
                    Transition{State::Ready, Event::Start, Recording(L"00:00:00"), 0},
                    Transition{State::Ready, Event::FailureNotice, Idle(L"00:00:00", StatusFailed), 0},
                    // Commands that the disabled buttons keep from an idle panel do nothing.
                    Transition{State::Ready, Event::Pause, Idle(L"00:00:00", StatusReady), 0},
                    Transition{State::Ready, Event::Stop, Idle(L"00:00:00", StatusReady), 0},
                    Transition{State::Ready, Event::Tick, Idle(L"00:00:00", StatusReady), 0},
                    Transition{State::Recording, Event::Pause, Paused(L"00:00:00"), 0},
                    Transition{State::Recording, Event::Tick, Recording(L"00:00:01"), 0},
                    Transition{State::Recording, Event::Stop, Idle(L"00:00:00", StatusSaved), 1},
                    // A notice from outside while the worker records stops it too: the
                    // wait for the worker must end.
                    Transition{State::Recording, Event::FailureNotice, Idle(L"00:00:00", StatusFailed), 1},
                    // Start from outside while recording neither waits nor starts.
                    Transition{State::Recording, Event::Start, Recording(L"00:00:00"), 0},
                    Transition{State::Paused, Event::Pause, Recording(L"00:00:00"), 0},
                    Transition{State::Paused, Event::Tick, Paused(L"00:00:00"), 0},
                    Transition{State::Paused, Event::Stop, Idle(L"00:00:00", StatusSaved), 1},
                    Transition{State::Paused, Event::FailureNotice, Idle(L"00:00:00", StatusFailed), 1},
                    Transition{State::Saved, Event::Browse, Idle(L"00:00:00", StatusSaved), 1},
                    Transition{State::Saved, Event::Start, Recording(L"00:00:00"), 1},
                    Transition{State::Saved, Event::Stop, Idle(L"00:00:00", StatusSaved), 1},
                    Transition{State::Saved, Event::Tick, Idle(L"00:00:00", StatusSaved), 1},
                    Transition{State::Saved, Event::FailureNotice, Idle(L"00:00:00", StatusFailed), 1},
                    Transition{State::Failed, Event::Start, Recording(L"00:00:00"), 0},
                    Transition{State::Failed, Event::Pause, Idle(L"00:00:00", StatusFailed), 0},
                    Transition{State::Failed, Event::Tick, Idle(L"00:00:00", StatusFailed), 0}),
    [](const testing::TestParamInfo<Transition>& info) {
        return std::string(Name(info.param.event)) + "While" + Name(info.param.before);
    });

// ---------------------------------------------------------------- recordings

TEST_F(Commands, StartHandsTheWorkerThePathOfTheFolderField) {
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
    EXPECT_EQ(media.SinkWriterUrl(), L"Q:\\Videos\\Rec_20240131_235959.mp4");
    app.Command(IDC_STOP);
    EXPECT_EQ(log.Count("Finalize"), 1);
    EXPECT_FALSE(media.Samples().empty());
}

TEST_F(Commands, StopWhilePausedSavesWithTheCountFrozenAtThePause) {
    app.Launch();
    app.Command(IDC_START);
    Tick();
    Tick();
    app.Command(IDC_PAUSE);
    Tick();
    ExpectPanel(Paused(L"00:00:02"));
    app.Command(IDC_STOP);
    ExpectPanel(Idle(L"00:00:02", StatusSaved));
    EXPECT_EQ(log.Count("Finalize"), 1);
    EXPECT_FALSE(WorkerRuns());
}

TEST_F(Commands, PauseResumePauseFlipsFlagTextAndWordButNotTheCount) {
    app.Launch();
    app.Command(IDC_START);
    Tick();
    app.Command(IDC_PAUSE);
    ExpectPanel(Paused(L"00:00:01"));
    app.Command(IDC_PAUSE);
    ExpectPanel(Recording(L"00:00:01"));
    app.Command(IDC_PAUSE);
    ExpectPanel(Paused(L"00:00:01"));
    std::vector<std::wstring> history = app.StatusHistory();
    ASSERT_GE(history.size(), 3u);
    EXPECT_EQ(std::vector<std::wstring>(history.end() - 3, history.end()),
              (std::vector<std::wstring>{StatusLine(L"00:00:01", E[StatusPaused]),
                                         StatusLine(L"00:00:01", E[StatusRecording]),
                                         StatusLine(L"00:00:01", E[StatusPaused])}));
}

// Pause tells the worker when it was pressed (in the grid's clock), for a
// worker that is busy when it comes; Resume leaves that moment alone.
TEST_F(Commands, PauseTellsTheWorkerWhenItWasPressed) {
    app.Launch();
    app.Command(IDC_START);
    ULONGLONG before = app.clock.UnbiasedInterruptTime() / 10000;
    app.Command(IDC_PAUSE);
    ULONGLONG after = app.clock.UnbiasedInterruptTime() / 10000;
    ULONGLONG pausedAt = g_haltedAt;
    EXPECT_GE(pausedAt, before);
    EXPECT_LE(pausedAt, after);
    app.Command(IDC_PAUSE);
    EXPECT_EQ(g_haltedAt.load(), pausedAt);
    app.Command(IDC_STOP);
}

TEST_F(Commands, PauseWithTheNotificationCodeInTheHighWordStillPauses) {
    app.Launch();
    app.Command(IDC_START);
    EXPECT_EQ(app.Send(WM_COMMAND, MAKEWPARAM(IDC_PAUSE, 1), 0), 0);
    ExpectPanel(Paused(L"00:00:00"));
    EXPECT_EQ(app.Send(WM_COMMAND, MAKEWPARAM(IDC_PAUSE, 0xFFFF), 12345), 0);
    ExpectPanel(Recording(L"00:00:00"));
}

TEST_F(Commands, CommandsOutsideTheButtonsDoNothing) {
    app.Launch();
    app.Command(IDC_START);
    Tick();
    const WPARAM commands[] = {MAKEWPARAM(IDC_PATH_EDIT, 0x0300 /* EN_CHANGE */),
                               MAKEWPARAM(IDC_PATH_EDIT, 0x0100 /* EN_SETFOCUS */), MAKEWPARAM(0, 0),
                               MAKEWPARAM(100, 0), MAKEWPARAM(106, 0), MAKEWPARAM(201, 0), MAKEWPARAM(0xFFFF, 0),
                               // Only the low word names the command.
                               MAKEWPARAM(IDC_PATH_EDIT, IDC_STOP)};
    for (WPARAM command : commands) {
        EXPECT_EQ(app.Send(WM_COMMAND, command, 0), 0) << std::hex << command;
        ExpectPanel(Recording(L"00:00:01"));
    }
    EXPECT_TRUE(app.shell.BrowseCalls().empty());
    EXPECT_EQ(log.Count("Finalize"), 0);
}

TEST_F(Commands, TicksOfAnotherTimerOrWhilePausedChangeNothing) {
    app.Launch();
    app.Command(IDC_START);
    for (WPARAM id : {WPARAM(0), WPARAM(200), WPARAM(202), WPARAM(IDT_ELAPSED + 0x10000)}) {
        EXPECT_EQ(app.Send(WM_TIMER, id), 0);
        ExpectPanel(Recording(L"00:00:00"));
    }
    app.Command(IDC_PAUSE);
    for (int i = 0; i < 3; ++i) Tick();
    ExpectPanel(Paused(L"00:00:00"));
    app.Command(IDC_PAUSE);
    Tick();
    ExpectPanel(Recording(L"00:00:01"));
}

TEST_F(Commands, StartAfterSavedBeginsAtZeroWithANewPath) {
    app.Launch();
    app.Command(IDC_START);
    Tick();
    Tick();
    Tick();
    ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
    app.Command(IDC_STOP);
    ExpectPanel(Idle(L"00:00:03", StatusSaved));

    StartAgainLater(2);
}

TEST_F(Commands, StartAfterFailedBeginsAtZeroWithANewPath) {
    FailFirstSetUp();
    HoldFirstSetUp();
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(gate.WaitEntered());
    Tick();
    gate.Open();
    // The failed set-up recorded nothing: the count shows what the file holds.
    ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusFailed])));
    ExpectPanel(Idle(L"00:00:00", StatusFailed));

    StartAgainLater(1);
}

// ---------------------------------------------------------------- folder

TEST_F(Commands, ACancelledFolderDialogChangesNothing) {
    HRESULT apartment = E_FAIL;
    app.shell.OnBrowseForFolder([&] {
        // The dialog runs in the UI thread's single-threaded apartment.
        apartment = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(apartment)) CoUninitialize();
    });
    app.Launch();
    app.shell.ScriptBrowseCancel();
    EXPECT_EQ(app.Command(IDC_BROWSE), 0);
    EXPECT_EQ(apptest::WindowText(app.Control(IDC_PATH_EDIT)), L"Q:\\Videos");
    EXPECT_EQ(apartment, S_FALSE);

    std::vector<fakes::BrowseCall> calls = app.shell.BrowseCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].owner, app.Main());
    EXPECT_EQ(calls[0].title, L"Select Output Folder");
    EXPECT_EQ(calls[0].flags, 0x41u);
    EXPECT_TRUE(calls[0].rootNull);
    EXPECT_TRUE(calls[0].displayNameNull);
    EXPECT_TRUE(calls[0].callbackNull);
    EXPECT_EQ(calls[0].lParam, 0);
    EXPECT_EQ(calls[0].image, 0);
    EXPECT_EQ(calls[0].threadId, app.UiThreadId());
    EXPECT_EQ(app.shell.PathFromIDListCalls(), 0);
}

TEST_F(Commands, AChosenFolderFillsTheFieldAndTheNextRecordingUsesIt) {
    app.Launch();
    app.shell.ScriptBrowseChoice(L"D:\\Clips\\\u5F55\u5C4F");
    app.Command(IDC_BROWSE);
    EXPECT_EQ(apptest::WindowText(app.Control(IDC_PATH_EDIT)), L"D:\\Clips\\\u5F55\u5C4F");
    // The item list the dialog returned was turned into the path (and freed:
    // a leak or a double free shows under AddressSanitizer).
    std::vector<PIDLIST_ABSOLUTE> lists = app.shell.ItemLists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(app.shell.PathFromIDListArguments(), std::vector<PCIDLIST_ABSOLUTE>{lists[0]});

    app.Command(IDC_START);
    ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
    EXPECT_EQ(media.SinkWriterUrl(), L"D:\\Clips\\\u5F55\u5C4F\\Rec_20240131_235959.mp4");
}

TEST_F(Commands, AChosenItemWithoutAPathLeavesTheField) {
    app.Launch();
    app.shell.ScriptBrowseChoice(L"", /*pathSucceeds=*/false);
    app.Command(IDC_BROWSE);
    EXPECT_EQ(apptest::WindowText(app.Control(IDC_PATH_EDIT)), L"Q:\\Videos");
    EXPECT_EQ(app.shell.PathFromIDListCalls(), 1);
}

// A folder past MAX_PATH, as the system names the Videos folder or as Browse
// returns it, is shown whole and records, through the long form of the path.
class LongFolder : public Commands, public testing::WithParamInterface<bool> {};

TEST_P(LongFolder, IsShownWholeAndStartRecordsIntoIt) {
    const bool fromBrowse = GetParam();
    const std::wstring folder = L"Q:\\" + std::wstring(120, L'f') + L"\\" + std::wstring(233, L'g');  // 356
    app.shell.SetFolderPath(fromBrowse ? E_FAIL : S_OK, fromBrowse ? L"" : folder);
    app.Launch();
    if (fromBrowse) {
        app.shell.ScriptBrowseChoice(folder);
        app.Command(IDC_BROWSE);
    }
    EXPECT_EQ(apptest::WindowText(app.Control(IDC_PATH_EDIT)), folder);
    app.Command(IDC_START);
    ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
    EXPECT_EQ(media.SinkWriterUrl(), L"\\\\?\\" + folder + L"\\Rec_20240131_235959.mp4");
    app.Command(IDC_STOP);
    ExpectPanel(Idle(L"00:00:00", StatusSaved));
}

INSTANTIATE_TEST_SUITE_P(Sources, LongFolder, testing::Bool(), [](const testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "FromBrowse" : "TheVideosFolder");
});

TEST_F(Commands, AnEmptyFolderFieldCreatesNothingAndFailsTheOutputStep) {
    app.shell.SetFolderPath(E_FAIL, L"");
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusFailed])));
    ExpectPanel(Idle(L"00:00:00", StatusFailed));
    ASSERT_EQ(app.shell.MessageBoxCalls().size(), 1u);
    EXPECT_EQ(app.shell.MessageBoxCalls()[0].text, std::wstring(E[ErrCreateOutput]) + L"\nError Code: 0x80070003");
    EXPECT_EQ(log.Count("MFCreateSinkWriterFromURL"), 0);
}

// ---------------------------------------------------------------- failures

struct SetUpFailureCase {
    const char* what;
    bool paused;
};

class SetUpFailure : public Commands, public testing::WithParamInterface<SetUpFailureCase> {};

TEST_P(SetUpFailure, TheBoxComesFirstWithTheCountStoppedThenFailedWithWhatTheFileHolds) {
    const bool paused = GetParam().paused;
    ASSERT_NO_FATAL_FAILURE(StartASetUpThatWillFail());
    Tick();
    Tick();
    if (paused) app.Command(IDC_PAUSE);
    gate.Open();

    ASSERT_TRUE(app.shell.WaitForMessageBoxes(1, kStepTimeout));
    fakes::MessageBoxCall box = app.shell.MessageBoxCalls()[0];
    EXPECT_EQ(box.owner, app.Main());
    EXPECT_NE(box.threadId, app.UiThreadId()) << "the box is a window of the worker's thread";
    EXPECT_EQ(box.shownOn, app.UiThreadId()) << "the owner's thread shows it";
    EXPECT_EQ(box.text, std::wstring(E[ErrCaptureInit]) + L"\nError Code: 0x80070005");
    EXPECT_EQ(box.caption, E[ErrorCaption]);
    EXPECT_EQ(box.flags, static_cast<UINT>(MB_ICONERROR));

    // Until the box is dismissed the panel shows the recording, its count
    // stopped where the set-up failed; then what the file holds: nothing.
    Tick();
    const wchar_t* reached = L"00:00:02";
    ExpectPanel(paused ? Paused(reached) : Recording(reached));
    EXPECT_TRUE(app.shell.MessageBoxIsUp());

    app.shell.DismissMessageBox();
    ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusFailed])));
    ExpectPanel(Idle(L"00:00:00", StatusFailed));
    EXPECT_EQ(app.shell.MessageBoxCalls().size(), 1u);
    EXPECT_EQ(log.Count("MFShutdown"), 1);
}

INSTANTIATE_TEST_SUITE_P(States, SetUpFailure,
                         testing::Values(SetUpFailureCase{"recording", false}, SetUpFailureCase{"paused", true}),
                         [](const testing::TestParamInfo<SetUpFailureCase>& info) {
                             return std::string(info.param.what);
                         });

TEST_F(Commands, StopDuringASetUpThatFailsShowsTheBoxThenSavedThenFailed) {
    ASSERT_NO_FATAL_FAILURE(StartASetUpThatWillFail());
    Tick();
    // Stop clears the flag and then waits for the worker, which is still
    // setting up; only then does set-up go on and fail.
    app.Post(WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0);
    ASSERT_TRUE(WaitUntil([] { return !g_recording; }));
    gate.Open();

    // The box appears although the UI thread waits for the worker.
    ASSERT_TRUE(app.shell.WaitForMessageBoxes(1, kStepTimeout)) << "the wait for the worker kept the box away";
    EXPECT_EQ(app.shell.MessageBoxCalls()[0].shownOn, app.UiThreadId());
    EXPECT_EQ(app.shell.MessageBoxCalls()[0].owner, app.Main());
    app.shell.DismissMessageBox();

    ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusFailed])));
    ExpectPanel(Idle(L"00:00:00", StatusFailed));
    std::vector<std::wstring> history = app.StatusHistory();
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], StatusLine(L"00:00:01", E[StatusSaved]));
    EXPECT_EQ(history.back(), StatusLine(L"00:00:00", E[StatusFailed]));
}

TEST_F(Commands, AFailedWriteEndsInFailedWithTheIdleControls) {
    holdWorker = false;
    log.Script("WriteSample", 3, static_cast<HRESULT>(0x80070070));
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(app.shell.WaitForMessageBoxes(1, kStepTimeout));
    ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusFailed])));
    ExpectPanel(Idle(L"00:00:00", StatusFailed));
    EXPECT_EQ(app.shell.MessageBoxCalls()[0].text, std::wstring(E[ErrWriteFailed]) + L"\nError Code: 0x80070070");
    EXPECT_EQ(log.Count("Finalize"), 1);
}

struct WriteFailureCase {
    const char* what;
    int failingSample;  // the WriteSample call that fails
    HRESULT code;
    StringId text;
    const wchar_t* held;  // the time the file holds: the samples before, each one slot
};

class WriteFailure : public Commands, public testing::WithParamInterface<WriteFailureCase> {};

// The count stops where the writer stopped, not where the box is dismissed,
// and then reads the time that the file holds.
TEST_P(WriteFailure, TheCountStopsWhereWritingStoppedAndThenShowsTheFilesTime) {
    const WriteFailureCase& c = GetParam();
    holdWorker = false;
    log.Script("WriteSample", c.failingSample, c.code);
    app.shell.HoldMessageBoxes(true);
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(app.shell.WaitForMessageBoxes(1, kStepTimeout));
    fakes::MessageBoxCall box = app.shell.MessageBoxCalls()[0];
    EXPECT_EQ(box.caption, E[RecordingErrorCaption]);
    char code[16];
    std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(c.code));
    EXPECT_EQ(box.text, std::wstring(E[c.text]) + L"\nError Code: " + std::wstring(code, code + 10));

    // Ten seconds behind the box count nothing.
    for (int i = 0; i < 10; ++i) Tick();
    ExpectPanel(Recording(c.held));
    app.shell.DismissMessageBox();
    ASSERT_TRUE(app.WaitForStatus(StatusLine(c.held, E[StatusFailed])));
    ExpectPanel(Idle(c.held, StatusFailed));
    EXPECT_EQ(log.Count("WriteSample"), c.failingSample);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailure,
    testing::Values(WriteFailureCase{"EncoderLostAfter105Samples", 106, static_cast<HRESULT>(0x887A0005),
                                     ErrEncoderStopped, L"00:00:03"},
                    WriteFailureCase{"DiskFullAfter45Samples", 46, static_cast<HRESULT>(0x80070070), ErrWriteFailed,
                                     L"00:00:01"}),
    [](const testing::TestParamInfo<WriteFailureCase>& info) { return std::string(info.param.what); });

TEST_F(Commands, AFailedSetUpLeavesNothingInTheFolder) {
    char pattern[] = "/tmp/velbrook-setup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    app.shell.SetFolderPath(S_OK, std::wstring(dir.begin(), dir.end()));
    app.Launch();
    // Before the writer exists the claimed name is the only file; after it,
    // the writer's file.
    const char* steps[] = {"DuplicateOutput", "CreateTexture2D",   "MFCreateSinkWriterFromURL",
                           "AddStream",       "SetInputMediaType", "BeginWriting"};
    int failures = 0;
    for (const char* step : steps) {
        // A step of the writer fails in the fragmented container and again
        // in the default one that the set-up falls back to; BeginWriting
        // also once more before, without hardware transforms.
        bool writerStep = std::string(step) != "DuplicateOutput" && std::string(step) != "CreateTexture2D";
        int attempts = std::string(step) == "BeginWriting" ? 3 : writerStep ? 2 : 1;
        for (int attempt = 1; attempt <= attempts; ++attempt) log.Script(step, log.Count(step) + attempt, E_FAIL);
        app.Command(IDC_START);
        ++failures;
        ASSERT_TRUE(app.shell.WaitForMessageBoxes(failures, kStepTimeout)) << step;
        ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusFailed]))) << step;
        EXPECT_TRUE(std::filesystem::is_empty(dir)) << "after a failed " << step;
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Commands, TheChineseTableGivesTheChineseWordsAndBox) {
    app.shell.SetUILanguage(0x0804);
    FailFirstSetUp();
    app.Launch();
    app.Command(IDC_START);
    const wchar_t* const* Z = g_chineseStrings;
    ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", Z[StatusFailed])));
    fakes::MessageBoxCall box = app.shell.MessageBoxCalls()[0];
    EXPECT_EQ(box.text, std::wstring(Z[ErrCaptureInit]) + L"\n\u9519\u8BEF\u7801: 0x80070005");
    EXPECT_EQ(box.caption, L"\u5F55\u5C4F\u521D\u59CB\u5316\u5931\u8D25");
    app.Command(IDC_START);
    EXPECT_EQ(app.Status(), StatusLine(L"00:00:00", Z[StatusRecording]));
    app.Command(IDC_PAUSE);
    EXPECT_EQ(apptest::WindowText(app.Control(IDC_PAUSE)), Z[ResumeButton]);
    EXPECT_EQ(app.Status(), StatusLine(L"00:00:00", Z[StatusPaused]));
    app.Command(IDC_STOP);
    EXPECT_EQ(app.Status(), StatusLine(L"00:00:00", Z[StatusSaved]));
    EXPECT_EQ(apptest::WindowText(app.Control(IDC_PAUSE)), Z[PauseButton]);
}

// ---------------------------------------------------------------- closing

TEST_F(Commands, AWindowClosedDuringTheWaitForTheWorkerEndsWithZeroOnceTheWorkerHasEnded) {
    int shutdownsAtExit = -1;
    app.OnExit([&] { shutdownsAtExit = log.Count("MFShutdown"); });
    // Stop waits for the worker, whose box is up: a close that reaches the
    // window now comes inside that wait.
    ASSERT_NO_FATAL_FAILURE(StartASetUpThatWillFail());
    app.Post(WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0);
    ASSERT_TRUE(WaitUntil([] { return !g_recording; }));
    gate.Open();
    ASSERT_TRUE(app.shell.WaitForMessageBoxes(1, kStepTimeout));
    HWND main = app.Main();
    app.Close();
    ASSERT_TRUE(WaitUntil([&] { return !IsWindow(main); })) << "the close waited for the box";
    EXPECT_FALSE(app.Exited()) << "the program ended before its worker";
    EXPECT_TRUE(app.shell.MessageBoxIsUp()) << "the box went with the window";
    app.shell.DismissMessageBox();
    int code = -1;
    ASSERT_TRUE(app.WaitForExit(&code)) << "the close inside the wait deadlocked";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shutdownsAtExit, 1);
}

struct CloseCase {
    const char* what;
    bool pause;
};

class CloseWhileRecording : public Commands, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWhileRecording, TheFileIsFinalisedBeforeTheLoopEnds) {
    int finalizedAtExit = -1;
    int shutdownsAtExit = -1;
    app.OnExit([&] {
        finalizedAtExit = log.Count("Finalize");
        shutdownsAtExit = log.Count("MFShutdown");
    });
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
    if (GetParam().pause) app.Command(IDC_PAUSE);
    app.Close();
    int code = -1;
    ASSERT_TRUE(app.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(finalizedAtExit, 1);
    EXPECT_EQ(shutdownsAtExit, 1);
    EXPECT_FALSE(g_recording);
}

INSTANTIATE_TEST_SUITE_P(States, CloseWhileRecording,
                         testing::Values(CloseCase{"recording", false}, CloseCase{"paused", true}),
                         [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.what); });

TEST_F(Commands, TheEndOfTheSessionFinalisesTheRecordingBeforeItIsAnswered) {
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
    EXPECT_NE(app.Send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 0) << "the session may end";
    // A session end that was called off changes nothing.
    EXPECT_EQ(app.Send(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF), 0);
    EXPECT_TRUE(g_recording);
    EXPECT_EQ(log.Count("Finalize"), 0);
    // The process may end as soon as WM_ENDSESSION is answered: by then the
    // file is finalised and the worker is gone.
    EXPECT_EQ(app.Send(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(log.Count("Finalize"), 1);
    EXPECT_EQ(log.Count("MFShutdown"), 1);
    EXPECT_FALSE(g_recording);
    EXPECT_EQ(g_captureThread, nullptr);
}

TEST_F(Commands, ClosingWhileTheErrorBoxIsUpEndsWithZeroAfterTheBox) {
    int shutdownsAtExit = -1;
    app.OnExit([&] { shutdownsAtExit = log.Count("MFShutdown"); });
    FailFirstSetUp();
    app.shell.HoldMessageBoxes(true);
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(app.shell.WaitForMessageBoxes(1, kStepTimeout));
    app.Close();
    EXPECT_FALSE(app.Exited());
    app.shell.DismissMessageBox();
    int code = -1;
    ASSERT_TRUE(app.WaitForExit(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(shutdownsAtExit, 1);
    EXPECT_EQ(app.shell.MessageBoxCalls().size(), 1u);
}

// ---------------------------------------------------------------- the count

TEST_F(Commands, TheCountIsTheUnpausedTimeOfTheClockWhateverTheTicks) {
    app.Launch();
    app.Command(IDC_START);
    // A stall: more than five seconds pass, and one tick comes.
    app.clock.Advance(5400);
    EXPECT_EQ(app.Send(WM_TIMER, IDT_ELAPSED), 0);
    ExpectPanel(Recording(L"00:00:05"));
    // A pause leaves its time out, whatever the ticks.
    app.Command(IDC_PAUSE);
    for (int i = 0; i < 3; ++i) Tick();
    ExpectPanel(Paused(L"00:00:05"));
    app.Command(IDC_PAUSE);
    app.clock.Advance(500);
    EXPECT_EQ(app.Send(WM_TIMER, IDT_ELAPSED), 0);
    ExpectPanel(Recording(L"00:00:05"));
    app.clock.Advance(100);
    EXPECT_EQ(app.Send(WM_TIMER, IDT_ELAPSED), 0);
    ExpectPanel(Recording(L"00:00:06"));
    // Quick clicks: twenty unpaused moments of a tenth of a second, each
    // with a tick in it, count two seconds, not twenty.
    for (int i = 0; i < 20; ++i) {
        app.Command(IDC_PAUSE);
        app.clock.Advance(100);
        app.Command(IDC_PAUSE);
        app.clock.Advance(100);
        EXPECT_EQ(app.Send(WM_TIMER, IDT_ELAPSED), 0);
    }
    ExpectPanel(Recording(L"00:00:08"));
    // Stop counts what ran up to it.
    app.clock.Advance(999);
    app.Command(IDC_STOP);
    ExpectPanel(Idle(L"00:00:08", StatusSaved));
}

// ---------------------------------------------------------------- waiting for the worker

TEST_F(Commands, TheWindowIsServedWhileItWaitsForTheFileButTakesNoCommand) {
    Gate finalize;
    ASSERT_NO_FATAL_FAILURE(StopWhileTheFileIsHeld(finalize));
    // Nothing can be pressed until the file is finished.
    ASSERT_TRUE(WaitUntil([this] { return !app.Enabled(IDC_STOP) && !app.Enabled(IDC_PAUSE); }));
    EXPECT_FALSE(app.Enabled(IDC_START));
    EXPECT_FALSE(app.Enabled(IDC_BROWSE));
    // The screen is served meanwhile: it paints, and takes what is posted.
    const int serves = app.Serves();
    for (int i = 0; i < 3; ++i) app.Post(WM_USER + 50);
    EXPECT_TRUE(WaitUntil([&] { return app.Serves() >= serves + 3; })) << "the window froze while it waited";
    // A Start from outside neither waits nor starts.
    EXPECT_EQ(app.Command(IDC_START), 0);
    finalize.Open();
    ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusSaved])));
    ExpectPanel(Idle(L"00:00:00", StatusSaved));
    EXPECT_EQ(log.Count("BeginWriting"), 1) << "a Start from outside began a recording";
}

TEST_F(Commands, InputTheLoopSawBeforeStopIsServedWhileTheWindowWaitsForTheFile) {
    const UINT kHold = WM_USER + 1;
    const UINT kMark = WM_USER + 2;
    Gate held;
    Gate finalize;
    std::atomic<bool> marked{false};
    std::atomic<bool> markedInTheWait{false};
    app.AddProbe([&](UINT message) {
        if (message == kHold) held.Pass();
        if (message != kMark) return;
        markedInTheWait = IsWaitingForCaptureThread();
        marked = true;
    });
    log.OnCall("Finalize", 1, [&finalize](int) { finalize.Pass(); });
    app.Launch();
    app.Command(IDC_START);
    ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
    // Stop and a message for another window arrive while the UI thread is
    // busy: the loop's next look sees both, takes Stop, and the other stays
    // in the queue, no longer new, while Stop waits for the file.
    ASSERT_TRUE(PostMessageW(app.Probe(), kHold, 0, 0));
    ASSERT_TRUE(held.WaitEntered());
    app.Post(WM_COMMAND, MAKEWPARAM(IDC_STOP, BN_CLICKED), 0);
    ASSERT_TRUE(PostMessageW(app.Probe(), kMark, 0, 0));
    held.Open();
    ASSERT_TRUE(finalize.WaitEntered());
    EXPECT_TRUE(WaitUntil([&] { return marked.load(); }));
    EXPECT_TRUE(markedInTheWait) << "the wait slept on a message already in the queue";
    finalize.Open();
    ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusSaved])));
}

TEST_F(Commands, ASessionEndDuringStopsWaitWaitsForTheFileAndHoldsTheShutdownMeanwhile) {
    Gate finalize;
    ASSERT_NO_FATAL_FAILURE(StopWhileTheFileIsHeld(finalize));

    std::atomic<bool> answered{false};
    std::thread session([&] {
        app.Send(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        answered = true;
    });
    // Inside WM_ENDSESSION the program asks Windows to hold the shutdown.
    wchar_t reason[64] = {};
    auto reasonSet = [&] {
        DWORD size = 64;
        return ShutdownBlockReasonQuery(app.Main(), reason, &size) != FALSE;
    };
    ASSERT_TRUE(WaitUntil(reasonSet)) << "no shutdown block reason while the file is finished";
    EXPECT_EQ(std::wstring(reason), E[StatusRecording]);
    EXPECT_FALSE(answered) << "WM_ENDSESSION returned while the file was still being finished";
    finalize.Open();
    session.join();
    EXPECT_EQ(log.Count("MFShutdown"), 1) << "WM_ENDSESSION returned before the worker had ended";
    EXPECT_FALSE(reasonSet()) << "the shutdown is still held";
}

// After WM_ENDSESSION the process goes on where the system does not end it:
// the window then shows how the recording ended and works again, or, for the
// Restart Manager, closes itself.
enum class SessionEnd { CalledOff, CancelledAfterTheHold, Ends, RestartManager };

struct SessionEndCase {
    const char* what;
    SessionEnd end;
    bool recording;
};

std::atomic<int> g_processEnds{0};

class SessionEnds : public Commands, public testing::WithParamInterface<SessionEndCase> {
protected:
    SessionEnds() {
        g_processEnds = 0;
        previous_ = compat::SetProcessEnd([](int code) {
            ++g_processEnds;
            PostQuitMessage(code);  // the UI thread's loop ends as the process would
        });
    }
    ~SessionEnds() override { compat::SetProcessEnd(previous_); }

    bool ShutdownHeld() {
        wchar_t reason[64] = {};
        DWORD size = 64;
        return ShutdownBlockReasonQuery(app.Main(), reason, &size) != FALSE;
    }

private:
    compat::ProcessEnd previous_;
};

TEST_P(SessionEnds, TheWindowShowsHowTheRecordingEndedAndWorksOrClosesWhereTheSystemLeavesItRunning) {
    const SessionEndCase& c = GetParam();
    int finalizedAtExit = -1;
    app.OnExit([&] { finalizedAtExit = log.Count("Finalize"); });
    app.Launch();
    if (c.recording) {
        app.Command(IDC_START);
        ASSERT_TRUE(WaitUntil([this] { return log.Count("BeginWriting") == 1; }));
    }
    EXPECT_NE(app.Send(WM_QUERYENDSESSION, 0, 0), 0) << "the session may end";
    switch (c.end) {
        case SessionEnd::CalledOff: app.Send(WM_ENDSESSION, FALSE, 0); break;
        case SessionEnd::CancelledAfterTheHold: compat::EndSession(0, 0, compat::AfterSessionEnd::GoOn); break;
        case SessionEnd::Ends: compat::EndSession(ENDSESSION_LOGOFF); break;
        case SessionEnd::RestartManager: compat::EndSession(ENDSESSION_CLOSEAPP); break;
    }
    const int finalized = c.recording && c.end != SessionEnd::CalledOff ? 1 : 0;
    if (c.end == SessionEnd::Ends || c.end == SessionEnd::RestartManager) {
        int code = -1;
        ASSERT_TRUE(app.WaitForExit(&code)) << "the program did not end";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(finalizedAtExit, finalized);
        // The Restart Manager does not end the process: the program did.
        EXPECT_EQ(g_processEnds.load(), c.end == SessionEnd::Ends ? 1 : 0);
        return;
    }
    // A recording ends as after Stop; then (idle, at once) what the system
    // sent is served before a message sent after it.
    if (c.recording && c.end != SessionEnd::CalledOff) {
        ASSERT_TRUE(app.WaitForStatus(StatusLine(L"00:00:00", E[StatusSaved])));
    }
    EXPECT_EQ(app.Send(WM_NULL), 0);
    EXPECT_EQ(g_processEnds.load(), 0);
    EXPECT_EQ(log.Count("Finalize"), finalized);
    EXPECT_FALSE(g_leaving);
    EXPECT_FALSE(g_sessionEnding);
    EXPECT_FALSE(ShutdownHeld());
    if (c.recording && c.end == SessionEnd::CalledOff) {
        ExpectPanel(Recording(L"00:00:00"));
        app.Command(IDC_STOP);
    } else {
        ExpectPanel(c.recording ? Idle(L"00:00:00", StatusSaved) : Idle(L"00:00:00", StatusReady));
    }
    EXPECT_FALSE(app.Exited());
    // The window works: the next recording starts and is saved.
    const int begun = log.Count("BeginWriting");
    app.Command(IDC_START);
    ASSERT_TRUE(WaitUntil([&] { return log.Count("BeginWriting") == begun + 1; }));
    ExpectPanel(Recording(L"00:00:00"));
    app.Command(IDC_STOP);
    ExpectPanel(Idle(L"00:00:00", StatusSaved));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SessionEnds,
    testing::Values(SessionEndCase{"CalledOffWhileRecording", SessionEnd::CalledOff, true},
                    SessionEndCase{"CalledOffWhenIdle", SessionEnd::CalledOff, false},
                    SessionEndCase{"CancelledAfterTheHoldWhileRecording", SessionEnd::CancelledAfterTheHold, true},
                    SessionEndCase{"CancelledAfterTheHoldWhenIdle", SessionEnd::CancelledAfterTheHold, false},
                    SessionEndCase{"EndsWhileRecording", SessionEnd::Ends, true},
                    SessionEndCase{"EndsWhenIdle", SessionEnd::Ends, false},
                    SessionEndCase{"RestartManagerWhileRecording", SessionEnd::RestartManager, true},
                    SessionEndCase{"RestartManagerWhenIdle", SessionEnd::RestartManager, false}),
    [](const testing::TestParamInfo<SessionEndCase>& info) { return std::string(info.param.what); });

struct BoxCase {
    const char* what;
    bool writeFailure;
};

class SessionEndWithTheBoxUp : public Commands, public testing::WithParamInterface<BoxCase> {
protected:
    // Start, and the worker's error box stays up until someone answers it.
    void StartUntilTheBox() {
        app.shell.HoldMessageBoxes(true);
        if (GetParam().writeFailure) {
            holdWorker = false;
            log.Script("WriteSample", 3, static_cast<HRESULT>(0x80070070));
        } else {
            FailFirstSetUp();
        }
        app.Launch();
        app.Command(IDC_START);
        ASSERT_TRUE(app.shell.WaitForMessageBoxes(1, kStepTimeout));
    }
    void ExpectTheBoxAnsweredAndTheWorkerGone() {
        EXPECT_FALSE(app.shell.MessageBoxIsUp()) << "the box is still up";
        EXPECT_EQ(app.shell.MessageBoxCalls().size(), 1u);
        EXPECT_EQ(log.Count("MFShutdown"), 1);
        EXPECT_EQ(log.Count("Finalize"), GetParam().writeFailure ? 1 : 0);
    }
};

TEST_P(SessionEndWithTheBoxUp, WmEndSessionAnswersTheBoxAsOkAndReturnsOnceTheWorkerHasEnded) {
    ASSERT_NO_FATAL_FAILURE(StartUntilTheBox());
    EXPECT_NE(app.Send(WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 0);
    EXPECT_EQ(app.Send(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);
    ExpectTheBoxAnsweredAndTheWorkerGone();
    EXPECT_EQ(g_captureThread, nullptr);
}

std::atomic<int> g_exitCode{-1};

TEST_P(SessionEndWithTheBoxUp, TheSessionsEndEndsTheProgramWithZero) {
    ASSERT_NO_FATAL_FAILURE(StartUntilTheBox());
    g_exitCode = -1;
    compat::ProcessEnd previous = compat::SetProcessEnd([](int code) {
        g_exitCode = code;
        PostQuitMessage(code);  // the UI thread's loop ends as the process would
    });
    compat::EndSession(ENDSESSION_LOGOFF);  // as a signal does on Linux
    int code = -1;
    EXPECT_TRUE(app.WaitForExit(&code)) << "the session's end waited for the box";
    compat::SetProcessEnd(previous);
    EXPECT_EQ(g_exitCode.load(), 0);
    EXPECT_EQ(code, 0);
    ExpectTheBoxAnsweredAndTheWorkerGone();
}

TEST_P(SessionEndWithTheBoxUp, ASessionThatGoesOnShowsTheFailureAndTheWindowWorks) {
    ASSERT_NO_FATAL_FAILURE(StartUntilTheBox());
    compat::EndSession(0, 0, compat::AfterSessionEnd::GoOn);
    ASSERT_TRUE(WaitUntil([this] { return app.Status().find(E[StatusFailed]) != std::wstring::npos; })) << app.Status();
    EXPECT_EQ(app.Send(WM_NULL), 0);
    ExpectTheBoxAnsweredAndTheWorkerGone();
    EXPECT_FALSE(g_leaving);
    EXPECT_FALSE(g_sessionEnding);
    EXPECT_TRUE(app.Enabled(IDC_START));
    EXPECT_FALSE(app.Enabled(IDC_STOP));
}

INSTANTIATE_TEST_SUITE_P(Boxes, SessionEndWithTheBoxUp,
                         testing::Values(BoxCase{"SetUpFailed", false}, BoxCase{"WriteFailed", true}),
                         [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.what); });

}  // namespace
