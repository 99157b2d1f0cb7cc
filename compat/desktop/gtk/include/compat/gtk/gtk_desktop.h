// The GTK 3 desktop backend: call after gtk_init on the thread that will own
// the windows.
#pragma once

namespace compat {

// Installs the GTK shell backend and makes the calling thread the GUI thread
// with the GTK presenter. Both live until the process ends.
void InstallGtkDesktop();

// Installs the desktop's inhibitor (the portal's, else the screen saver's on
// the session bus) behind SetThreadExecutionState, for the whole process.
void InstallDesktopInhibitor();

}  // namespace compat
