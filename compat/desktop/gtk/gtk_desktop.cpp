#include "compat/gtk/gtk_desktop.h"

#include <cmath>

#include "gtk_presenter.h"
#include "compat/gtk/gtk_shell.h"
#include "compat/window_record.h"

namespace compat {

void InstallGtkDesktop() {
    // The desktop's DPI (its font resolution, as GNOME and Xft.dpi set it)
    // is the system DPI of the window records, as Windows takes it from the
    // display's scale; 96 where the desktop names none.
    double dpi = gdk_screen_get_resolution(gdk_screen_get_default());
    if (dpi > 0) SetSystemDpi(static_cast<unsigned>(std::lround(dpi)));
    // Kept for the whole process: windows may still be torn down at exit.
    static gtk::GtkPresenter* presenter = new gtk::GtkPresenter();
    static gtk::GtkShell* shell = new gtk::GtkShell(presenter);
    SetShellBackend(shell);
    SetPresenter(presenter);
    gtk::WatchDisplay(presenter);
}

}  // namespace compat
