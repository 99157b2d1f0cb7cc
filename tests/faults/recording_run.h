// One recording of the real window and worker on the fakes, with faults
// injected by call name and number, and the checks that every recording must
// pass whatever failed: the worker ends, the window's wait stays within the
// virtual clock's bound, every object is released and every start-up undone
// once, the window says what happened, nothing written is deleted, and the
// next Start records.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace faults {

enum class Scenario {
    Record,               // Start, frames with changes and repeats, Pause, Resume, Stop
    StopInSetUp,          // Stop while the worker sets up
    CloseWhileRecording,  // the window closed while it records
    SessionEnd,           // WM_QUERYENDSESSION and WM_ENDSESSION while it records
};

const std::vector<Scenario>& AllScenarios();
const char* ScenarioName(Scenario scenario);
bool ParseScenario(const std::string& name, Scenario* scenario);

// The n-th call of `call` (from 1) fails with `code`; `onward`: that call
// and every later one.
struct Fault {
    std::string call;
    int number;
    bool onward;
    HRESULT code;
};

struct Plan {
    Scenario scenario;
    std::vector<Fault> faults;
    // Ends the recording as the scenario does at this call of the worker
    // (number 0: at the scenario's own time).
    std::string endAtCall;
    int endAtNumber = 0;
};

struct Outcome {
    std::map<std::string, int> calls;  // every name reached, with its count
    std::vector<std::string> violations;
};

// Runs plans one after another in one process, in a folder of its own.
class RecordingRun {
public:
    RecordingRun();
    ~RecordingRun();
    RecordingRun(const RecordingRun&) = delete;
    RecordingRun& operator=(const RecordingRun&) = delete;

    // `row` names the plan in a message should the run hang (the process
    // then ends, since a stuck thread cannot be joined).
    Outcome Run(const Plan& plan, const std::string& row);

private:
    std::string folder_;
    std::string fixture_;
};

}  // namespace faults
