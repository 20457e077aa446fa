#pragma once
// What every desktop shell provides in the same words, whatever its toolkit: the GTK files and
// the Windows files fill this, each beside its own header (shell_gtk.h, shell_win.h) for what is
// still the toolkit's alone (creating the window, the page and the tray).

#include "nimbrel/build_config.h"

#ifdef _WIN32
struct HWND__;
#else
struct _GtkWindow;
#endif

namespace nimbrel {

using build_config::kMainWindowTitle;
using build_config::kProductName;

/// The main window as the toolkit names it: HWND on Windows, GtkWindow* with GTK.
#ifdef _WIN32
using MainWindow = HWND__*;
#else
using MainWindow = _GtkWindow*;
#endif

/// Shows, restores and focuses the main window, also from hidden; nothing for none.
void show_main_window(MainWindow window);

}  // namespace nimbrel
