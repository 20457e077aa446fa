#pragma once
// What the kinds' readers share: the anatomy of a share link, the transport and TLS parts as
// links and list entries write them, and the reasons a node cannot be spoken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "subscription/node_info.h"
#include "subscription/proxy_entry.h"

namespace nimbrel {

/// Splits `text` at the first `separator`: the part before it, and the part after it if any.
std::pair<std::string_view, std::optional<std::string_view>> split_once(std::string_view text,
                                                                        char separator);

/// An IPv6 literal written in brackets: the address without them; anything else as written.
std::string_view unbracket(std::string_view server);

/// `host[:port]` or `[v6]:port` up to the first "/" or "?", into the node; the port defaults to
/// `fallback`. False when the link names no server (cut short, or a bracket never closed).
bool read_host_port(std::string_view host_part, uint16_t fallback, NodeInfo& node);

/// A link of the form `user@host[:port][/][?query][#fragment]`, split at its first "@", then the
/// first "#" after it, then the first "?" before that.
struct UserLink {
  std::string_view user;
  std::string_view host_part;
  std::string_view query;
  std::optional<std::string_view> fragment;
};
std::optional<UserLink> split_user_link(std::string_view rest);

/// The `key=value` pairs of a query, values percent-decoded on reading; the first of a repeated
/// key counts.
class LinkQuery {
 public:
  explicit LinkQuery(std::string_view query);
  std::optional<std::string> get(std::string_view key) const;
  /// The first of `keys` that is present.
  std::optional<std::string> first_of(std::initializer_list<std::string_view> keys) const;

 private:
  std::vector<std::pair<std::string_view, std::string_view>> pairs_;
};

/// "1" and YAML's or the links' true ("true", "True", "TRUE").
bool is_true(std::string_view text);

/// The name of a link: its fragment percent-decoded, or `fallback` when there is no "#".
std::string link_name(const std::optional<std::string_view>& fragment,
                      std::string_view fallback = "节点");

/// The node's flag from its server; called once the server is known.
void set_flag(NodeInfo& node);

/// A ws path's "?ed=N" early-data mark, as the core's own fields.
void take_early_data(Transport& transport);

/// The transport of a vless://, trojan:// link's query (`type`, `path`, `host`, `serviceName`,
/// `headerType`); `unsupported` gets the reason for one the core lacks.
void read_link_transport(const LinkQuery& query, Transport& transport, std::string& unsupported);

/// The TLS part of such a link (`security`, `sni`, `alpn`, `fp`, `pbk`, `sid`, `allowInsecure`,
/// `insecure`); `fallback` is the security of a link that names none. A node without TLS keeps
/// no server name.
void read_link_tls(const LinkQuery& query, Security fallback, Tls& tls, std::string& unsupported);

/// The transport of a list entry (`network` with its `*-opts`).
void read_entry_transport(const ProxyEntry& entry, Transport& transport, std::string& unsupported);

/// The TLS part of a list entry (`tls`, `servername`/`sni`, `alpn`, `skip-cert-verify`,
/// `client-fingerprint`, `reality-opts`); kinds that always speak TLS pass `always`.
void read_entry_tls(const ProxyEntry& entry, bool always, Tls& tls, std::string& unsupported);

/// name, server (brackets removed), port (default `fallback`) and flag of an entry.
NodeInfo entry_node(const ProxyEntry& entry, NodeKind kind, uint16_t fallback);

/// A VLESS/VMess/Trojan flow the core speaks ("xtls-rprx-vision") or none; others, the old XTLS
/// flows among them, are unsupported.
void read_flow(std::string_view flow, std::string& out, std::string& unsupported);

/// "不支持：" and what is missing.
std::string unsupported_text(std::string_view what);

/// An HTTP or SOCKS proxy link, `[user:password@]host:port[/][?query][#name]`, the user part
/// percent-encoded or base64 of "user:password". nullopt unless it names a server and a port and
/// nothing after them but the query and the name (a web address is no proxy).
struct ProxyLink {
  std::string username;
  std::string password;
  std::string_view query;
  std::optional<std::string_view> fragment;
};
std::optional<ProxyLink> read_proxy_link(std::string_view rest, uint16_t fallback, NodeInfo& node);

}  // namespace nimbrel
