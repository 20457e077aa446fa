#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <string>

#include "subscription/proxy_entry.h"

namespace nimbrel {
namespace {

// One proxy entry is a few hundred bytes with two or three levels of nesting; far larger or
// deeper text is not an entry, and the library's recursion must not be handed it.
constexpr size_t kMaxEntryBytes = 64 * 1024;
constexpr long kMaxNestingMarks = 64;
constexpr int kMaxDepth = 4;

bool plausible_entry(std::string_view text) {
  if (text.size() > kMaxEntryBytes) return false;
  return std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; }) <=
         kMaxNestingMarks;
}

// A list's scalars joined with ",", as a flow list is read.
std::string joined(const YAML::Node& list) {
  std::string out;
  for (const auto& element : list) {
    if (!element.IsScalar() || element.Scalar().empty()) continue;
    if (!out.empty()) out += ',';
    out += element.Scalar();
  }
  return out;
}

// The map's pairs in file order, so that a later duplicate key wins as it does in a flow entry;
// nested maps under dotted paths.
void read_map(const YAML::Node& map, const std::string& prefix, int depth, ProxyEntry& entry) {
  for (const auto& pair : map) {
    // A dotted path names a nested key; a key that holds a "." itself is another key.
    if (!pair.first.IsScalar() || pair.first.Scalar().find('.') != std::string::npos) continue;
    const std::string path =
        prefix.empty() ? pair.first.Scalar() : prefix + "." + pair.first.Scalar();
    if (pair.second.IsMap()) {
      if (depth < kMaxDepth) read_map(pair.second, path, depth + 1, entry);
      continue;
    }
    const auto key = find_entry_key(path);
    if (!key) continue;
    if (pair.second.IsScalar()) {
      entry.set_owned(*key, pair.second.Scalar());
    } else if (pair.second.IsSequence()) {
      entry.set_owned(*key, joined(pair.second));
    }
  }
}

}  // namespace

std::optional<NodeInfo> read_block_entry(std::string_view text) {
  if (!plausible_entry(text)) return std::nullopt;
  ProxyEntry entry;
  try {
    const YAML::Node list = YAML::Load(std::string(text));
    if (!list.IsSequence() || list.size() != 1 || !list[0].IsMap()) return std::nullopt;
    read_map(list[0], {}, 0, entry);
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
  return node_from_entry(entry);
}

}  // namespace nimbrel
