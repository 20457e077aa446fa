#pragma once

#include <string>

#include "engine/routing_mode.h"

namespace nimbrel {

struct TrayMenuState;

/// The tray's menu and icon as the status monitor sees them. Implementations ignore failures.
class TrayHandle {
 public:
  virtual ~TrayHandle() = default;
  /// Sets the text of the "tray-status" item.
  virtual void set_status_text(const std::string& text) = 0;
  /// Sets the tooltip of the "main-tray" icon.
  virtual void set_tooltip(const std::string& text) = 0;
  /// Marks `mode` as the chosen one among the menu's proxy modes.
  virtual void set_proxy_mode(RoutingMode mode) = 0;
  /// Shows or hides the icon. While it is hidden, closing the main window minimises it instead
  /// of hiding it, so that the running client stays within reach.
  virtual void set_icon_shown(bool shown) = 0;
  /// 连接/断开, the node list and the icon's connected look; implementations skip a state equal
  /// to the last one.
  virtual void set_menu_state(const TrayMenuState& menu) = 0;
};

}  // namespace nimbrel
