// SetThreadExecutionState: each thread's continuous state, what the process
// as a whole then requires of the desktop's inhibitor, and the flags that
// Windows refuses.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "compat/seam.h"

namespace {

class Inhibitor : public compat::PowerBackend {
public:
    Inhibitor() { previous_ = compat::SetPowerBackend(this); }
    ~Inhibitor() override { compat::SetPowerBackend(previous_); }
    void Require(DWORD executionState) override { heard.push_back(executionState); }
    std::vector<DWORD> heard;

private:
    compat::PowerBackend* previous_ = nullptr;
};

const DWORD kAwake = ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED;

struct CallCase {
    const char* name;
    EXECUTION_STATE flags;
    EXECUTION_STATE returned;  // with the thread holding ES_CONTINUOUS | ES_SYSTEM_REQUIRED before
    std::vector<DWORD> heard;
};

TEST(ExecutionState, AThreadsContinuousStateLastsUntilItChangesIt) {
    const CallCase cases[] = {
        {"both, continuously", ES_CONTINUOUS | kAwake, ES_CONTINUOUS | ES_SYSTEM_REQUIRED, {kAwake}},
        {"cleared", ES_CONTINUOUS, ES_CONTINUOUS | ES_SYSTEM_REQUIRED, {0}},
        {"the idle timers reset once, nothing held", kAwake, ES_CONTINUOUS | ES_SYSTEM_REQUIRED, {}},
        {"ES_USER_PRESENT is refused", ES_CONTINUOUS | ES_USER_PRESENT, 0, {}},
        {"an unknown flag is refused", ES_CONTINUOUS | 0x100, 0, {}},
        {"away mode alone does not hold off sleep",
         ES_CONTINUOUS | ES_AWAYMODE_REQUIRED,
         ES_CONTINUOUS | ES_SYSTEM_REQUIRED,
         {0}},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread([&] {
            Inhibitor inhibitor;
            EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), ES_CONTINUOUS);
            inhibitor.heard.clear();
            EXPECT_EQ(SetThreadExecutionState(c.flags), c.returned);
            EXPECT_EQ(inhibitor.heard, c.heard);
            SetThreadExecutionState(ES_CONTINUOUS);
        }).join();
    }
}

// The process requires what any of its threads requires; a thread that ends
// takes its requirements with it.
TEST(ExecutionState, TheProcessRequiresWhatItsThreadsRequire) {
    Inhibitor inhibitor;
    SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
    std::thread([] { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }).join();
    std::thread([] {
        SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED);
        SetThreadExecutionState(ES_CONTINUOUS);
    }).join();
    SetThreadExecutionState(ES_CONTINUOUS);
    EXPECT_EQ(inhibitor.heard, (std::vector<DWORD>{ES_DISPLAY_REQUIRED, kAwake, ES_DISPLAY_REQUIRED, 0}));
}

}  // namespace
