#pragma once
// The core's outbound for a node, in the core's own configuration terms.

#include <nlohmann/json.hpp>

#include "subscription/node_info.h"

namespace nimbrel {

/// The outbound tagged "proxy" for `node`: its kind's type and fields, its transport and TLS only
/// when the node has them, and nothing the node did not ask for.
nlohmann::json node_outbound(const NodeInfo& node);

}  // namespace nimbrel
