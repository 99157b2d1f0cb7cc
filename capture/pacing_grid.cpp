#include "capture/pacing_grid.h"

static const UINT64 kSlotsPerSecond = 30;

// Adds the time since the last reading.
static void ReadGrid(PacingGrid& grid, ULONGLONG now)
{
    if (now > grid.lastReading)
    {
        grid.elapsed += now - grid.lastReading;
    }
    grid.lastReading = now;
}

// The slots that have ended by the grid's elapsed time.
static UINT64 SlotsEnded(const PacingGrid& grid)
{
    // Slot k has ended when k * 1000 / 30, cut to whole milliseconds, is at
    // most elapsed, that is when k * 1000 < (elapsed + 1) * 30.
    return ((grid.elapsed + 1) * kSlotsPerSecond - 1) / 1000;
}

typedef VOID(WINAPI* PreciseTimeFunction)(PULONGLONG);

ULONGLONG UnbiasedNow()
{
    // Windows 10 on reads the timer itself. The interrupt time moves on the
    // system tick, up to 15.6 ms at a time where the timer's period is not
    // raised, which would put the grid's wake-ups, and with them the
    // moments the pictures are taken, as far off their slots: a screen that
    // moves evenly would judder in the file. Looked up at run time: Windows
    // before 10 lacks it.
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    PreciseTimeFunction precise = kernel32 != NULL
                                      ? reinterpret_cast<PreciseTimeFunction>(reinterpret_cast<void (*)(void)>(
                                            GetProcAddress(kernel32, "QueryUnbiasedInterruptTimePrecise")))
                                      : NULL;
    ULONGLONG unbiased = 0;
    if (precise != NULL)
    {
        precise(&unbiased);
    }
    else
    {
        QueryUnbiasedInterruptTime(&unbiased);
    }
    return unbiased;
}

ULONGLONG GridNow()
{
    return UnbiasedNow() / 10000;
}

PacingGrid NewPacingGrid()
{
    PacingGrid grid = {0, 0, 0, false};
    return grid;
}

void StartGrid(PacingGrid& grid, ULONGLONG now)
{
    // The iteration before the pause slept to the end of its slot.
    UINT64 filledEnd = SlotEnd(grid.filled);
    if (grid.elapsed < filledEnd)
    {
        grid.elapsed = filledEnd;
    }
    grid.lastReading = now;
    grid.running = true;
}

void StopGrid(PacingGrid& grid, ULONGLONG pausedAt)
{
    if (pausedAt < grid.lastReading)
    {
        UINT64 late = grid.lastReading - pausedAt;
        grid.elapsed = late < grid.elapsed ? grid.elapsed - late : 0;
        grid.lastReading = pausedAt;
        UINT64 pauseSlot = SlotsEnded(grid) + 1;
        if (grid.filled > pauseSlot)
        {
            grid.filled = pauseSlot;
        }
    }
    grid.running = false;
}

UINT64 SlotEnd(UINT64 slot)
{
    return slot * 1000 / kSlotsPerSecond;
}

DWORD FillSlot(PacingGrid& grid, ULONGLONG now)
{
    ReadGrid(grid, now);
    grid.filled += 1;
    UINT64 end = SlotEnd(grid.filled);
    if (end > grid.elapsed)
    {
        return static_cast<DWORD>(end - grid.elapsed);
    }
    UINT64 ended = SlotsEnded(grid);
    if (ended > grid.filled)
    {
        grid.filled = ended;
    }
    return 0;
}

UINT64 CoverStall(PacingGrid& grid, ULONGLONG now)
{
    ReadGrid(grid, now);
    UINT64 ended = SlotsEnded(grid);
    if (ended <= grid.filled + 1)
    {
        return 0;
    }
    UINT64 stalled = ended - (grid.filled + 1);
    grid.filled += stalled;
    return stalled;
}
