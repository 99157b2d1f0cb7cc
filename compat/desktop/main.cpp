// velbrook on Linux: GTK 3 for the window and the dialogs, X11 for the desktop
// duplication, FFmpeg for the sink writer, and the unchanged Windows program.
#include <windows.h>

#include <gtk/gtk.h>

#include <cstdio>

#include "ffmpeg_media.h"
#include "gtk_desktop.h"
#include "x11_graphics.h"

int main() {
    // The program is DPI-aware: its geometry is in device pixels, which GTK
    // keeps only at a window scale of 1.
    g_setenv("GDK_SCALE", "1", TRUE);
    // Three buttons and two labels draw with cairo: GDK need not load a GL
    // stack (tens of MiB of Mesa and LLVM) to choose its visuals, and X11 is
    // the display that the duplication records.
    g_setenv("GDK_GL", "disable", TRUE);
    gdk_set_allowed_backends("x11");
    // No command line is read, not even GTK's options.
    g_set_prgname("velbrook");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "velbrook: cannot open the X display (is DISPLAY set?)\n");
        return 1;
    }
    compat::InstallGtkDesktop();
    compat::InstallX11Graphics();
    compat::InstallFFmpegMedia();
    wchar_t commandLine[] = L"";
    return wWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
}
