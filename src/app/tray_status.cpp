#include "app/tray_status.h"

#include <charconv>

#include "nimbrel/build_config.h"

namespace nimbrel {
namespace {

// Not printf: GTK puts the program in the user's locale, where the decimal mark may be a comma.
std::string one_decimal(double value) {
  char buffer[400];  // the largest double has 309 digits before the point
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1);
  return std::string(buffer, end.ptr);
}

void write_tray(App& app, const std::string& text) {
  auto tray = app.state.tray_menu.lock();
  if (!*tray) return;
  (*tray)->set_status_text(text);
  (*tray)->set_tooltip(std::string(build_config::kProductName) + " · " + text);
}

}  // namespace

std::string tray_status_text(bool connected, const std::string& node_name, double down_kib_s,
                             double up_kib_s) {
  if (!connected) return "未连接";
  return "已连接 · " + node_name + " · ↓" + one_decimal(down_kib_s) + " ↑" + one_decimal(up_kib_s) +
         " KB/s";
}

void update_tray_status(App& app, bool connected, const std::string& node_name, double down_kib_s,
                        double up_kib_s) {
  std::string notice;
  {
    auto held = app.state.tray_notice.lock();
    // The clock is asked only while a notice is held.
    if (!held->text.empty() && (!connected || app.services.clock.now() >= held->until)) {
      *held = TrayNotice{};
    }
    notice = held->text;
  }
  write_tray(
      app, notice.empty() ? tray_status_text(connected, node_name, down_kib_s, up_kib_s) : notice);
}

void show_tray_proxy_mode(App& app, RoutingMode mode) {
  auto tray = app.state.tray_menu.lock();
  if (*tray) (*tray)->set_proxy_mode(mode);
}

void show_tray_icon(App& app, bool shown) {
  auto tray = app.state.tray_menu.lock();
  if (*tray) (*tray)->set_icon_shown(shown);
}

void show_tray_notice(App& app, const std::string& text) {
  *app.state.tray_notice.lock() = TrayNotice{text, app.services.clock.now() + kTrayNoticeHold};
  write_tray(app, text);
}

}  // namespace nimbrel
