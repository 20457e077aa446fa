// Prints the configuration the Windows build writes for a TUN connect, its rule sets in the folder
// given, for the Windows core's own check under wine (tests/wine/tun_config_check.sh).
//   render_config.exe RULE_SET_DIR [DIRECT REMOTE]

#include <cstdio>
#include <string>

#include "engine/config_writer.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  // VLESS over TCP with TLS and the vision flow.
  nimbrel::NodeInfo node;
  node.name = "节点";
  node.server = "node.example";
  node.port = 443;
  nimbrel::VlessNode vless;
  vless.uuid = "bf000d23-0752-40b4-affe-68f7707a9661";
  vless.flow = "xtls-rprx-vision";
  vless.tls = nimbrel::tls_on();
  vless.tls.server_name = "node.example";
  node.kind = vless;
  nimbrel::TunDns dns;
  if (argc == 4) dns = nimbrel::TunDns{argv[2], argv[3]};
  const std::string text = nimbrel::render_core_config(node, std::filesystem::path(argv[1]), true,
                                                       "0123456789abcdef0123456789abcdef", dns);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
