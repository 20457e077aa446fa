#pragma once
// How each node kind is written in subscriptions: its share-link schemes and list-entry types,
// and its readers, one file per kind beside this one. parse.cpp finds them through NodeKind, so a
// kind added there without a KindFormat here does not compile.

#include <array>
#include <optional>
#include <string_view>

#include "subscription/node_info.h"
#include "subscription/proxy_entry.h"

namespace nimbrel {

template <typename Kind>
struct KindFormat;

// Each specialisation holds:
//   kSchemes     the link prefixes it reads ("vless://");
//   kEntryTypes  the `type` values of list entries it reads;
//   read_link    the node of a link given as its scheme and the text after it, or nullopt;
//   read_entry   the node of a list entry of one of its types, or nullopt.
#define NIMBREL_KIND_FORMAT(Kind, schemes, types)                                             \
  template <>                                                                                 \
  struct KindFormat<Kind> {                                                                   \
    static constexpr auto kSchemes = std::to_array<std::string_view>(schemes);                \
    static constexpr auto kEntryTypes = std::to_array<std::string_view>(types);               \
    static std::optional<NodeInfo> read_link(std::string_view scheme, std::string_view rest); \
    static std::optional<NodeInfo> read_entry(const ProxyEntry& entry);                       \
  }

#define NIMBREL_LIST(...) \
  { __VA_ARGS__ }

NIMBREL_KIND_FORMAT(VlessNode, NIMBREL_LIST("vless://"), NIMBREL_LIST("vless"));
NIMBREL_KIND_FORMAT(ShadowsocksNode, NIMBREL_LIST("ss://", "ssr://"), NIMBREL_LIST("ss", "ssr"));
NIMBREL_KIND_FORMAT(VmessNode, NIMBREL_LIST("vmess://"), NIMBREL_LIST("vmess"));
NIMBREL_KIND_FORMAT(TrojanNode, NIMBREL_LIST("trojan://"), NIMBREL_LIST("trojan"));
NIMBREL_KIND_FORMAT(Hysteria2Node, NIMBREL_LIST("hysteria2://", "hy2://"),
                    NIMBREL_LIST("hysteria2"));
NIMBREL_KIND_FORMAT(TuicNode, NIMBREL_LIST("tuic://"), NIMBREL_LIST("tuic"));
NIMBREL_KIND_FORMAT(AnyTlsNode, NIMBREL_LIST("anytls://"), NIMBREL_LIST("anytls"));
NIMBREL_KIND_FORMAT(HttpNode, NIMBREL_LIST("http://", "https://"), NIMBREL_LIST("http"));
NIMBREL_KIND_FORMAT(SocksNode, NIMBREL_LIST("socks://", "socks5://"), NIMBREL_LIST("socks5"));

#undef NIMBREL_LIST
#undef NIMBREL_KIND_FORMAT

}  // namespace nimbrel
