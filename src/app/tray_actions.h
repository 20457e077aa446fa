#pragma once
// What the tray's menu asks of the client beyond showing the window and quitting. Each request
// runs on the command queue like the page's commands, after those already posted.

#include "app/app.h"
#include "app/command_queue.h"
#include "engine/routing_mode.h"

namespace nimbrel {

/// The tray's texts for the proxy modes, also the page's.
inline constexpr char kProxyModeMenuText[] = "代理模式";
inline constexpr char kSmartModeText[] = "智能分流";
inline constexpr char kGlobalModeText[] = "全局";

/// Chooses `mode` as set_proxy_mode does; a failure becomes a notice the page shows.
void choose_proxy_mode_from_tray(App& app, CommandQueue& queue, RoutingMode mode);

/// "断开" while connected; else "连接" through the fastest answering node of the last list, as
/// the page's automatic pick (failover may take the next one). A failure becomes a notice.
void toggle_connection_from_tray(App& app, CommandQueue& queue);

/// Connects through `node`, leaving the current connection first. A failure becomes a notice.
void choose_node_from_tray(App& app, CommandQueue& queue, NodeInfo node);

}  // namespace nimbrel
