/*
 * Builds the tray's menu from the recorded node and the ranking, then hands it to the tray if
 * there is one. The locks on the node, the ranking and the tray are taken one after another, never
 * together.
 */
#include "app/tray_menu.h"

namespace nimbrel {
namespace {

TrayNodeEntry entry(const NodeInfo& node, bool current) {
  // Without a flag the label is the bare name, with no leading space.
  return {node.flag.empty() ? node.name : node.flag + " " + node.name, node, current};
}

}  // namespace

TrayMenuState tray_menu_state(App& app) {
  TrayMenuState menu;
  const std::optional<NodeInfo> current = *app.state.current_node.lock();
  menu.connected = current.has_value();
  // With no connection nothing is left out: no node has an empty address.
  const auto fastest =
      app.state.ranking.lock()->next_fastest(current.value_or(NodeInfo{}), kTrayNodeCount);
  if (current) menu.nodes.push_back(entry(*current, true));
  for (const NodeInfo& node : fastest) menu.nodes.push_back(entry(node, false));
  menu.can_connect = menu.connected || !fastest.empty();
  return menu;
}

void refresh_tray_menu(App& app) {
  const TrayMenuState menu = tray_menu_state(app);
  auto tray = app.state.tray_menu.lock();
  if (*tray) (*tray)->set_menu_state(menu);
}

}  // namespace nimbrel
