// velbrook on Linux: GTK 3 for the window and the dialogs, X11 or (on a
// Wayland desktop) the portal's ScreenCast for the desktop duplication, FFmpeg
// for the sink writer, and the unchanged Windows program.
#include <windows.h>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "compat/seam.h"

#include "compat/ffmpeg/ffmpeg_media.h"
#include "compat/gtk/gtk_desktop.h"
#include "compat/wayland/wayland_graphics.h"
#include "compat/x11/x11_graphics.h"

int main() {
    // No transparent huge pages: libx264 asks for them on each of its large
    // blocks, and its bitstream buffers (sized for the worst picture, some 20
    // MB at 1920 x 1080) then each hold a whole 2 MiB page where a coded
    // picture fills a few hundred KiB; the pictures are as fast on 4 KiB
    // pages. Windows gives a program large pages only when it asks for them
    // with a privilege.
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    // The program is DPI-aware: its geometry is in device pixels, which GTK
    // keeps only at a window scale of 1.
    g_setenv("GDK_SCALE", "1", TRUE);
    // Three buttons and two labels draw with cairo: GDK need not load a GL
    // stack (tens of MiB of Mesa and LLVM) to choose its visuals.
    g_setenv("GDK_GL", "disable", TRUE);
    // A Wayland desktop is recorded through the portal, and GTK picks its own
    // backend there; elsewhere X11 is the display that the duplication records.
    bool wayland = compat::WaylandScreenCastOffered();
    if (!wayland) gdk_set_allowed_backends("x11");
    // No command line is read, not even GTK's options.
    g_set_prgname("velbrook");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, wayland ? "velbrook: cannot open the display\n"
                                     : "velbrook: cannot open the X display (is DISPLAY set?)\n");
        return 1;
    }
    // A signal that ends the program ends its session, as a shutdown or a
    // log-off does on Windows: the window finalises a recording before the
    // program exits with 0. GLib notes the signal in its handler and runs
    // these callbacks from the main loop, where the core may be called.
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            number,
            +[](gpointer data) -> gboolean {
                compat::EndSession(GPOINTER_TO_INT(data) == SIGHUP ? ENDSESSION_LOGOFF : 0);
                return G_SOURCE_CONTINUE;
            },
            GINT_TO_POINTER(number));
    }
    // Windows has no signal for a file past a size limit (a FAT32 volume's
    // 4 GiB, or here `ulimit -f`): the write fails, with EFBIG, which the
    // file calls and the writer give as ERROR_FILE_TOO_LARGE.
    std::signal(SIGXFSZ, SIG_IGN);
    compat::InstallGtkDesktop();
    compat::InstallDesktopInhibitor();
    if (wayland)
        compat::InstallWaylandGraphics();
    else
        compat::InstallX11Graphics();
    compat::InstallFFmpegMedia();
    wchar_t commandLine[] = L"";
    return wWinMain(GetModuleHandleW(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
}
