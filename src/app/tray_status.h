#pragma once

#include <chrono>
#include <string>

#include "app/app.h"

namespace nimbrel {

/// The tray's status line: "已连接 · NAME · ↓D ↑U KB/s" with one decimal, or "未连接".
std::string tray_status_text(bool connected, const std::string& node_name, double down_kib_s,
                             double up_kib_s);

/// Shows `text` as the tray's status line now and for kTrayNoticeHold, whatever the polls write
/// meanwhile.
void show_tray_notice(App& app, const std::string& text);

/// How long the tray's status line tells what the client did by itself (a failover) before it
/// shows the connection again: long enough to be read the next time the menu is opened.
inline constexpr std::chrono::seconds kTrayNoticeHold{60};

/// Marks `mode` in the tray's menu; nothing before the tray exists.
void show_tray_proxy_mode(App& app, RoutingMode mode);

/// Shows or hides the tray icon; nothing before the tray exists.
void show_tray_icon(App& app, bool shown);

/// Rewrites the status line and the tooltip ("Nimbrel加速 · " + line) while holding `tray_menu`;
/// does nothing before the tray exists. While a notice is held and the client is connected, the
/// line is the notice; a disconnect ends the notice.
void update_tray_status(App& app, bool connected, const std::string& node_name, double down_kib_s,
                        double up_kib_s);

}  // namespace nimbrel
