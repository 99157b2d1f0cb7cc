#include "compat/gtk/gtk_desktop.h"

#include "gtk_presenter.h"
#include "compat/gtk/gtk_shell.h"

namespace compat {

void InstallGtkDesktop() {
    // Kept for the whole process: windows may still be torn down at exit.
    static gtk::GtkPresenter* presenter = new gtk::GtkPresenter();
    static gtk::GtkShell* shell = new gtk::GtkShell(presenter);
    SetShellBackend(shell);
    SetPresenter(presenter);
}

}  // namespace compat
