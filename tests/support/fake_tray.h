#pragma once
// A tray that records every status line and tooltip it is given.

#include <string>
#include <vector>

#include "app/tray_handle.h"
#include "app/tray_menu.h"

namespace nimbrel::testing {

struct FakeTray : TrayHandle {
  std::vector<std::string> texts, tooltips;
  void set_status_text(const std::string& t) override { texts.push_back(t); }
  void set_tooltip(const std::string& t) override { tooltips.push_back(t); }
  void set_proxy_mode(RoutingMode mode) override { modes.push_back(mode); }
  std::vector<RoutingMode> modes;
  void set_icon_shown(bool shown) override { icon_shown.push_back(shown); }
  std::vector<bool> icon_shown;
  void set_menu_state(const TrayMenuState& menu) override { menus.push_back(menu); }
  std::vector<TrayMenuState> menus;
};

}  // namespace nimbrel::testing
