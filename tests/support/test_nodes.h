#pragma once
// Nodes of the two kinds most tests need, built field by field.

#include <cstdint>
#include <string>

#include "subscription/node_info.h"

namespace nimbrel::testing {

inline NodeInfo ss_test_node(std::string name, std::string server, uint16_t port,
                             std::string method, std::string password) {
  NodeInfo node;
  node.name = std::move(name);
  node.server = std::move(server);
  node.port = port;
  node.kind = ShadowsocksNode{std::move(method), std::move(password), "", ""};
  return node;
}

/// VLESS over TCP with TLS and the vision flow, the service's own shape.
inline NodeInfo vless_test_node(std::string name, std::string server, uint16_t port,
                                std::string uuid, std::string sni) {
  NodeInfo node;
  node.name = std::move(name);
  node.server = std::move(server);
  node.port = port;
  VlessNode vless;
  vless.uuid = std::move(uuid);
  vless.flow = "xtls-rprx-vision";
  vless.tls = tls_on();
  vless.tls.server_name = std::move(sni);
  node.kind = std::move(vless);
  return node;
}

}  // namespace nimbrel::testing
