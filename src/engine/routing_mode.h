#pragma once

#include <optional>
#include <string_view>

namespace nimbrel {

/// Which destinations the core sends past the node.
enum class RoutingMode {
  /// Mainland-China and private destinations direct, the rest through the node.
  kSmart,
  /// Everything through the node but private addresses.
  kGlobal,
};

/// The mode's name in settings.json and on the bridge: "smart" or "global".
constexpr std::string_view routing_mode_name(RoutingMode mode) {
  return mode == RoutingMode::kGlobal ? "global" : "smart";
}

/// The mode a name stands for; none for any other text.
constexpr std::optional<RoutingMode> routing_mode_from_name(std::string_view name) {
  if (name == "smart") return RoutingMode::kSmart;
  if (name == "global") return RoutingMode::kGlobal;
  return std::nullopt;
}

}  // namespace nimbrel
