// The 1/30 s grid on its own: slot ends, sleeps to them, slots covered by a
// slow iteration or a stall, pauses, and a clock that moves in coarse steps.
#include <gtest/gtest.h>

#include "capture/pacing_grid.h"

namespace {

TEST(PacingGrid, SlotsEndOnWholeMillisecondsOfAThirtiethOfASecond) {
    const UINT64 ends[][2] = {{0, 0}, {1, 33}, {2, 66}, {3, 100}, {30, 1000}, {31, 1033}, {108000, 3600000}};
    for (const auto& end : ends) EXPECT_EQ(SlotEnd(end[0]), end[1]) << end[0];
}

struct FillCase {
    const char* name;
    ULONGLONG start;
    DWORD busyMs;   // from the grid's start to the end of the first iteration
    DWORD sleep;    // until the first slot's end
    UINT64 filled;  // slots covered by the iteration's picture
};

TEST(PacingGrid, AnIterationSleepsToItsSlotEndOrCoversTheSlotsThatPassed) {
    const FillCase cases[] = {
        {"quick", 1000, 5, 28, 1},
        {"exactly one slot", 1000, 33, 0, 1},
        {"just into the next slot", 1000, 66, 0, 2},
        {"a stall of five seconds", 1000, 5000, 0, 150},
        {"an hour", 1000, 3600000, 0, 108000},
        {"late in the machine's life", 0xFFFFFFF0ull * 1000, 70, 0, 2},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacingGrid grid = NewPacingGrid();
        StartGrid(grid, c.start);
        EXPECT_EQ(FillSlot(grid, c.start + c.busyMs), c.sleep);
        EXPECT_EQ(grid.filled, c.filled);
    }
}

struct StallCase {
    const char* name;
    DWORD waitedMs;  // from the iteration's start to the frame
    UINT64 covered;  // slots the picture from before covers
};

TEST(PacingGrid, AStallBeforeTheFrameBelongsToThePictureBefore) {
    const StallCase cases[] = {
        {"a frame at once", 0, 0},
        {"a time-out of its own slot", 33, 0},
        {"a time-out that ends late on a coarse clock", 47, 0},
        {"a stall of twenty seconds", 20000, 599},
    };
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacingGrid grid = NewPacingGrid();
        StartGrid(grid, 500);
        EXPECT_EQ(CoverStall(grid, 500 + c.waitedMs), c.covered);
        EXPECT_EQ(grid.filled, c.covered);
    }
}

TEST(PacingGrid, ACoarseClockThatLagsNeverRunsTheGridAhead) {
    // A clock in steps of 15.625 ms read at exact 1/30 s iterations: the
    // grid may sleep a little too long, but never covers a slot that has not
    // ended, and keeps count over a minute.
    PacingGrid grid = NewPacingGrid();
    const UINT64 startMicros = 123456;
    auto readingAt = [](UINT64 micros) { return static_cast<ULONGLONG>(micros / 15625 * 15625 / 1000); };
    StartGrid(grid, readingAt(startMicros));
    UINT64 micros = startMicros;
    while (micros - startMicros < 60000000) {
        micros += 4000;  // the iteration's work
        UINT64 before = grid.filled;
        DWORD sleep = FillSlot(grid, readingAt(micros));
        EXPECT_LE(SlotEnd(grid.filled - 1), (micros - startMicros) / 1000 + 16) << before;
        micros += sleep * 1000ULL;
    }
    EXPECT_NEAR(static_cast<double>(grid.filled), 1800.0, 1.0);
}

TEST(PacingGrid, APauseIsNotCounted) {
    PacingGrid grid = NewPacingGrid();
    StartGrid(grid, 0);
    EXPECT_EQ(FillSlot(grid, 5), 28u);
    StopGrid(grid, 20);  // pressed while the iteration slept
    // Ten minutes later, the grid resumes at the end of the slot it slept to.
    StartGrid(grid, 600005);
    EXPECT_EQ(grid.elapsed, 33u);
    EXPECT_EQ(FillSlot(grid, 600010), 28u);
    EXPECT_EQ(grid.filled, 2u);
}

struct LatePauseCase {
    const char* name;
    ULONGLONG pausedAt;  // the iteration began at 1000 and its write blocked until 3000
    UINT64 elapsed;      // unpaused milliseconds once stopped
    UINT64 filled;       // slots covered then
};

// A pause pressed while a write blocked is seen by the loop only after it:
// the grid ends the time at the moment of the pause, and the slots after
// the slot it came in are not covered.
TEST(PacingGrid, APauseDuringABlockedWriteEndsTheTimeWhereItCame) {
    const LatePauseCase cases[] = {
        {"at the start of the write", 1000, 1000, 31},
        {"half way through", 2000, 2000, 61},
        {"after the loop's last reading", 3010, 3000, 90},
    };
    for (const LatePauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        PacingGrid grid = NewPacingGrid();
        StartGrid(grid, 0);
        while (grid.filled < 30) FillSlot(grid, SlotEnd(grid.filled));
        EXPECT_EQ(CoverStall(grid, 1000), 0u);
        FillSlot(grid, 3000);  // the iteration's picture, after the write
        StopGrid(grid, c.pausedAt);
        EXPECT_EQ(grid.elapsed, c.elapsed);
        EXPECT_EQ(grid.filled, c.filled);
        // Resumed an hour later: the next slot follows.
        StartGrid(grid, 3600000);
        EXPECT_EQ(FillSlot(grid, 3600000), static_cast<DWORD>(SlotEnd(c.filled + 1) - SlotEnd(c.filled)));
    }
}

}  // namespace
