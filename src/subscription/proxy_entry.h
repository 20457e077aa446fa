#pragma once
// One entry of a YAML proxy list, whichever style it was written in, and the node it gives.

#include <optional>
#include <string_view>

#include "subscription/node_info.h"

namespace nimbrel {

/// The values of an entry's keys that decide its node (empty when the key is missing), after
/// YAML's own reading of quoted scalars.
struct ProxyEntry {
  std::string_view name, server, port, type, uuid, servername, password, cipher;
};

/// The node of an entry of `type` "vless" or "ss" (exact bytes); nullopt for any other type.
/// Ports default as share links do; a bracketed IPv6 server loses its brackets.
std::optional<NodeInfo> node_from_entry(const ProxyEntry& entry);

/// The node of one block-style entry: a "- key: value" line and the lines indented below it,
/// read with a YAML library. nullopt when the text is not a YAML mapping (or too large or deep
/// to be one entry), or for the types node_from_entry skips.
std::optional<NodeInfo> read_block_entry(std::string_view text);

}  // namespace nimbrel
