// The unpaused time of a recording, from the grid's clock (100-ns units): a
// missed timer tick loses nothing, and a tick that lands in a short unpaused
// moment counts only that moment.
#include "app/recording_clock.h"

#include "capture/pacing_grid.h"

static ULONGLONG g_recordedUnits = 0;  // the stretches that have ended
static ULONGLONG g_stretchStart = 0;   // the running stretch's start
static bool g_clockRunning = false;

static ULONGLONG Now()
{
    return UnbiasedNow();
}

void StartRecordingClock()
{
    g_recordedUnits = 0;
    g_stretchStart = Now();
    g_clockRunning = true;
}

void RunRecordingClock(bool running)
{
    if (running == g_clockRunning)
        return;
    if (running)
        g_stretchStart = Now();
    else
        g_recordedUnits += Now() - g_stretchStart;
    g_clockRunning = running;
}

void HaltRecordingClock(ULONGLONG moment)
{
    if (!g_clockRunning)
        return;
    ULONGLONG at = moment * 10000;
    if (at > g_stretchStart)
        g_recordedUnits += at - g_stretchStart;
    g_clockRunning = false;
}

ULONGLONG RecordedMilliseconds()
{
    ULONGLONG units = g_recordedUnits;
    if (g_clockRunning)
        units += Now() - g_stretchStart;
    return units / 10000;
}
