// The 1/30 s grid on its own: slot ends, sleeps to them, owed slots, pauses,
// and a tick count that wraps or moves in coarse steps.
#include <gtest/gtest.h>

#include "capture/pacing_grid.h"

namespace {

TEST(PacingGrid, SlotsEndOnWholeMillisecondsOfAThirtiethOfASecond) {
    const UINT64 ends[][2] = {{0, 0}, {1, 33}, {2, 66}, {3, 100}, {30, 1000}, {31, 1033}, {108000, 3600000}};
    for (const auto& end : ends) EXPECT_EQ(SlotEnd(end[0]), end[1]) << end[0];
}

struct FillCase {
    const char* name;
    DWORD startTick;
    DWORD busyMs;  // from the grid's start to the end of the first iteration
    DWORD sleep;   // until the first slot's end
    UINT64 owed;   // slots beyond the first that have ended
};

TEST(PacingGrid, AnIterationSleepsToItsSlotEndOrOwesTheSlotsThatPassed) {
    const FillCase cases[] = {
        {"quick", 1000, 5, 28, 0},
        {"exactly one slot", 1000, 33, 0, 0},
        {"just into the next slot", 1000, 66, 0, 1},
        {"a stall of five seconds", 1000, 5000, 0, 149},
        {"an hour", 1000, 3600000, 0, 107999},
        {"across the wrap of the tick count", 0xFFFFFFF0u, 70, 0, 1},
        {"quick across the wrap", 0xFFFFFFFEu, 5, 28, 0},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacingGrid grid = NewPacingGrid();
        StartGrid(grid, c.startTick);
        EXPECT_EQ(FillSlot(grid, c.startTick + c.busyMs), c.sleep);
        EXPECT_EQ(SlotsOwed(grid), c.owed);
    }
}

TEST(PacingGrid, ACoarseTickThatLagsNeverRunsTheGridAhead) {
    // A tick count in steps of 15.625 ms read at exact 1/30 s iterations:
    // the grid may sleep a little too long, but never owes a slot that has
    // not ended, and keeps count over a minute.
    PacingGrid grid = NewPacingGrid();
    const UINT64 startMicros = 123456;
    auto tickAt = [](UINT64 micros) { return static_cast<DWORD>(micros / 15625 * 15625 / 1000); };
    StartGrid(grid, tickAt(startMicros));
    UINT64 micros = startMicros;
    UINT64 written = 0;
    while (micros - startMicros < 60000000) {
        micros += 4000;  // the iteration's work
        ++written;
        DWORD sleep = FillSlot(grid, tickAt(micros));
        if (sleep > 0) {
            micros += sleep * 1000ULL;
        } else {
            UINT64 owed = SlotsOwed(grid);
            written += owed;
            grid.filled += owed;
        }
    }
    EXPECT_NEAR(static_cast<double>(written), 1800.0, 1.0);
}

TEST(PacingGrid, APauseIsNotCountedAndADebtSurvivesIt) {
    PacingGrid grid = NewPacingGrid();
    StartGrid(grid, 0);
    EXPECT_EQ(FillSlot(grid, 5), 28u);
    StopGrid(grid);
    // Ten minutes later, the grid resumes at the end of the slot it slept to.
    StartGrid(grid, 600005);
    EXPECT_EQ(grid.elapsed, 33u);
    EXPECT_EQ(FillSlot(grid, 600010), 28u);

    // A stall, then a pause before the debt was paid: the debt is kept.
    EXPECT_EQ(FillSlot(grid, 601010), 0u);
    UINT64 owed = SlotsOwed(grid);
    EXPECT_EQ(owed, 28u);  // 1038 ms on the grid: slots 4 to 31 have ended
    StopGrid(grid);
    StartGrid(grid, 700000);
    EXPECT_EQ(SlotsOwed(grid), owed);
}

}  // namespace
