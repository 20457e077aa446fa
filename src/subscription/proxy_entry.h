#pragma once
// One entry of a YAML proxy list, whichever style it was written in: the values of the keys the
// node kinds read, nested maps flattened to dotted paths ("ws-opts.headers.Host"), lists joined
// with ",".

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "subscription/node_info.h"

namespace nimbrel {

/// Every key an entry is read for: the one list of them.
inline constexpr std::array<std::string_view, 44> kEntryKeys = {
    "name",
    "server",
    "port",
    "type",
    "uuid",
    "password",
    "cipher",
    "alterId",
    "network",
    "tls",
    "servername",
    "sni",
    "alpn",
    "skip-cert-verify",
    "client-fingerprint",
    "fingerprint",
    "flow",
    "encryption",
    "plugin",
    "obfs",
    "obfs-password",
    "ports",
    "congestion-controller",
    "udp-relay-mode",
    "username",
    "protocol",
    "ws-opts.path",
    "ws-opts.headers.Host",
    "ws-opts.max-early-data",
    "ws-opts.early-data-header-name",
    "ws-opts.v2ray-http-upgrade",
    "grpc-opts.grpc-service-name",
    "h2-opts.host",
    "h2-opts.path",
    "http-opts.path",
    "http-opts.headers.Host",
    "reality-opts.public-key",
    "reality-opts.short-id",
    "plugin-opts.mode",
    "plugin-opts.host",
    "plugin-opts.path",
    "plugin-opts.tls",
    "plugin-opts.mux",
    "plugin-opts.password",
};

/// The index of a key of kEntryKeys; a key not in the list does not compile.
consteval size_t entry_key(std::string_view key) {
  for (size_t i = 0; i < kEntryKeys.size(); ++i) {
    if (kEntryKeys[i] == key) return i;
  }
  throw "not an entry key";
}

/// The index of `key` in kEntryKeys, if it is one.
std::optional<size_t> find_entry_key(std::string_view key);

/// The values of one entry (empty for a missing key). Values view the entry's text unless they
/// had to be decoded; a later duplicate key wins.
class ProxyEntry {
 public:
  std::string_view operator[](size_t key) const { return values_[key]; }
  void set(size_t key, std::string_view value) { values_[key] = value; }
  void set_owned(size_t key, std::string value) {
    if (!owned_) owned_ = std::make_unique<std::array<std::string, kEntryKeys.size()>>();
    (*owned_)[key] = std::move(value);
    values_[key] = (*owned_)[key];
  }

 private:
  std::array<std::string_view, kEntryKeys.size()> values_{};
  std::unique_ptr<std::array<std::string, kEntryKeys.size()>> owned_;  // for the first decoded
};

/// The node of an entry whose `type` names a kind (exact bytes); nullopt for any other type.
std::optional<NodeInfo> node_from_entry(const ProxyEntry& entry);

/// The node of one block-style entry: a "- key: value" line and the lines indented below it,
/// read with a YAML library. nullopt when the text is not a YAML mapping (or too large or deep
/// to be one entry), or for the types node_from_entry skips.
std::optional<NodeInfo> read_block_entry(std::string_view text);

}  // namespace nimbrel
