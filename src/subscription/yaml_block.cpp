#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <string>

#include "subscription/proxy_entry.h"

namespace nimbrel {
namespace {

// One proxy entry is a few hundred bytes with two or three levels of nesting; far larger or
// deeper text is not an entry, and the library's recursion must not be handed it.
constexpr size_t kMaxEntryBytes = 64 * 1024;
constexpr long kMaxNestingMarks = 64;

bool plausible_entry(std::string_view text) {
  if (text.size() > kMaxEntryBytes) return false;
  return std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; }) <=
         kMaxNestingMarks;
}

}  // namespace

std::optional<NodeInfo> read_block_entry(std::string_view text) {
  if (!plausible_entry(text)) return std::nullopt;
  // Owned copies of the scalars the entry view points into.
  constexpr std::array<std::string_view, 8> kKeys = {"name", "server",     "port",     "type",
                                                     "uuid", "servername", "password", "cipher"};
  std::array<std::string, kKeys.size()> values;
  try {
    const YAML::Node list = YAML::Load(std::string(text));
    if (!list.IsSequence() || list.size() != 1 || !list[0].IsMap()) return std::nullopt;
    // In file order, so that a later duplicate key wins as it does in a flow entry.
    for (const auto& pair : list[0]) {
      if (!pair.first.IsScalar() || !pair.second.IsScalar()) continue;
      const auto key = std::find(kKeys.begin(), kKeys.end(), pair.first.Scalar());
      if (key != kKeys.end())
        values[static_cast<size_t>(key - kKeys.begin())] = pair.second.Scalar();
    }
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
  return node_from_entry(ProxyEntry{values[0], values[1], values[2], values[3], values[4],
                                    values[5], values[6], values[7]});
}

}  // namespace nimbrel
