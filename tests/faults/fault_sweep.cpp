// fault_sweep: every documented failure at every call that a recording
// reaches, then seeded combinations; one line per violation, each a row that
// replays it, and last "P points, K runs: V violations".
//
//   fault_sweep                         the sweep
//   fault_sweep --seed N --runs K       the sweep, then K seeded runs
//   fault_sweep --only ROW [--only ROW] those rows alone
//   fault_sweep --calls                 the sweep, then the calls each scenario reached
//
// A row: [scenario:]Call:number[+]:code[,Call:number[+]:code...][@Call:number]
// ("+": that call and every later one; "@": the recording ends at that call
// of the worker). Without a scenario a row runs in every scenario.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "documented_failures.h"
#include "recording_run.h"

namespace {

using faults::Fault;
using faults::Plan;
using faults::Scenario;

// Rows that the sweep always runs first: the faults it found, kept as
// regression cases once mended.
const char* const kRegressionRows[] = {
    // The worker undid a COM start-up that had failed.
    "record:CoInitializeEx:2:0x8007000E",
    // Start searched for a free name without end in a folder that calls
    // every name taken.
    "record:CreateFileW:1+:0x80070050",
    // The box said 0x00000000 ("no output") for an enumeration or an output
    // query that failed.
    "record:EnumAdapters1:1:0x887A0001",
    "record:EnumOutputs:1:0x80004005",
    "record:QueryInterface(IDXGIOutput1):1:0x80004002",
    // A worker that could not be started left the name claimed for it, and
    // then showed no box.
    "record:CreateThread:1:0x80070008",
    "stop-in-set-up:DeleteFileW:1+:0x80070002,CreateThread:1+:0x80070008",
    // The graphics and timer modules' loads and look-ups.
    "record:LoadLibraryExW:3:0x8007007E",
    "record:LoadLibraryExW:5:0x800700C1",
    "record:GetProcAddress:8+:0x8007007F",
    "record:GetProcAddress:11:0x8007007F",
    // The finaliser's open refused by another handle's sharing, tried again.
    "record:CreateFileW:2+:0x80070020",
    // A recording whose every picture failed said Saved, with nothing.
    "record:AcquireNextFrame:1+:0x887A0005",
    "record:QueryInterface(ID3D11Texture2D):1+:0x80004002",
    "record:Map:1+:0x80004005",
    "record:MFCreateMemoryBuffer:1+:0x8007000E",
    "record:Lock:1+:0xC00D36B2",
    "record:MFCreateSample:1+:0x8007000E",
    // A first sample that no writer takes: the encoder did not start.
    "record:WriteSample:1+:0xC00D3704",
    // The encoder's parameters of the second way, which belong to its input
    // type.
    "record:AddStream:1:0xC00D36B4,MFCreateAttributes:3:0x80004005",
    // A name left unclaimed, written by a writer of the standard container,
    // which the fakes did not create.
    "record:CreateFileW:1:0x80070020,SetInputMediaType:1:0xC00D36B3",
    nullptr,
};

std::string Hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(code));
    return text;
}

std::string RowOf(const Plan& plan) {
    std::string row = faults::ScenarioName(plan.scenario);
    if (plan.faults.empty()) row += ":clean";
    for (size_t i = 0; i < plan.faults.size(); ++i) {
        const Fault& fault = plan.faults[i];
        row += (i == 0 ? ":" : ",") + fault.call + ":" + std::to_string(fault.number) + (fault.onward ? "+" : "") +
               ":" + Hex(fault.code);
    }
    if (plan.endAtNumber > 0) row += "@" + plan.endAtCall + ":" + std::to_string(plan.endAtNumber);
    return row;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

bool ParseFault(const std::string& text, Fault* fault) {
    std::vector<std::string> parts = Split(text, ':');
    if (parts.size() != 3 || parts[0].empty() || parts[1].empty()) return false;
    fault->call = parts[0];
    fault->onward = parts[1].back() == '+';
    fault->number = std::atoi(parts[1].c_str());
    fault->code = static_cast<HRESULT>(std::strtoul(parts[2].c_str(), nullptr, 0));
    return fault->number > 0 && fault->code < 0;
}

// The plans of a row: one per scenario when it names none.
bool ParseRow(const std::string& row, std::vector<Plan>* plans) {
    std::string text = row;
    Plan plan;
    size_t at = text.find('@');
    if (at != std::string::npos) {
        std::vector<std::string> end = Split(text.substr(at + 1), ':');
        if (end.size() != 2) return false;
        plan.endAtCall = end[0];
        plan.endAtNumber = std::atoi(end[1].c_str());
        text = text.substr(0, at);
    }
    std::vector<Scenario> scenarios = faults::AllScenarios();
    size_t colon = text.find(':');
    Scenario named;
    if (colon != std::string::npos && faults::ParseScenario(text.substr(0, colon), &named)) {
        scenarios = {named};
        text = text.substr(colon + 1);
    }
    if (text != "clean") {
        for (const std::string& part : Split(text, ',')) {
            Fault fault;
            if (!ParseFault(part, &fault)) return false;
            plan.faults.push_back(fault);
        }
    }
    for (Scenario scenario : scenarios) {
        plan.scenario = scenario;
        plans->push_back(plan);
    }
    return true;
}

class Sweep {
public:
    // Runs a plan and prints its violations; false when it had any.
    bool Run(const Plan& plan) {
        std::string row = RowOf(plan);
        faults::Outcome outcome = run_.Run(plan, row);
        for (const std::string& violation : outcome.violations) std::printf("%s: %s\n", row.c_str(), violation.c_str());
        std::fflush(stdout);
        violations_ += outcome.violations.size();
        for (const auto& call : outcome.calls) {
            if (reached_[plan.scenario].count(call.first) == 0) firstReachedBy_[plan.scenario][call.first] = plan;
            int& most = reached_[plan.scenario][call.first];
            most = std::max(most, call.second);
        }
        last_ = outcome;
        return outcome.violations.empty();
    }
    const faults::Outcome& Last() const { return last_; }
    // Every call that any run of a scenario reached, with the most calls a
    // run made: with faults, the roads a clean run never takes (the cut-back
    // after a failed write) are reached too.
    const std::map<Scenario, std::map<std::string, int>>& Reached() const { return reached_; }
    // The first plan whose run reached each call.
    const Plan& FirstReachedBy(Scenario scenario, const std::string& call) const {
        return firstReachedBy_.at(scenario).at(call);
    }
    size_t Violations() const { return violations_; }

private:
    faults::RecordingRun run_;
    faults::Outcome last_;
    std::map<Scenario, std::map<std::string, int>> reached_;
    std::map<Scenario, std::map<std::string, Plan>> firstReachedBy_;
    size_t violations_ = 0;
};

// The calls each scenario reaches in a clean run.
std::map<Scenario, std::map<std::string, int>> Census(Sweep& sweep) {
    std::map<Scenario, std::map<std::string, int>> census;
    for (Scenario scenario : faults::AllScenarios()) {
        Plan clean;
        clean.scenario = scenario;
        sweep.Run(clean);
        census[scenario] = sweep.Last().calls;
    }
    return census;
}

// Every documented failure at the first, second, middle and last call of
// every call reached, once and from then on.
size_t RunSweep(Sweep& sweep, const std::map<Scenario, std::map<std::string, int>>& census) {
    size_t points = 0;
    std::set<std::string> undocumented;
    for (const auto& scenario : census) {
        for (const auto& call : scenario.second) {
            const faults::DocumentedFailures* row = faults::FailuresOf(call.first);
            if (row == nullptr) {
                if (undocumented.insert(call.first).second) {
                    std::printf("%s: the table holds no failures of %s\n", faults::ScenarioName(scenario.first),
                                call.first.c_str());
                }
                continue;
            }
            // The first, the second, one in the middle (in the recording
            // scenario, near the pause) and the last.
            std::set<int> numbers = {1};
            if (call.second >= 2) numbers.insert(2);
            if (call.second >= 4) numbers.insert((call.second + 1) / 2);
            if (call.second >= 3) numbers.insert(call.second);
            for (int number : numbers) {
                for (bool onward : {false, true}) {
                    for (const faults::FailureCode& code : row->codes) {
                        Plan plan;
                        plan.scenario = scenario.first;
                        plan.faults.push_back({call.first, number, onward, code.value});
                        sweep.Run(plan);
                        ++points;
                    }
                }
            }
        }
    }
    return points;
}

// The calls that only a run with a fault reached (the cut-back after a failed
// write, the removal of a file without pictures): each documented failure at
// their first call, once and from then on, on top of the fault that led
// there.
size_t RunSecondSweep(Sweep& sweep, const std::map<Scenario, std::map<std::string, int>>& census) {
    size_t points = 0;
    std::map<Scenario, std::map<std::string, int>> reached = sweep.Reached();
    for (const auto& scenario : reached) {
        for (const auto& call : scenario.second) {
            const faults::DocumentedFailures* row = faults::FailuresOf(call.first);
            if (row == nullptr || census.at(scenario.first).count(call.first) != 0) continue;
            Plan base = sweep.FirstReachedBy(scenario.first, call.first);
            for (bool onward : {false, true}) {
                for (const faults::FailureCode& code : row->codes) {
                    Plan plan = base;
                    plan.faults.push_back({call.first, 1, onward, code.value});
                    sweep.Run(plan);
                    ++points;
                }
            }
        }
    }
    return points;
}

// Calls that only the window's thread makes: the end of a recording cannot
// wait inside them.
bool OnWorker(const std::string& call, int number) {
    return !(call == "CoInitializeEx" && number == 1) && !(call == "CreateFileW" && number == 1) &&
           call != "GetFileAttributesW";
}

// Two or three faults drawn from the calls a scenario reaches, with faults
// during the finalisation and a Stop at a random call among them.
Plan SeededPlan(std::mt19937_64& random, const std::map<Scenario, std::map<std::string, int>>& census) {
    auto pick = [&random](size_t count) { return static_cast<size_t>(random() % count); };
    Plan plan;
    plan.scenario = faults::AllScenarios()[pick(faults::AllScenarios().size())];
    std::vector<std::pair<std::string, int>> calls;
    for (const auto& call : census.at(plan.scenario))
        if (faults::FailuresOf(call.first) != nullptr) calls.push_back(call);
    static const char* const kFinalisation[] = {"Finalize",  "GetFileSizeEx",    "ReadFile",
                                                "WriteFile", "FlushFileBuffers", "SetEndOfFile"};
    size_t count = 2 + pick(2);
    for (size_t i = 0; i < count && !calls.empty(); ++i) {
        std::pair<std::string, int> call = calls[pick(calls.size())];
        if (i == 0 && pick(2) == 0) {
            // One fault of the finalisation, where the run reaches it.
            const char* name = kFinalisation[pick(sizeof(kFinalisation) / sizeof(kFinalisation[0]))];
            auto found = census.at(plan.scenario).find(name);
            if (found != census.at(plan.scenario).end()) call = *found;
        }
        const std::vector<faults::FailureCode>& codes = faults::FailuresOf(call.first)->codes;
        Fault fault;
        fault.call = call.first;
        fault.number = 1 + static_cast<int>(pick(static_cast<size_t>(call.second)));
        fault.onward = pick(3) == 0;
        fault.code = codes[pick(codes.size())].value;
        plan.faults.push_back(fault);
    }
    if (pick(2) == 0 && !calls.empty()) {
        std::pair<std::string, int> end = calls[pick(calls.size())];
        int number = 1 + static_cast<int>(pick(static_cast<size_t>(end.second)));
        if (OnWorker(end.first, number)) {
            plan.endAtCall = end.first;
            plan.endAtNumber = number;
        }
    }
    return plan;
}

int Usage() {
    std::fprintf(stderr, "usage: fault_sweep [--seed N --runs K] [--only ROW]... [--calls]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> only;
    bool listCalls = false;
    unsigned long long seed = 0;
    long runs = 0;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--only" && i + 1 < argc) {
            only.push_back(argv[++i]);
        } else if (argument == "--calls") {
            listCalls = true;
        } else if (argument == "--seed" && i + 1 < argc) {
            seed = std::strtoull(argv[++i], nullptr, 0);
        } else if (argument == "--runs" && i + 1 < argc) {
            runs = std::strtol(argv[++i], nullptr, 0);
        } else {
            return Usage();
        }
    }

    Sweep sweep;
    size_t points = 0;
    if (!only.empty()) {
        for (const std::string& row : only) {
            std::vector<Plan> plans;
            if (!ParseRow(row, &plans)) {
                std::fprintf(stderr, "not a row: %s\n", row.c_str());
                return 2;
            }
            for (const Plan& plan : plans) {
                sweep.Run(plan);
                points += plan.faults.size();
            }
        }
        std::printf("%zu points, 0 runs: %zu violations\n", points, sweep.Violations());
        return sweep.Violations() == 0 ? 0 : 1;
    }

    for (const char* const* row = kRegressionRows; *row != nullptr; ++row) {
        std::vector<Plan> plans;
        if (!ParseRow(*row, &plans)) return 2;
        for (const Plan& plan : plans) sweep.Run(plan);
    }
    std::map<Scenario, std::map<std::string, int>> census = Census(sweep);
    points = RunSweep(sweep, census);
    points += RunSecondSweep(sweep, census);
    size_t undocumented = 0;
    std::set<std::string> names;
    for (const auto& scenario : sweep.Reached())
        for (const auto& call : scenario.second) names.insert(call.first);
    size_t codes = 0;
    for (const std::string& name : names) {
        if (faults::FailuresOf(name) == nullptr)
            ++undocumented;
        else
            codes += faults::FailuresOf(name)->codes.size();
    }
    std::printf("the sweep: %zu calls reached (%zu without documented failures), %zu codes, %zu points\n", names.size(),
                undocumented, codes, points);

    std::mt19937_64 random(seed);
    std::map<Scenario, std::map<std::string, int>> reached = sweep.Reached();
    if (listCalls) {
        // Each call with its count in the clean run (0: reached only with
        // faults) and the most that any run made.
        for (const auto& scenario : reached) {
            for (const auto& call : scenario.second) {
                auto clean = census[scenario.first].find(call.first);
                std::printf("%s %s %d %d\n", faults::ScenarioName(scenario.first), call.first.c_str(),
                            clean == census[scenario.first].end() ? 0 : clean->second, call.second);
            }
        }
        return 0;
    }
    for (long run = 0; run < runs; ++run) sweep.Run(SeededPlan(random, reached));

    size_t violations = sweep.Violations() + undocumented;
    std::printf("%zu points, %ld runs: %zu violations\n", points, runs, violations);
    return violations == 0 ? 0 : 1;
}
