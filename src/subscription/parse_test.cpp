#include "subscription/parse.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/base64_encode.h"

namespace nimbrel {
namespace {

// The flags are pairs of regional indicator code points and the globe is a single one, written as
// escapes so that the expected bytes can be read in any editor. They must equal what region_flag
// returns byte for byte, because node comparisons include the flag.
const std::string kHk = "\U0001F1ED\U0001F1F0";
const std::string kJp = "\U0001F1EF\U0001F1F5";
const std::string kGlobe = "\U0001F310";

NodeInfo common(std::string name, std::string server, uint16_t port, std::string flag,
                NodeKind kind) {
  NodeInfo node;
  node.name = std::move(name);
  node.flag = std::move(flag);
  node.server = std::move(server);
  node.port = port;
  node.kind = std::move(kind);
  return node;
}

// A VLESS node over plain TCP; one with a server name speaks TLS (and nothing else).
NodeInfo vless(std::string name, std::string server, uint16_t port, std::string uuid,
               std::string sni, std::string flag = kGlobe) {
  VlessNode kind;
  kind.uuid = std::move(uuid);
  if (!sni.empty()) {
    kind.tls = tls_on();
    kind.tls.server_name = std::move(sni);
  }
  return common(std::move(name), std::move(server), port, std::move(flag), std::move(kind));
}

NodeInfo ss(std::string name, std::string server, uint16_t port, std::string password,
            std::string cipher, std::string flag = kGlobe) {
  return common(std::move(name), std::move(server), port, std::move(flag),
                ShadowsocksNode{std::move(cipher), std::move(password), "", ""});
}

// `node` changed by `change`, for the few fields a case is about.
template <typename Kind, typename Change>
NodeInfo edited(NodeInfo node, Change change) {
  change(std::get<Kind>(node.kind));
  return node;
}

NodeInfo trojan(std::string name, std::string server, uint16_t port, std::string password,
                std::string sni = "") {
  TrojanNode kind;
  kind.password = std::move(password);
  kind.tls.server_name = std::move(sni);
  return common(std::move(name), std::move(server), port, kGlobe, std::move(kind));
}

NodeInfo with_plugin(NodeInfo node, std::string plugin, std::string options) {
  auto& kind = std::get<ShadowsocksNode>(node.kind);
  kind.plugin = std::move(plugin);
  kind.plugin_opts = std::move(options);
  return node;
}

}  // namespace

// Failures show the node's fields instead of its bytes.
void PrintTo(const NodeInfo& node, std::ostream* out) { *out << node_to_json(node).dump(); }

namespace {

// ---- YAML proxy lists ----

TEST(ParseSubscription, ReadsFlowEntriesOfAClashConfiguration) {
  const std::string body =
      "\r\n  mixed-port: 7890\r\n"
      "rules:\r\n"  // before "proxies:" this does not end anything
      "proxies:\r\n"
      "  - {name: HK 01, server: 177.201.3.4, port: 8443, type: vless, uuid: id-1, "
      "servername: a.example, network: ws, tls: true}\r\n"
      "  # a comment\r\n"
      "  - {name: JP ss, server: 177.2.8.8, port: 8388, type: ss, cipher: aes-128-gcm, "
      "password: pw}\r\n"
      "  - name: block style\r\n"
      "    type: ss\r\n"
      "  - {name: trojan, server: t.example, port: 443, type: trojan, password: x}\r\n"
      "proxy-groups:\r\n"
      "  - {name: after groups, server: g, type: ss, cipher: c, password: p}\r\n";
  EXPECT_EQ(parse_subscription(body),
            (std::vector<NodeInfo>{
                edited<VlessNode>(vless("HK 01", "177.201.3.4", 8443, "id-1", "a.example", kHk),
                                  [](VlessNode& k) { k.transport.type = TransportType::kWs; }),
                ss("JP ss", "177.2.8.8", 8388, "pw", "aes-128-gcm", kJp),
                ss("block style", "", 10086, "", ""), trojan("trojan", "t.example", 443, "x")}));
}

// The choice of format is final. In the first body the ss line after "rules:" has a user part that
// gives a node in another test here, so falling back to share links would return one instead of
// nothing.
TEST(ParseSubscription, ProxiesAnywhereChoosesYamlEvenWhenItYieldsNothing) {
  // No entries at all: no node, and the other readings are not tried.
  EXPECT_TRUE(parse_subscription("proxies:\n  # vless://u@h:1\nrules:\nss://YTpi@h:1\n").empty());
  // "proxies:" inside a line decides the format, but the list needs a line starting with it.
  EXPECT_TRUE(parse_subscription("x-proxies: 1\n- {name: a, type: ss, server: s}").empty());
  // Only the body's ends are trimmed before the test; the key counts wherever it is.
  EXPECT_EQ(parse_subscription(" \xE3\x80\x80# x\nproxies:\n- {type: ss, server: s}\n \n"),
            (std::vector<NodeInfo>{ss("", "s", 10086, "", "")}));
}

// Only the number of nodes is compared, since these rows are about which lines belong to the
// section and not about what is read from them.
TEST(ParseProxyList, SectionBoundaries) {
  struct Case {
    const char* label;
    std::string text;
    size_t nodes;
  };
  // The smallest entry used here that gives a node, with its line break included so that copies
  // can be joined. Each copy that lies inside the section adds exactly one to the count.
  const std::string entry = "- {type: ss, server: s}\n";
  // In the row on entry starts, the first line lacks the blank after the dash, the second lacks
  // the dash, and the third is taken as block style but offers no usable type, so the count is 0.
  // In the last row the name's quote stays open; if it ran on into the next line it would swallow
  // "rules:", and the section would not end there.
  const Case cases[] = {
      {"nothing before proxies: is used", entry + "proxies:\n" + entry, 1},
      {"rules: ends the list", "proxies:\n" + entry + "rules:\n" + entry, 1},
      {"proxy-groups: ends the list", "proxies:\n" + entry + "proxy-groups:\n" + entry, 1},
      {"indented rules: ends it too", "proxies:\n" + entry + "   rules: []\n" + entry, 1},
      {"a second proxies: line is skipped", "proxies:\n" + entry + "proxies: x\n" + entry, 2},
      {"keys are case-sensitive", "Proxies:\n" + entry, 0},
      {"entries need the \"- {\" start",
       "proxies:\n-{type: ss, server: s}\n{type: ss}\n- name: n, type: ss, server: s\n", 0},
      {"non-ASCII indentation is trimmed", "proxies:\n\xE3\x80\x80\xC2\xA0" + entry, 1},
      {"CRLF and a final line without break", "proxies:\r\n" + entry + "- {type: ss}", 2},
      {"quoted block-style entries", "proxies:\n- name: \"a, b\"\n  type: \"ss\"\n- \"type\": ss\n",
       2},
      {"rules: ends block-style entries too", "proxies:\n- type: ss\nrules:\n- type: ss\n", 1},
      {"a quoted value never runs past its line",
       "proxies:\n" + entry + "- {type: ss, name: \"a\nrules:\n" + entry, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proxy_list(c.text).size(), c.nodes) << c.label;
}

TEST(ParseProxyList, ReadsOneEntryLine) {
  struct Case {
    const char* label;
    const char* line;
    std::optional<NodeInfo> node;
  };
  const Case cases[] = {
      {"ss with port", "- {name: n, server: s, port: 8388, type: ss, cipher: c, password: p}",
       ss("n", "s", 8388, "p", "c")},
      {"ss without port", "- {name: n, server: s, type: ss, cipher: c, password: p}",
       ss("n", "s", 10086, "p", "c")},
      {"vless without port",
       "- {name: n, server: s, type: vless, uuid: u, servername: h, tls: true}",
       vless("n", "s", 443, "u", "h")},
      {"vless ignores password and cipher",
       "- {type: vless, password: p, cipher: c, sni: x, uuid: u}", vless("", "", 443, "u", "")},
      {"later duplicate keys win", "- {name: a, type: vless, name: b, type: ss, port: 1, port: 2}",
       ss("b", "", 2, "", "")},
      {"\"- {\" removed repeatedly, every closing brace", "- {- {- {name: n, type: ss}}}",
       ss("n", "", 10086, "", "")},
      {"only the leading \"- {\" run is removed", "- { - {name: n, type: ss}",
       ss("", "", 10086, "", "")},
      {"a value keeps further colons", "- {type: ss, password: a:b: c, server: ::1}",
       ss("", "::1", 10086, "a:b: c", "")},
      {"keys and values trimmed, pieces without colon ignored",
       "- { name :\t x y ,bare, ,type:ss ,port:+443}", ss("x y", "", 443, "", "")},
      {"values are not decoded", "- {name: a%20b\\n, type: ss}", ss("a%20b\\n", "", 10086, "", "")},
      {"invalid port gives the default", "- {type: vless, port: 70000}",
       vless("", "", 443, "", "")},
      {"type is case-sensitive", "- {name: n, type: VLESS, uuid: u}", std::nullopt},
      {"other protocols are skipped", "- {name: n, type: wireguard, uuid: u}", std::nullopt},
      {"no type", "- {name: n, server: s, uuid: u}", std::nullopt},
      {"flag from the server", "- {server: x.177.201.9, type: ss}",
       ss("", "x.177.201.9", 10086, "", "", kHk)},
  };
  for (const auto& c : cases) {
    const auto nodes = parse_proxy_list(std::string("proxies:\n") + c.line + "\n");
    if (c.node) {
      ASSERT_EQ(nodes.size(), 1u) << c.label;
      EXPECT_EQ(nodes[0], *c.node) << c.label;
    } else {
      EXPECT_TRUE(nodes.empty()) << c.label;
    }
  }
}

TEST(ParseProxyList, QuotedScalarsAreReadAsYamlReadsThem) {
  struct Case {
    const char* label;
    const char* line;
    std::optional<NodeInfo> node;
  };
  const Case cases[] = {
      {"a panel's vless entry",
       "- {name: \"\U0001F1ED\U0001F1F0 HK 01\", type: vless, server: hk.example.com, port: 443, "
       "uuid: 1111, tls: true, servername: example.com}",
       vless("\U0001F1ED\U0001F1F0 HK 01", "hk.example.com", 443, "1111", "example.com")},
      {"a panel's ss entry, the password holding \",\" and \"}\"",
       "- {name: '\U0001F1EF\U0001F1F5 日本 02 | 1.5x', type: ss, server: jp.example.com, port: "
       "10086, cipher: chacha20-ietf-poly1305, password: \"p@ss,word}\"}",
       ss("\U0001F1EF\U0001F1F5 日本 02 | 1.5x", "jp.example.com", 10086, "p@ss,word}",
          "chacha20-ietf-poly1305")},
      {"quoted type, port and keys",
       R"(- {"type": "ss", 'port': '8388', "server":s, 'cipher' : "c"})",
       ss("", "s", 8388, "", "c")},
      {"'' in single quotes, blanks inside quotes kept",
       "- {type: ss, name: 'it''s ''x''', password: '  a b  ', cipher: ''''}",
       ss("it's 'x'", "", 10086, "  a b  ", "'")},
      {"empty quoted values", R"(- {type: vless, name: "", uuid: '', server: s})",
       vless("", "s", 443, "", "")},
      {"a quoted key holds \",\" and \":\"", R"(- {type: ss, "x,type: vmess": y, 'a:b,c': d})",
       ss("", "", 10086, "", "")},
      {"escaped key", R"(- {type: ss, "pass\x77ord": p, 'na''me': n})", ss("", "", 10086, "p", "")},
      {"blanks around quotes, Unicode ones too, are not part of the value",
       "- {type: ss,\t name \t:\xE3\x80\x80 'n' \xC2\xA0, password: \"p\" }",
       ss("n", "", 10086, "p", "")},
      {"a quote inside a plain value stays",
       R"(- {type: ss, name: a"b, password: it's, cipher: x'})",
       ss("a\"b", "", 10086, "it's", "x'")},
      {"closing braces inside quotes stay, those after go", R"(- {type: ss, password: "}}"}}})",
       ss("", "", 10086, "}}", "")},
      {"last value without closing brace", R"(- {type: ss, password: "p")",
       ss("", "", 10086, "p", "")},
      {"nested option maps are read as YAML reads them, quotes in them too",
       R"(- {type: ss, plugin-opts: {mode: "a, password: q"}})", ss("", "", 10086, "", "")},
      {"a quoted value may hold what looks like a key", "- {type: ss, name: 'a, type: vmess'}",
       ss("a, type: vmess", "", 10086, "", "")},
      // Ill-formed quoted scalars are read verbatim, split at every "," as plain text is.
      {"never closed", R"(- {name: "abc, type: ss, password: 'p})",
       ss("\"abc", "", 10086, "'p", "")},
      {"unknown escape", R"(- {type: ss, password: "a\qb", name: "x\, y"})",
       ss("\"x\\", "", 10086, "\"a\\qb\"", "")},
      {"text after the closing quote", R"(- {type: ss, name: "a, b" c, password: 'x' y})",
       ss("\"a", "", 10086, "'x' y", "")},
      {"a quoted key without colon", R"(- {"name", type: ss, "password" p: q})",
       ss("", "", 10086, "", "")},
      {"stray braces after the last quote", R"(- {type: ss, password: "p"} })",
       ss("", "", 10086, "\"p\"}", "")},
      {"a quoted type that is no type", R"(- {type: "SS"})", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto nodes = parse_proxy_list(std::string("proxies:\n") + c.line + "\n");
    if (c.node) {
      ASSERT_EQ(nodes.size(), 1u) << c.label;
      EXPECT_EQ(nodes[0], *c.node) << c.label;
    } else {
      EXPECT_TRUE(nodes.empty()) << c.label;
    }
  }
}

TEST(ParseProxyList, BlockStyleEntriesMapLikeFlowEntries) {
  struct Case {
    const char* label;
    const char* text;  // after "proxies:\n"
    std::vector<NodeInfo> nodes;
  };
  const Case cases[] = {
      {"an ss entry with nested options",
       "  - name: \"\U0001F1EF\U0001F1F5 JP 01\"\n"
       "    type: ss\n"
       "    server: 177.2.8.8\n"
       "    port: 8388\n"
       "    cipher: aes-128-gcm\n"
       "    password: \"p@ss, word: x\"\n"
       "    plugin-opts:\n"
       "      mode: websocket\n"
       "      headers: {Host: a}\n"
       "    udp: true\n",
       {ss("\U0001F1EF\U0001F1F5 JP 01", "177.2.8.8", 8388, "p@ss, word: x", "aes-128-gcm", kJp)}},
      {"a vless entry at the list's own indentation, defaults, comments",
       "- name: v\n"
       "  # a comment inside\n"
       "\n"
       "  type: vless\n"
       "  server: '[2001:db8::9]'\n"
       "  uuid: 0b1c\n"
       "  servername: s.example\n"
       "  tls: true\n"
       "  alpn:\n"
       "    - h2\n",
       {edited<VlessNode>(vless("v", "2001:db8::9", 443, "0b1c", "s.example"),
                          [](VlessNode& k) { k.tls.alpn = "h2"; })}},
      {"keys in any order, escapes as YAML reads them, later duplicates win",
       "  - type: vless\n    name: \"a\\u00e9\\\"b\"\n    port: 1\n    port: '+8443'\n",
       {vless("a\u00e9\"b", "", 8443, "", "")}},
      {"flow and block entries in file order",
       "  - {name: f1, type: ss, server: a}\n"
       "  - name: b1\n    type: ss\n    server: b\n"
       "  - {name: f2, type: ss, server: c}\n",
       {ss("f1", "a", 10086, "", ""), ss("b1", "b", 10086, "", ""), ss("f2", "c", 10086, "", "")}},
      {"other types, and entries YAML cannot read, give no node",
       "  - name: t\n    type: wireguard\n"
       "  - name: [unclosed\n    type: ss\n"
       "  - just text\n"
       "  - type: ss\n    type: [ss]\n"  // a later non-scalar duplicate leaves the first
       "  - - nested: list\n",
       {ss("", "", 10086, "", "")}},
      {"a map where text belongs counts as missing; a list is read as its elements",
       "  - name: {a: b}\n    type: ss\n    port: [1]\n",
       {ss("", "", 1, "", "")}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_proxy_list(std::string("proxies:\n") + c.text + "rules:\n  - x\n"), c.nodes)
        << c.label;
  }
  // Far more nesting than any entry has is not handed to the YAML library.
  std::string deep = "proxies:\n  - type: ss\n    x: ";
  for (int i = 0; i < 100000; ++i) deep += '[';
  EXPECT_TRUE(parse_proxy_list(deep + "\n").empty());
  // The node limit stops block entries too.
  EXPECT_EQ(parse_proxy_list("proxies:\n- type: ss\n- type: ss\n- type: ss\n", 2).size(), 2u);
}

TEST(ParseProxyList, DoubleQuoteEscapes) {
  struct Case {
    const char* quoted;  // the password value as written
    std::string password;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {"\"\\t\\\t\\n\\r\\0\\a\\b\\v\\f\\e\\ \"", std::string("\t\t\n\r\0\a\b\v\f\x1B ", 11)},
      {R"("\N\_\L\P")", "\u0085\u00A0\u2028\u2029"},
      {R"("\x41\xe9\u6E2f\U0001F310\U0010FFFF")", "A\u00E9\u6E2F\U0001F310\U0010FFFF"},
      // Anything YAML does not know leaves the value as written.
      {R"("p@ss\,word")", "\"p@ss\\"},
      {R"("\x4")", "\"\\x4\""},
      {R"("\u00G1")", "\"\\u00G1\""},
      {R"("\uD800")", "\"\\uD800\""},
      {R"("\U00110000")", "\"\\U00110000\""},
      {R"("a\")", "\"a\\\""},
      {R"('a\n\')", "a\\n\\"},  // single quotes know no backslash escapes
      // Runs of escaped backslashes and quotes: each pair is one character, the quote after an
      // even run closes the value.
      {R"("\\\\")", "\\\\"},
      {R"("\\\"\\")", "\\\"\\"},
      {R"("\"\"\"")", "\"\"\""},
      {R"("a\\" x")", "\"a\\\\\" x\""},  // text after the closing quote: verbatim
  };
  for (const auto& c : cases) {
    const auto nodes =
        parse_proxy_list(std::string("proxies:\n- {type: ss, password: ") + c.quoted + "}\n");
    ASSERT_EQ(nodes.size(), 1u) << c.quoted;
    EXPECT_EQ(credential_of(nodes[0]), c.password) << c.quoted;
  }
}

// ---- base64 share-link lists ----

TEST(ParseSubscription, DecodesABase64ListOfShareLinks) {
  const std::string links =
      "vless://id-1@177.201.3.4:443?security=tls&sni=a.example#HK%2001\r\n"
      "\r\n"
      "trojan://x@t.example:443#read\r\n"
      "# ss://x@s.example:1 vless://x@s.example:2\r\n"  // links count only at the line start
      "ss://bm8tY29sb24=@s.example:1#no%20colon%20in%20user\r\n"
      "  vless://no-at-sign.example:443#skipped\r\n"
      "\tss://" +
      encode_base64("chacha20-ietf-poly1305:p:w") + "@177.2.8.8:8388#JP\n";
  const std::vector<NodeInfo> expected{
      vless("HK 01", "177.201.3.4", 443, "id-1", "a.example", kHk),
      trojan("read", "t.example", 443, "x"),
      ss("JP", "177.2.8.8", 8388, "p:w", "chacha20-ietf-poly1305", kJp)};
  EXPECT_EQ(parse_subscription(encode_base64(links)), expected);
  EXPECT_EQ(parse_subscription("\n  " + encode_base64(links) + "\r\n"), expected);

  // URL-safe alphabet: the same bytes written with "-" and "_".
  const std::string odd = "vless://u@h#\xEF\xBF\xBE\xEF\xBF\xBF";
  std::string url_safe = encode_base64(odd);
  ASSERT_NE(url_safe.find_first_of("+/"), std::string::npos);
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  EXPECT_EQ(parse_subscription(url_safe),
            (std::vector<NodeInfo>{vless("\xEF\xBF\xBE\xEF\xBF\xBF", "h", 443, "u", "")}));
}

TEST(ParseSubscription, BodiesNeitherBase64NorLinksYieldNothing) {
  // These links come to 32 bytes, hence 44 base64 characters with one "=" at the end. The damaged
  // bodies below are made from them.
  const std::string links = "vless://u@h:1#a\nss://" + encode_base64("m:p") + "@h:2#b\n";
  // The control: intact, the list gives two nodes, so an empty result below comes from the damage
  // and not from the links.
  ASSERT_EQ(parse_subscription(encode_base64(links)).size(), 2u);
  std::string wrapped = encode_base64(links);
  // Position 40 lies between two groups of four, so even a break that splits no group makes the
  // body unreadable as base64.
  wrapped.insert(40, "\n");
  // The loop below lengthens the text until its encoding needs padding; with 32 bytes it already
  // does, so nothing is added. It keeps the case meaningful if the links change, since otherwise
  // there would be no padding to leave off.
  std::string padded_source = links;
  while (encode_base64(padded_source).back() != '=') padded_source += 'x';
  std::string unpadded = encode_base64(padded_source);
  while (unpadded.back() == '=') unpadded.pop_back();
  // A body that is not base64 is still read as plain share links. The wrapped and unpadded ones
  // give nothing there because none of their lines starts with a link prefix. The second body ends
  // in an em space, which trimming removes too.
  const std::string bodies[] = {
      "",
      " \n\xE2\x80\x83",
      wrapped,                                                                 // broken into lines
      unpadded,                                                                // padding left off
      encode_base64("proxies-list:\n  - {type: ss, server: s}\nvmess://x\n"),  // decodes, no links
  };
  for (const auto& body : bodies) EXPECT_TRUE(parse_subscription(body).empty()) << body;
  // A base64-encoded YAML configuration is not read as YAML.
  EXPECT_TRUE(parse_subscription(encode_base64("proxies:\n- {type: ss, server: s}\n")).empty());
}

TEST(ParseSubscription, ReadsPlainListsOfShareLinks) {
  const std::string user = encode_base64("aes-128-gcm:pw");
  const std::string body =
      "#profile-title: base64:5YWN6LS5\r\n"
      "#profile-update-interval: 1\r\n"
      "// updated daily\r\n"
      "vless://id@[2001:db8::7]:443?security=tls&sni=a.example#v6\r\n"
      "\r\n"
      "wireguard://x@t.example:443#skipped\r\n"
      "ss://" +
      user +
      "@s.example:8388/?plugin=obfs-local%3Bobfs%3Dhttp#obfs\r\n"
      "ss://" +
      user + "@s.example:8389#plain\n";
  EXPECT_EQ(parse_subscription(body),
            (std::vector<NodeInfo>{vless("v6", "2001:db8::7", 443, "id", "a.example"),
                                   with_plugin(ss("obfs", "s.example", 8388, "pw", "aes-128-gcm"),
                                               "obfs-local", "obfs=http"),
                                   ss("plain", "s.example", 8389, "pw", "aes-128-gcm")}));
  // The same list in base64 reads the same.
  EXPECT_EQ(parse_subscription(encode_base64(body)), parse_subscription(body));
  // The limit holds for plain lists too.
  EXPECT_EQ(parse_subscription(body, 2).size(), 2u);
}

TEST(ParseSubscription, InvalidUtf8AfterDecodingBecomesReplacementCharacters) {
  const auto nodes = parse_subscription(
      encode_base64("vless://u\xFF@h#n\xE6\xB8\nss://YTpi@s\xC0\xAF:1\nvless://u@h\xE6:2\n"));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(credential_of(nodes[0]), "u\xEF\xBF\xBD");
  EXPECT_EQ(nodes[0].name, "n\xEF\xBF\xBD");
  // The server is never percent-decoded, so only the reading of the decoded body repairs it.
  EXPECT_EQ(nodes[1].server, "s\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(nodes[2].server, "h\xEF\xBF\xBD");
  EXPECT_EQ(nodes[2].port, 2);
}

TEST(ParseVlessLink, Cases) {
  struct Case {
    const char* rest;
    std::optional<NodeInfo> node;
  };
  const Case cases[] = {
      {"id@h.example:8443?type=ws&security=tls&sni=s.example&fp=chrome#My%20Node",
       edited<VlessNode>(vless("My Node", "h.example", 8443, "id", "s.example"),
                         [](VlessNode& k) {
                           k.transport.type = TransportType::kWs;
                           k.tls.fingerprint = "chrome";
                         })},
      {"id@h.example:8443?type=ws&sni=s.example#no%20TLS",
       edited<VlessNode>(vless("no TLS", "h.example", 8443, "id", ""),
                         [](VlessNode& k) { k.transport.type = TransportType::kWs; })},
      {"id@h:1", vless("节点", "h", 1, "id", "")},
      {"id@h:1#", vless("", "h", 1, "id", "")},
      {"id@h?security=tls&sni=last#frag", vless("frag", "h", 443, "id", "last")},
      {"id@h:2053#name", vless("name", "h", 2053, "id", "")},
      {"id@h?security=tls&xsni=a&sni=%E6%B8%AF&sni=second",
       vless("节点", "h", 443, "id", "\xE6\xB8\xAF")},
      {"id@h?SNI=a&host=b", vless("节点", "h", 443, "id", "")},
      {"id@h?sni=", vless("节点", "h", 443, "id", "")},
      {"id@h#a?sni=not-query", vless("a?sni=not-query", "h", 443, "id", "")},
      {"id@[2001:db8::1]:8443#v6", vless("v6", "2001:db8::1", 8443, "id", "")},
      {"id@[::1]?security=tls&sni=s", vless("节点", "::1", 443, "id", "s")},
      {"id@[2605?sni=s#cut", std::nullopt},  // a bracket never closed: the address was cut
      {"id@:443", std::nullopt},
      {"id@h:8443/?type=grpc&serviceName=g&security=tls&sni=s#a",
       edited<VlessNode>(vless("a", "h", 8443, "id", "s"),
                         [](VlessNode& k) {
                           k.transport.type = TransportType::kGrpc;
                           k.transport.service_name = "g";
                         })},
      {"id@h:+0443", vless("节点", "h", 443, "id", "")},
      {"id@h:99999", vless("节点", "h", 443, "id", "")},
      {"id@h:", vless("节点", "h", 443, "id", "")},
      {"id@h%41:1", vless("节点", "h%41", 1, "id", "")},
      {"a%40b@c@d", vless("节点", "c@d", 443, "a@b", "")},
      {"id@10.177.2.9#%ZZ+%", vless("%ZZ+%", "10.177.2.9", 443, "id", "", kJp)},
      {"@", std::nullopt},
      {"no-at-sign:443#x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_vless_link(c.rest), c.node) << c.rest;
}

TEST(ParseSsLink, Cases) {
  const std::string user = encode_base64("aes-256-gcm:pass");
  const std::string odd = encode_base64("aes-128-gcm:\xFB\xFFp?>");  // "+" and "/" in base64
  std::string url_safe = odd;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  std::string unpadded = encode_base64("chacha20-ietf-poly1305:pw");
  while (unpadded.back() == '=') unpadded.pop_back();
  struct Case {
    std::string rest;
    std::optional<NodeInfo> node;
  };
  const Case cases[] = {
      {user + "@s.example:8388#Tokyo%2001",
       ss("Tokyo 01", "s.example", 8388, "pass", "aes-256-gcm")},
      {user + "@s:1", ss("SS节点", "s", 1, "pass", "aes-256-gcm")},
      {user + "@s:1#", ss("SS节点", "s", 1, "pass", "aes-256-gcm")},
      {user + "@s", ss("SS节点", "s", 10086, "pass", "aes-256-gcm")},
      {user + "@177.20.1.1:1#x?y", ss("x?y", "177.20.1.1", 1, "pass", "aes-256-gcm")},
      {encode_base64("m:p:q") + "@s:1", ss("SS节点", "s", 1, "p:q", "m")},
      {encode_base64("none:") + "@s:1", ss("SS节点", "s", 1, "", "none")},
      // SIP002: padding left off, either alphabet, or "=" percent-encoded.
      {unpadded + "@s:2#u", ss("u", "s", 2, "pw", "chacha20-ietf-poly1305")},
      {url_safe + "@s:3", std::nullopt},  // the password bytes are not UTF-8
      {"YWVzLTEyOC1nY206cD8-Pw@s:4", ss("SS节点", "s", 4, "p?>?", "aes-128-gcm")},
      {"YWVzLTEyOC1nY206cD8-Pw==@s:4", ss("SS节点", "s", 4, "p?>?", "aes-128-gcm")},
      {"YWVzOnA%3D@s:5", ss("SS节点", "s", 5, "p", "aes")},
      // 2022 methods write "method:password" percent-encoded instead.
      {"2022-blake3-aes-128-gcm:a2V5%2Bw%3D%3D@s:6",
       ss("SS节点", "s", 6, "a2V5+w==", "2022-blake3-aes-128-gcm")},
      {"2022-blake3-aes-256-gcm%3Ak1%3Ak2@s:7",
       ss("SS节点", "s", 7, "k1:k2", "2022-blake3-aes-256-gcm")},
      // The port stays right whatever follows it.
      {user + "@s:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example#p",
       with_plugin(ss("p", "s", 8388, "pass", "aes-256-gcm"), "obfs-local",
                   "obfs=http;obfs-host=cdn.example")},
      {user + "@s:8388?plugin=simple-obfs;obfs=tls#p",
       with_plugin(ss("p", "s", 8388, "pass", "aes-256-gcm"), "obfs-local", "obfs=tls")},
      {user + "@s:443/?plugin=v2ray-plugin%3Btls%3Bhost%3Dv.example",
       with_plugin(ss("SS节点", "s", 443, "pass", "aes-256-gcm"), "v2ray-plugin",
                   "tls;host=v.example")},
      {user + "@s:443/?plugin=v2ray-plugin",
       with_plugin(ss("SS节点", "s", 443, "pass", "aes-256-gcm"), "v2ray-plugin", "")},
      {user + "@s:8388/?group=x&plugin=#g", ss("g", "s", 8388, "pass", "aes-256-gcm")},
      {user + "@s:8388/", ss("SS节点", "s", 8388, "pass", "aes-256-gcm")},
      // A plug-in the core cannot run: listed, with the reason.
      {user + "@s:8388/?plugin=kcptun%3Bkey%3Dx",
       [&] {
         NodeInfo node =
             with_plugin(ss("SS节点", "s", 8388, "pass", "aes-256-gcm"), "kcptun", "key=x");
         node.unsupported = "不支持：插件 kcptun";
         return node;
       }()},
      // IPv6 in brackets.
      {user + "@[2001:db8::2]:8388#v6", ss("v6", "2001:db8::2", 8388, "pass", "aes-256-gcm")},
      {user + "@[::1]", ss("SS节点", "::1", 10086, "pass", "aes-256-gcm")},
      // Legacy: the whole "method:password@host:port" in base64, padded or not.
      {encode_base64("aes-128-gcm:p@ss@h.example:8389") + "#old",
       ss("old", "h.example", 8389, "p@ss", "aes-128-gcm")},
      {"YWVzLTEyOC1nY206cEBbOjoxXTo4Mzg5", ss("SS节点", "::1", 8389, "p", "aes-128-gcm")},
      {encode_base64("rc4-md5:p@h:1") + "/?plugin=obfs-local%3Bobfs%3Dhttp",
       with_plugin(ss("SS节点", "h", 1, "p", "rc4-md5"), "obfs-local", "obfs=http")},
      // Credentials that cannot be read give no node rather than one that cannot connect.
      {encode_base64(":") + "@s:1", std::nullopt},
      {encode_base64("no-colon") + "@s:1", std::nullopt},
      {"not base64!@s:1", std::nullopt},
      {"@[::1]:8388", std::nullopt},
      {"0012d4b0-1ab7-466b-85e8-8eaf05c6db9c@h:1?type=ws", std::nullopt},  // a VLESS id
      {encode_base64("aes-128-gcm:p-without-host"), std::nullopt},
      {user + "@", std::nullopt},  // cut short after the "@"
      {"no-at-sign", std::nullopt},
  };
  ASSERT_NE(odd.find_first_of("+/"), std::string::npos);
  for (const auto& c : cases) EXPECT_EQ(parse_ss_link(c.rest), c.node) << c.rest;
}

// ---- shared routines ----

TEST(ParsePort, AcceptsOnlyAnOptionalPlusAndDigitsUpTo65535) {
  struct Case {
    const char* text;
    uint16_t port;
  };
  // The fallback 7 is the value of no accepted row, so a refusal cannot be mistaken for a parsed
  // port. The 21-digit "80" shows that length alone is no reason to refuse, while the 20 nines
  // exceed 64 bits and would wrap in a sum that is not checked as it grows. 65535 and 65536 mark
  // the limit.
  const Case cases[] = {
      {"443", 443},
      {"+443", 443},
      {"0443", 443},
      {"0", 0},
      {"65535", 65535},
      {"000000000000000000080", 80},
      {"", 7},
      {"+", 7},
      {"-1", 7},
      {"65536", 7},
      {"99999999999999999999", 7},
      {"443/", 7},
      {" 443", 7},
      {"443 ", 7},
      {"++1", 7},
      {"4a", 7},
      {"\xEF\xBC\x91", 7},  // fullwidth 1
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text, 7), c.port) << c.text;
}

TEST(RegionFlag, FirstMatchingRowAnywhereInTheServer) {
  struct Case {
    const char* server;
    // Refers to the constants at the top, which exist for the whole run, so the rows hold no
    // copies.
    const std::string& flag;
  };
  const Case cases[] = {
      {"177.201.3.4", kHk},   {"a177.201", kHk},      {"177.2.8.8", kJp}, {"10.177.2.9", kJp},
      {"177.201.2.", kHk},    {"177.20.1.1", kGlobe}, {"177.2", kGlobe},  {"", kGlobe},
      {"177.2.177.201", kHk},  // both rows match; the first wins
  };
  for (const auto& c : cases) EXPECT_EQ(region_flag(c.server), c.flag) << c.server;
}

TEST(PercentDecode, DecodesValidEscapesOnlyThenReadsLossyUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Decoding is one pass from left to right: "%2541" becomes "%41" and is not decoded again. In
  // "%%41" the first "%" is followed by "%4", which is not two hex digits, so it is copied and the
  // escape after it still works. A cut character does not damage a complete one behind it.
  const Case cases[] = {
      {"%E6%B8%AF", "\xE6\xB8\xAF"},
      {"%e6%b8%aF!", "\xE6\xB8\xAF!"},
      {"%6f%6F%4a", "ooJ"},
      {"a+b", "a+b"},
      {"%zz", "%zz"},
      {"%", "%"},
      {"%4", "%4"},
      {"x%4", "x%4"},
      {"%41%", "A%"},
      {"%%41", "%A"},
      {"%2541", "%41"},  // decoded once
      {"%FF", "\xEF\xBF\xBD"},
      {"%E6%B8", "\xEF\xBF\xBD"},
      {"%E6%B8%E6%B8%AF", "\xEF\xBF\xBD\xE6\xB8\xAF"},
      {"a\xFF", "a\xEF\xBF\xBD"},  // no escape at all: still read as lossy UTF-8
      {"a\xFF%41",
       "a\xEF\xBF\xBD"
       "A"},  // raw invalid bytes too
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  // Kept out of the table because its C strings would end at the NUL; here the length 2 makes both
  // bytes count.
  EXPECT_EQ(percent_decode("%00a"), std::string("\0a", 2));
}

TEST(DecodeBase64, StrictRfc4648WithUrlSafeDigits) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // Empty text gives an empty string, which is not the same as nullopt. In "Zg==" the second digit
  // is 32, binary 100000, whose last four bits are unused and zero; "h" is 33 and sets one of
  // them, so "Zh==" is refused. Rows such as "Zm9." and "Zm9vYmF\n" have a length divisible by
  // four, so only a check of each character can refuse them.
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"-_-_", "\xFB\xFF\xBF"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"+_-/", "\xFB\xFF\xBF"},
      {"AAAA", std::string(3, '\0')},
      {"Zg", std::nullopt},  // no padding
      {"Zg=", std::nullopt},
      {"Zm9", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"Zh==", std::nullopt},  // unused bits set
      {"Zm9=", std::nullopt},
      {"Zg==Zg==", std::nullopt},  // padding only at the very end
      {"Zg=a", std::nullopt},
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"=Zg=", std::nullopt},
      {"Zm9v\n", std::nullopt},
      {"Zm9v\nYmFy", std::nullopt},
      {" Zm9v", std::nullopt},
      {"Zm 9", std::nullopt},
      {"Zm9v.mFy", std::nullopt},
      {"Zm9.", std::nullopt},
      {"Zm9vYmF\n", std::nullopt},
      {"Zm9\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.in), c.out) << c.in;
}

TEST(DecodeBase64, UnpaddedAlsoTakesTextWithoutPadding) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // Partial padding is accepted, so "Zg=" reads like "Zg" and "Zg==", but "Zg===" has more than a
  // group can hold. A single digit left over, as in "Z" or "Zm9vY", carries six bits, less than a
  // byte, and is refused. The check for unused bits still applies without padding.
  const Case cases[] = {
      {"Zg", "f"},
      {"Zg=", "f"},
      {"Zg==", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"", ""},
      {"Z", std::nullopt},
      {"Zm9vY", std::nullopt},
      {"Zh", std::nullopt},  // unused bits set
      {"Zg===", std::nullopt},
      {"Z m", std::nullopt},
      {"-_8", "\xFB\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64_unpadded(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace nimbrel

namespace nimbrel {
namespace {

TEST(ParseProxyList, ManyEscapesAreEachReadOnce) {
  // Escaped backslashes and quotes by the hundred thousand, then the closing quote.
  std::string quoted = "\"";
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    quoted += i % 3 ? "\\\\" : "\\\"";
    expected += i % 3 ? '\\' : '"';
  }
  quoted += "\"";
  const auto nodes =
      parse_proxy_list("proxies:\n- {type: ss, password: " + quoted + ", name: n}\n");
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(credential_of(nodes[0]), expected);
  EXPECT_EQ(nodes[0].name, "n");
  // One escape YAML does not know anywhere in the run leaves the whole value as written.
  const std::string bad =
      quoted.substr(0, quoted.size() / 2) + "\\q" + quoted.substr(quoted.size() / 2);
  const auto verbatim = parse_proxy_list("proxies:\n- {type: ss, password: " + bad + "}\n");
  ASSERT_EQ(verbatim.size(), 1u);
  EXPECT_EQ(credential_of(verbatim[0]).size(), bad.size());
}

}  // namespace
}  // namespace nimbrel
