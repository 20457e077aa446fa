#pragma once
// Subscription bodies and share links into nodes. Pure text processing: nothing here fails, throws
// or reports an error; whatever cannot be read yields no node. Every comparison is byte-exact and
// case-sensitive. Lines follow split_lines and are trimmed (common/text.h) before they are
// examined.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "subscription/node_info.h"

namespace nimbrel {

/// The nodes of a subscription body (UTF-8 text), in the order they appear; empty when nothing
/// is usable. The trimmed body is read as a YAML proxy list when it contains "proxies:" anywhere
/// (and then only so, even when that gives nothing); otherwise, when it is base64
/// (decode_base64), its decoded text is read as share links (parse_share_links), and any other
/// body is read as share links itself (a plain list, "#..." header lines skipped).
/// Reading stops after `limit` nodes, so that a list far longer than any caller accepts is not
/// read whole.
std::vector<NodeInfo> parse_subscription(std::string_view body, size_t limit = SIZE_MAX);

/// The entries of the section that follows the first line starting with "proxies:", up to a line
/// starting with "proxy-groups:" or "rules:": flow-style ones ("- {key: value, ...}", one per
/// line) as below, block-style ones ("- key: value" and the lines indented below it) read by a
/// YAML library (proxy_entry.h), both with the same keys.
/// A key or value written as one complete YAML quoted scalar is read as YAML does ('' in single
/// quotes, backslash escapes in double quotes), and the "," ":" or "}" it holds are its own. Any
/// other key or value, an ill-formed quoted one included, is trimmed but otherwise verbatim. A
/// later duplicate key wins. A value that is a flow map or list is read as YAML reads it. Entries
/// whose `type` names a node kind (kinds/kinds.h) give a node, every other line is ignored.
std::vector<NodeInfo> parse_proxy_list(std::string_view text, size_t limit = SIZE_MAX);

/// One node per line that starts with a kind's scheme (kinds/kinds.h) and parses; other lines are
/// skipped.
std::vector<NodeInfo> parse_share_links(std::string_view text, size_t limit = SIZE_MAX);

/// A VLESS link given without its "vless://": `uuid@server[:port][/][?query][#name]`. Needs an
/// "@" and a server (an unclosed "[" names none). A bracketed IPv6 server loses its brackets.
/// The query gives the transport, the security and the flow; the port defaults to 443, the name
/// to "节点" when there is no "#". Query values, uuid and name are percent-decoded, the server is
/// not.
std::optional<NodeInfo> parse_vless_link(std::string_view rest);

/// A Shadowsocks link given without its "ss://", in SIP002 form
/// `userinfo@server[:port][/][?plugin=...][#name]` (userinfo: base64 of "method:password" in
/// either alphabet, padding optional, or percent-encoded plain "method:password") or the legacy
/// form `base64(method:password@server:port)[#name]`. A bracketed IPv6 server loses its brackets.
/// The port defaults to 10086, the name to "SS节点" when the fragment is empty or absent. No node
/// without a server or when the credentials cannot be read; a plug-in the core does not run
/// itself makes the node unsupported.
std::optional<NodeInfo> parse_ss_link(std::string_view rest);

/// The port of a node that names none. VLESS nodes always speak TLS, so HTTPS's 443; 10086 is
/// where the service's own Shadowsocks servers listen.
inline constexpr uint16_t kVlessDefaultPort = 443;
inline constexpr uint16_t kShadowsocksDefaultPort = 10086;
/// The port of a node of a kind that speaks TLS, or may, and names none.
inline constexpr uint16_t kTlsDefaultPort = 443;

/// An optional "+" and one or more decimal digits with a value of at most 65535 (leading zeros
/// allowed); any other text gives `fallback`.
uint16_t parse_port(std::string_view text, uint16_t fallback);

/// "🇭🇰" when `server` contains "177.201", else "🇯🇵" when it contains "177.2.", else "🌐".
std::string region_flag(std::string_view server);

/// Replaces each "%" followed by two hexadecimal digits with that byte; everything else, "+"
/// and stray "%" included, is copied. The bytes are then read as lossy UTF-8.
std::string percent_decode(std::string_view text);

/// Strict RFC 4648 base64 after mapping "-" to "+" and "_" to "/": complete groups of four with
/// the standard "=" padding at the very end, zero unused bits, no other characters (blanks and
/// line breaks included). Empty text gives no bytes; nullopt on any error.
std::optional<std::string> decode_base64(std::string_view text);

/// decode_base64 that also takes the text with its "=" padding left off, as share links write
/// their user part.
std::optional<std::string> decode_base64_unpadded(std::string_view text);

}  // namespace nimbrel
