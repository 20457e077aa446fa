#include "shell/tray_status.h"

#include <cstdio>

namespace nimbrel {
namespace {

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

}  // namespace

std::string tray_status_text(bool connected, const std::string& node_name, double down_kib_s,
                             double up_kib_s) {
  if (!connected) return "未连接";
  return "已连接 · " + node_name + " · ↓" + one_decimal(down_kib_s) + " ↑" +
         one_decimal(up_kib_s) + " KB/s";
}

void update_tray_status(App& app, bool connected, const std::string& node_name,
                        double down_kib_s, double up_kib_s) {
  auto tray = app.state.tray_menu.lock();
  if (!*tray) return;
  const std::string text = tray_status_text(connected, node_name, down_kib_s, up_kib_s);
  (*tray)->set_status_text(text);
  (*tray)->set_tooltip("Nimbrel加速 · " + text);
}

}  // namespace nimbrel
