#pragma once
// What the tray's menu offers beside showing the window and quitting: 连接/断开, the nodes to
// connect to, and whether the icon shows a connection. Computed here, drawn by each shell.

#include <string>
#include <vector>

#include "app/app.h"
#include "subscription/node_info.h"

namespace nimbrel {

inline constexpr char kTrayConnectText[] = "连接";
inline constexpr char kTrayDisconnectText[] = "断开";
inline constexpr char kTrayNodesText[] = "节点";
/// How many of the fastest nodes the tray's node list offers, beside the current one.
inline constexpr size_t kTrayNodeCount = 10;

struct TrayNodeEntry {
  /// The flag and the name, as the page shows them.
  std::string label;
  NodeInfo node;
  /// The node the connection is on.
  bool current = false;

  bool operator==(const TrayNodeEntry&) const = default;
};

struct TrayMenuState {
  bool connected = false;
  /// Whether "连接" has a node to connect to (the list's fastest answering one).
  bool can_connect = false;
  /// The current node first, then the fastest kTrayNodeCount others.
  std::vector<TrayNodeEntry> nodes;

  bool operator==(const TrayMenuState&) const = default;
};

/// The menu as the state now says: connected while a node is recorded, the nodes from the last
/// list's probes.
TrayMenuState tray_menu_state(App& app);

/// Hands tray_menu_state to the tray; nothing before the tray exists. Cheap: call it whenever
/// the connection or the probes may have changed.
void refresh_tray_menu(App& app);

}  // namespace nimbrel
