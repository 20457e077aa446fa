/*
 * Puts one table of resolver texts through both the direct and the remote builder, checking which
 * side accepts each, then tests the address literal check by itself. A refused text must give the
 * whole message, prefix, quoted text and hint together, so a change of wording has to be repeated
 * here. The server objects built from accepted texts are not inspected.
 */
#include "engine/tun_dns.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

// The refused rows sit just past the limits: ports 0 and 65536, a colon with no port, an IPv4 part
// of 256 or with a leading zero.
TEST(TunDns, AddressesAreTakenNamesAndNonsenseRefusedWithTheirText) {
  const struct {
    const char* text;
    bool direct_ok;
    bool remote_ok;
  } cases[] = {
      {"", true, false},  // the system's resolver; the remote one has no such thing
      {"  ", true, false},
      {"223.5.5.5", true, false},  // bare: UDP, which the node does not carry here
      {"udp://223.5.5.5:53", true, false},
      {"tcp://8.8.8.8", true, true},
      {"tls://[2001:4860:4860::8888]:853", true, true},
      {"https://1.1.1.1/dns-query", true, true},
      {"https://[::ffff:1.1.1.1]:8443/q", true, true},
      {"tcp://dns.google", false, false},  // a name would itself need resolving
      {"tcp://8.8.8", false, false},
      {"tcp://256.1.1.1", false, false},
      {"tcp://01.1.1.1", false, false},
      {"tcp://8.8.8.8:0", false, false},
      {"tcp://8.8.8.8:65536", false, false},
      {"tcp://8.8.8.8:", false, false},
      {"tcp://8.8.8.8/path", false, false},  // a path is DNS over HTTPS only
      {"tcp://[1:2:3:4:5:6:7:8:9]", false, false},
      {"tcp://[1::2::3]", false, false},
      {"tcp://[2001:db8::1", false, false},
      {"quic://8.8.8.8", false, false},
      {"8.8.8.8; rm -rf /", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto direct = direct_dns_server(c.text, "d");
    const auto remote = remote_dns_server(c.text, "r", "proxy");
    EXPECT_EQ(direct.ok(), c.direct_ok);
    EXPECT_EQ(remote.ok(), c.remote_ok);
    if (!direct) {
      EXPECT_EQ(direct.error(), std::string(kBadDirectDnsText) + c.text +
                                    "（留空使用系统 DNS，或填 IP 地址，如 223.5.5.5、"
                                    "tcp://223.5.5.5、https://223.5.5.5/dns-query）");
    }
    if (!remote) {
      // The remote refusal quotes the blank row trimmed to nothing. The direct branch needs no
      // such case, as both blank rows succeed there.
      const std::string given = std::string(c.text) == "  " ? "" : c.text;
      EXPECT_EQ(remote.error(),
                std::string(kBadRemoteDnsText) + given +
                    "（须经节点连接：填 tcp://、tls:// 或 https:// 加 IP 地址，如 tcp://8.8.8.8、"
                    "https://1.1.1.1/dns-query）");
    }
  }
}

TEST(TunDns, IpLiteralsAreToldFromNames) {
  for (const char* ip :
       {"1.2.3.4", "::1", "2001:db8::", "fe80::1:2", "::ffff:10.0.0.1", "1:2:3:4:5:6:7:8"}) {
    EXPECT_TRUE(is_ip_literal(ip)) << ip;
  }
  for (const char* name :
       {"node.example", "1.2.3", "", ":", "1:2:3:4:5:6:7:8:9", "12345::", "10.0.0.1::"}) {
    EXPECT_FALSE(is_ip_literal(name)) << name;
  }
}

}  // namespace
}  // namespace nimbrel
