// The capture loop's time grid: slot k of unpaused time ends k * 1000 / 30 ms
// after the grid started. Every slot is covered by one sample: an iteration
// that keeps up fills one slot with its picture and sleeps to the slot's end;
// slots that ended while the loop was busy are covered by the picture that
// stood on the screen meanwhile, which lasts longer in the file. So the file's
// time line keeps pace with the unpaused time, and a slow writer never has to
// pay a debt with repeated pictures.
//
// The grid reads the unbiased interrupt time in milliseconds: the time the
// machine spent asleep or hibernating is not recording time, as a pause is not.
#pragma once

#include <windows.h>

struct PacingGrid
{
    ULONGLONG lastReading;  // unbiased milliseconds of the latest reading
    UINT64 elapsed;         // unpaused milliseconds on the grid
    UINT64 filled;          // slots covered by the samples so far
    bool running;
};

// The machine's time awake, in 100-ns units: the unbiased interrupt time,
// read from the timer itself where the system can.
ULONGLONG UnbiasedNow();

// The same in milliseconds.
ULONGLONG GridNow();

// A grid with nothing elapsed and nothing filled, not yet running.
PacingGrid NewPacingGrid();

// Starts the grid, or restarts it after a pause, at the reading now. The time
// since the last reading was paused and is not counted.
void StartGrid(PacingGrid& grid, ULONGLONG now);

// Stops the grid for a pause pressed at pausedAt. A pause pressed while the
// loop was busy (a write that blocked) came before the grid's last reading:
// the time since the pause is not counted, and the picture that stood then
// covers the slots up to the one in which the pause came.
void StopGrid(PacingGrid& grid, ULONGLONG pausedAt);

// The end of slot k, in milliseconds of unpaused time.
UINT64 SlotEnd(UINT64 slot);

// Ends the current iteration's slot at the reading now: returns the
// milliseconds left until its end, or 0 when it has ended already, and then
// the slots that have ended since are covered too (the iteration's picture
// stood on the screen through them).
DWORD FillSlot(PacingGrid& grid, ULONGLONG now);

// The iteration's own slot may end while it waits for a frame; slots beyond
// it that ended before the frame came (the process or the machine stood
// still) belong to the picture from before. Covers them and returns how many.
UINT64 CoverStall(PacingGrid& grid, ULONGLONG now);
