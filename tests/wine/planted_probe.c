/* Imports winmm.dll the plain way, as a program that does not restrict its
 * DLL search does: beside a planted winmm.dll it loads that one, which shows
 * that the planted modules and their markers work (tests/wine/run). */
#include <windows.h>
#include <mmsystem.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand)
{
    (void)instance, (void)previous, (void)commandLine, (void)showCommand;
    timeBeginPeriod(1);
    timeEndPeriod(1);
    return 0;
}
