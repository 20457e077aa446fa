#pragma once
// Whether the desktop asks applications for their dark look: the page's "跟随系统" follows it.

namespace nimbrel {

/// Linux: the desktop's color-scheme "prefer-dark" (GSettings org.gnome.desktop.interface), else
/// GTK's gtk-application-prefer-dark-theme in the user's gtk-3.0/settings.ini. Windows: the
/// AppsUseLightTheme preference set to 0. False when nothing says so. Read on every call.
bool system_prefers_dark();

}  // namespace nimbrel
