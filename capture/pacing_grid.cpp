#include "capture/pacing_grid.h"

static const UINT64 kSlotsPerSecond = 30;

PacingGrid NewPacingGrid()
{
    PacingGrid grid = {0, 0, 0, false};
    return grid;
}

void StartGrid(PacingGrid& grid, DWORD now)
{
    // The iteration before the pause slept to the end of its slot.
    UINT64 filledEnd = SlotEnd(grid.filled);
    if (grid.elapsed < filledEnd)
    {
        grid.elapsed = filledEnd;
    }
    grid.lastTick = now;
    grid.running = true;
}

void StopGrid(PacingGrid& grid)
{
    grid.running = false;
}

void ReadGrid(PacingGrid& grid, DWORD now)
{
    grid.elapsed += static_cast<DWORD>(now - grid.lastTick);
    grid.lastTick = now;
}

UINT64 SlotEnd(UINT64 slot)
{
    return slot * 1000 / kSlotsPerSecond;
}

DWORD FillSlot(PacingGrid& grid, DWORD now)
{
    ReadGrid(grid, now);
    grid.filled += 1;
    UINT64 end = SlotEnd(grid.filled);
    return end > grid.elapsed ? static_cast<DWORD>(end - grid.elapsed) : 0;
}

UINT64 SlotsOwed(const PacingGrid& grid)
{
    // Slot k has ended when k * 1000 / 30, cut to whole milliseconds, is at
    // most elapsed, that is when k * 1000 < (elapsed + 1) * 30.
    UINT64 ended = ((grid.elapsed + 1) * kSlotsPerSecond - 1) / 1000;
    return ended > grid.filled ? ended - grid.filled : 0;
}
