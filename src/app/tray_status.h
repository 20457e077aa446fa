#pragma once

#include <string>

#include "app/app.h"

namespace nimbrel {

/// The tray's status line: "已连接 · NAME · ↓D ↑U KB/s" with one decimal, or "未连接".
std::string tray_status_text(bool connected, const std::string& node_name, double down_kib_s,
                             double up_kib_s);

/// Rewrites the status line and the tooltip ("Nimbrel加速 · " + line) while holding `tray_menu`;
/// does nothing before the tray exists.
void update_tray_status(App& app, bool connected, const std::string& node_name, double down_kib_s,
                        double up_kib_s);

}  // namespace nimbrel
