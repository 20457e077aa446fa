// Arbitrary bodies through every parser entry point. Beyond "no crash, no UB": a body that is
// valid UTF-8 must give nodes whose texts are valid UTF-8 and serialise to JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "subscription/parse.h"

namespace {

void check_nodes(const std::vector<nimbrel::NodeInfo>& nodes, bool input_valid_utf8) {
  for (const auto& node : nodes) {
    if (node.proto != "vless" && node.proto != "ss") std::abort();
    if (node.flag != nimbrel::region_flag(node.server)) std::abort();
    if (!input_valid_utf8) continue;
    for (const auto* text : {&node.name, &node.server, &node.uuid, &node.sni, &node.cipher}) {
      if (!nimbrel::is_valid_utf8(*text)) std::abort();
    }
    (void)nimbrel::node_to_json(node).dump();  // throws (and so aborts) on invalid UTF-8
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const bool valid = nimbrel::is_valid_utf8(body);
  check_nodes(nimbrel::parse_subscription(body), valid);
  // The share-link and YAML readers directly, so that links need not be base64-wrapped.
  check_nodes(nimbrel::parse_share_links(body), valid);
  check_nodes(nimbrel::parse_proxy_list(body), valid);
  return 0;
}
