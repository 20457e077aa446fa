#pragma once
// The Linux desktop shell's pieces, shared by its GTK-side files only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "app/app.h"
#include "app/command_queue.h"
#include "common/result.h"
#include "shell/shell.h"

namespace nimbrel {

/// The main window, empty and not shown yet; the page goes inside (create_page_view). Hides
/// instead of closing. Must be called on the GTK thread.
GtkWindow* create_main_window(GtkApplication* application);

/// The page: a web view of the embedded assets under our own scheme with the command bridge,
/// whose commands run on `queue`; what the bridge needs lives as long as the view. Must be called
/// on the GTK thread (page_gtk.cpp).
Result<GtkWidget*> create_page_view(App& app, CommandQueue& queue);

/// Installs the test hooks and loads the page into the view create_page_view made.
void open_page(GtkWidget* view);

/// Creates the tray icon and its menu and stores the status handle in `tray_menu`. `quit` is
/// called on the GTK thread when "退出" is chosen.
Status create_tray(App& app, GtkWindow* window, std::function<void()> quit);

/// An embedded resource of the executable (web assets and icons), or null.
GBytes* embedded_resource(const char* path);

/// Test-only instrumentation of the web view; empty in the product (test_hooks_*.cpp).
void install_test_hooks(WebKitWebView* view);

}  // namespace nimbrel
