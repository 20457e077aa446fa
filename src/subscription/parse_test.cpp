#include "subscription/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base64_encode.h"

namespace nimbrel {
namespace {

const std::string kHk = "\U0001F1ED\U0001F1F0";
const std::string kJp = "\U0001F1EF\U0001F1F5";
const std::string kGlobe = "\U0001F310";

NodeInfo vless(std::string name, std::string server, uint16_t port, std::string uuid,
               std::string sni, std::string flag = kGlobe) {
  return NodeInfo{std::move(name), std::move(flag), std::move(server), port,
                  std::move(uuid), std::move(sni),  "vless",           ""};
}

NodeInfo ss(std::string name, std::string server, uint16_t port, std::string password,
            std::string cipher, std::string flag = kGlobe) {
  return NodeInfo{
      std::move(name),  std::move(flag), std::move(server), port, std::move(password), "", "ss",
      std::move(cipher)};
}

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
            (std::vector<NodeInfo>{vless("HK 01", "177.201.3.4", 8443, "id-1", "a.example", kHk),
                                   ss("JP ss", "177.2.8.8", 8388, "pw", "aes-128-gcm", kJp)}));
}

TEST(ParseSubscription, ProxiesAnywhereChoosesYamlEvenWhenItYieldsNothing) {
  // Block-style entries only: no node, and the base64 reading is not tried.
  EXPECT_TRUE(parse_subscription("proxies:\n  - name: a\n    type: ss\n    server: s\n").empty());
  // "proxies:" inside a line decides the format, but the list needs a line starting with it.
  EXPECT_TRUE(parse_subscription("x-proxies: 1\n- {name: a, type: ss, server: s}").empty());
  // Only the body's ends are trimmed before the test; the key counts wherever it is.
  EXPECT_EQ(parse_subscription(" \xE3\x80\x80# x\nproxies:\n- {type: ss, server: s}\n \n"),
            (std::vector<NodeInfo>{ss("", "s", 10086, "", "")}));
}

TEST(ParseProxyList, SectionBoundaries) {
  struct Case {
    const char* label;
    std::string text;
    size_t nodes;
  };
  const std::string entry = "- {type: ss, server: s}\n";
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
      {"quoted block-style entries give no node",
       "proxies:\n- name: \"a, b\"\n  type: \"ss\"\n- \"type\": ss\n", 0},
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
      {"vless without port", "- {name: n, server: s, type: vless, uuid: u, servername: h}",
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
      {"other protocols are skipped", "- {name: n, type: vmess, uuid: u}", std::nullopt},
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
      {"nested option maps are split at every \",\" as before, quotes in them too",
       R"(- {type: ss, plugin-opts: {mode: "a, password: q"}})", ss("", "", 10086, "q\"", "")},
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
  };
  for (const auto& c : cases) {
    const auto nodes =
        parse_proxy_list(std::string("proxies:\n- {type: ss, password: ") + c.quoted + "}\n");
    ASSERT_EQ(nodes.size(), 1u) << c.quoted;
    EXPECT_EQ(nodes[0].uuid, c.password) << c.quoted;
  }
}

// ---- base64 share-link lists ----

TEST(ParseSubscription, DecodesABase64ListOfShareLinks) {
  const std::string links =
      "vless://id-1@177.201.3.4:443?security=tls&sni=a.example#HK%2001\r\n"
      "\r\n"
      "trojan://x@t.example:443#skipped\r\n"
      "# ss://x@s.example:1 vless://x@s.example:2\r\n"  // links count only at the line start
      "ss://bm8tYXQtc2lnbg==@s.example:1#no%20at%20sign%20in%20user\r\n"
      "  vless://no-at-sign.example:443#skipped\r\n"
      "\tss://" +
      encode_base64("chacha20-ietf-poly1305:p:w") + "@177.2.8.8:8388#JP\n";
  const std::vector<NodeInfo> expected{
      vless("HK 01", "177.201.3.4", 443, "id-1", "a.example", kHk),
      ss("no at sign in user", "s.example", 1, "", ""),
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

TEST(ParseSubscription, BodiesThatAreNotStrictBase64YieldNothing) {
  const std::string links = "vless://u@h:1#a\nss://" + encode_base64("m:p") + "@h:2#b\n";
  ASSERT_EQ(parse_subscription(encode_base64(links)).size(), 2u);
  std::string wrapped = encode_base64(links);
  wrapped.insert(40, "\n");
  std::string padded_source = links;
  while (encode_base64(padded_source).back() != '=') padded_source += 'x';
  std::string unpadded = encode_base64(padded_source);
  while (unpadded.back() == '=') unpadded.pop_back();
  const std::string bodies[] = {
      "",
      " \n\xE2\x80\x83",
      links,                                                                   // a plain list
      wrapped,                                                                 // broken into lines
      unpadded,                                                                // padding left off
      encode_base64("proxies-list:\n  - {type: ss, server: s}\nvmess://x\n"),  // decodes, no links
  };
  for (const auto& body : bodies) EXPECT_TRUE(parse_subscription(body).empty()) << body;
  // A base64-encoded YAML configuration is not read as YAML.
  EXPECT_TRUE(parse_subscription(encode_base64("proxies:\n- {type: ss, server: s}\n")).empty());
}

TEST(ParseSubscription, InvalidUtf8AfterDecodingBecomesReplacementCharacters) {
  const auto nodes = parse_subscription(
      encode_base64("vless://u\xFF@h#n\xE6\xB8\nss://@s\xC0\xAF:1\nvless://u@h\xE6:2\n"));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].uuid, "u\xEF\xBF\xBD");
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
      {"id@h.example:8443?type=ws&sni=s.example&fp=chrome#My%20Node",
       vless("My Node", "h.example", 8443, "id", "s.example")},
      {"id@h:1", vless("节点", "h", 1, "id", "")},
      {"id@h:1#", vless("", "h", 1, "id", "")},
      {"id@h?a=1&sni=last#frag", vless("frag", "h", 443, "id", "last")},
      {"id@h:2053#name", vless("name", "h", 2053, "id", "")},
      {"id@h?xsni=a&sni=%E6%B8%AF&sni=second", vless("节点", "h", 443, "id", "\xE6\xB8\xAF")},
      {"id@h?SNI=a&host=b", vless("节点", "h", 443, "id", "")},
      {"id@h?sni=", vless("节点", "h", 443, "id", "")},
      {"id@h#a?sni=not-query", vless("a?sni=not-query", "h", 443, "id", "")},
      {"id@[2001:db8::1]:443#v6", vless("v6", "[2001", 443, "id", "")},
      {"id@h:+0443", vless("节点", "h", 443, "id", "")},
      {"id@h:99999", vless("节点", "h", 443, "id", "")},
      {"id@h:", vless("节点", "h", 443, "id", "")},
      {"id@h%41:1", vless("节点", "h%41", 1, "id", "")},
      {"a%40b@c@d", vless("节点", "c@d", 443, "a@b", "")},
      {"id@10.177.2.9#%ZZ+%", vless("%ZZ+%", "10.177.2.9", 443, "id", "", kJp)},
      {"@", vless("节点", "", 443, "", "")},
      {"no-at-sign:443#x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_vless_link(c.rest), c.node) << c.rest;
}

TEST(ParseSsLink, Cases) {
  const std::string user = encode_base64("aes-256-gcm:pass");
  std::string url_safe_user = encode_base64("m:\xFB\xFF");  // "bTr7_w==" once mapped
  for (char& c : url_safe_user) c = c == '+' ? '-' : c == '/' ? '_' : c;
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
      {user + "@s:8388/?plugin=obfs#p", ss("p", "s", 10086, "pass", "aes-256-gcm")},
      {user + "@177.20.1.1:1#x?y", ss("x?y", "177.20.1.1", 1, "pass", "aes-256-gcm")},
      {encode_base64("m:p:q") + "@s:1", ss("SS节点", "s", 1, "p:q", "m")},
      {encode_base64(":") + "@s:1", ss("SS节点", "s", 1, "", "")},
      {encode_base64("no-colon") + "@s:1", ss("SS节点", "s", 1, "", "")},
      {"not base64!@s:1", ss("SS节点", "s", 1, "", "")},
      {"YWVzOnA@s:1", ss("SS节点", "s", 1, "", "")},     // "aes:p" without padding
      {"YWVzOnA%3D@s:1", ss("SS节点", "s", 1, "", "")},  // the user part is not percent-decoded
      {url_safe_user + "@s:1", ss("SS节点", "s", 1, "\xEF\xBF\xBD\xEF\xBF\xBD", "m")},
      {"@[::1]:8388", ss("SS节点", "[", 10086, "", "")},
      {"no-at-sign", std::nullopt},
  };
  ASSERT_NE(url_safe_user.find('_'), std::string::npos);
  for (const auto& c : cases) EXPECT_EQ(parse_ss_link(c.rest), c.node) << c.rest;
}

// ---- shared routines ----

TEST(ParsePort, AcceptsOnlyAnOptionalPlusAndDigitsUpTo65535) {
  struct Case {
    const char* text;
    uint16_t port;
  };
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
  EXPECT_EQ(percent_decode("%00a"), std::string("\0a", 2));
}

TEST(DecodeBase64, StrictRfc4648WithUrlSafeDigits) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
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

}  // namespace
}  // namespace nimbrel
