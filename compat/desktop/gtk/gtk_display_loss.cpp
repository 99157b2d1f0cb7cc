// The display that goes away (the X server ends, the Wayland compositor is
// gone) ends the session, as a log-off would: the window finishes a recording
// before the program exits, with 1 since its display is gone. GTK would end
// the process at once instead: on X11 from Xlib's I/O error handler, on
// Wayland from its event source.

// The Wayland headers name a parameter `interface`, which the Windows headers
// define: they come first.
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <poll.h>
#include <wayland-client.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "compat/seam.h"
#include "gtk_presenter.h"

namespace compat::gtk {
namespace {

GtkPresenter* g_presenter = nullptr;

constexpr int kDisplayGoneExitCode = 1;

void EndForLostDisplay() {
    if (g_presenter->IsDisplayLost()) return;
    std::fprintf(stderr, "velbrook: the display is gone; finishing a recording before exiting\n");
    g_presenter->DisplayLost();
    EndSession(ENDSESSION_CRITICAL, kDisplayGoneExitCode);
}

// Xlib calls this for every connection of the process (ours and the
// duplication's); returning lets the connection's own exit handler decide.
int OnXIoError(Display*) { return 0; }

// GDK's connection is dead: Xlib marks it so and fails its calls from now on,
// but an extension's call (XRender, as cairo draws what GDK had queued) would
// write through the request Xlib no longer hands out. So this never returns
// into GDK: the session's end is served here, on the window's thread, until
// it ends the process.
void OnGdkConnectionLost(Display*, void*) {
    EndForLostDisplay();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    std::exit(kDisplayGoneExitCode);
}

// A source above GDK's own on the compositor's connection: it sees the hang-up
// first, in its prepare or its check, and GDK's source is not looked at again.
struct HangUpSource {
    GSource source;
    GPollFD fd;
};

gboolean HungUp(int fd) {
    pollfd probe = {fd, POLLIN, 0};
    return poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

GSourceFuncs g_hangUpFuncs = {
    [](GSource* source, gint* timeout) -> gboolean {
        *timeout = -1;
        return HungUp(reinterpret_cast<HangUpSource*>(source)->fd.fd);
    },
    [](GSource* source) -> gboolean {
        return (reinterpret_cast<HangUpSource*>(source)->fd.revents & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0;
    },
    [](GSource*, GSourceFunc, gpointer) -> gboolean {
        EndForLostDisplay();
        return G_SOURCE_REMOVE;
    },
    nullptr,
    nullptr,
    nullptr};

}  // namespace

void WatchDisplay(GtkPresenter* presenter) {
    g_presenter = presenter;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    if (GDK_IS_X11_DISPLAY(display)) {
        XSetIOErrorHandler(OnXIoError);
        XSetIOErrorExitHandler(gdk_x11_display_get_xdisplay(display), OnGdkConnectionLost, nullptr);
    } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
        GSource* source = g_source_new(&g_hangUpFuncs, sizeof(HangUpSource));
        auto* watch = reinterpret_cast<HangUpSource*>(source);
        watch->fd.fd = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
        watch->fd.events = G_IO_HUP | G_IO_ERR;
        g_source_add_poll(source, &watch->fd);
        g_source_set_priority(source, G_PRIORITY_HIGH);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }
}

}  // namespace compat::gtk
