// The capture loop's time grid: slot k of unpaused time ends k * 1000 / 30 ms
// after the grid started. Each iteration fills one slot; slots that ended
// while the loop was busy are owed and filled with the last picture, so the
// file's time line keeps pace with the unpaused time on the clock.
//
// The grid only ever adds the 32-bit difference between two readings of the
// tick count, the later one minus the earlier, so a wrap of the tick count
// and a clock that moves in coarse steps cannot make it jump.
#pragma once

#include <windows.h>

struct PacingGrid
{
    DWORD lastTick;  // tick count of the latest reading
    UINT64 elapsed;  // unpaused milliseconds on the grid
    UINT64 filled;   // slots filled
    bool running;
};

// A grid with nothing elapsed and nothing filled, not yet running.
PacingGrid NewPacingGrid();

// Starts the grid, or restarts it after a pause, at the tick count now. The
// time since the last reading was paused and is not counted; a debt the grid
// had when it stopped is kept.
void StartGrid(PacingGrid& grid, DWORD now);

// Stops the grid for a pause.
void StopGrid(PacingGrid& grid);

// Adds the time since the last reading.
void ReadGrid(PacingGrid& grid, DWORD now);

// The end of slot k, in milliseconds of unpaused time.
UINT64 SlotEnd(UINT64 slot);

// Ends the current iteration's slot at the tick count now: returns the
// milliseconds left until its end (0 when it has ended already).
DWORD FillSlot(PacingGrid& grid, DWORD now);

// The slots after the filled ones that have ended already.
UINT64 SlotsOwed(const PacingGrid& grid);
