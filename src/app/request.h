#pragma once
// One bridge request as both front doors receive it: the window's page and the headless runner.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/command_queue.h"
#include "app/commands.h"
#include "common/result.h"

namespace nimbrel {

struct BridgeRequest {
  std::string cmd;
  nlohmann::json args;  // always an object
};

/// A decoded request line. `id` is the request's "id" member when the text is an object (null
/// otherwise), so even a refused request can be answered by id.
struct RequestDecoding {
  nlohmann::json id;
  bool has_id = false;  // the text named an "id", even a null one
  Result<BridgeRequest> request;
};

/// Decodes `{"id": ID, "cmd": NAME, "args": OBJECT}`; "id" is optional, "args" may be missing or
/// null. A refusal carries the text the answer shows ("malformed request: ...").
RequestDecoding decode_request(std::string_view text);

/// Runs a decoded request through the command table; a name outside it answers with the
/// bridge's not-found text.
CommandResult run_request(App& app, const BridgeRequest& request);

/// Posts `task` for a decoded request: beside `queue`, in its lane (lane_of), when `beside` is
/// true and the request names a command that runs there, on the queue otherwise and for every
/// refused request, which is answered there with its error.
void post_for_request(CommandQueue& queue, const RequestDecoding& decoded, bool beside,
                      std::function<void()> task);

}  // namespace nimbrel
