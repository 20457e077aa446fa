#include "app/tray_actions.h"

#include <string>

#include "app/client_settings.h"
#include "app/commands.h"

namespace nimbrel {

void choose_proxy_mode_from_tray(App& app, CommandQueue& queue, RoutingMode mode) {
  queue.post([&app, mode] {
    const auto done = commands::set_proxy_mode(app, std::string(routing_mode_name(mode)));
    if (!done) post_notice(app, "设置失败: " + done.error());
  });
}

}  // namespace nimbrel
