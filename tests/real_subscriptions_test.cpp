// Subscription bodies as real publishers serve them (a folder beside the project, when it is
// there): every body gives nodes, every node the core can speak is one it could be handed, and
// every other one says why not. Prints, per body, how many of each there are.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "subscription/node_info.h"
#include "subscription/parse.h"

namespace nimbrel {
namespace {

const std::filesystem::path kBodies = NIMBREL_REAL_SUBSCRIPTIONS_DIR;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_method_name(const std::string& method) {
  return !method.empty() &&
         method.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.+") ==
             std::string::npos;
}

std::string transport_fault(const Transport& t) {
  if (t.type == TransportType::kTcp && !(t.path.empty() && t.host.empty())) {
    return "path on plain TCP";
  }
  // "?ed=N" at the end is the early-data mark; anything after the digits makes it path text.
  if (t.type == TransportType::kWs) {
    const size_t mark = t.path.find("?ed=");
    if (mark != std::string::npos && mark + 4 < t.path.size() &&
        t.path.find_first_not_of("0123456789", mark + 4) == std::string::npos) {
      return "early data left in the path";
    }
  }
  if (t.max_early_data > 0 && t.early_data_header.empty()) return "early data without header";
  return "";
}

std::string tls_fault(const Tls& tls) {
  if (tls.security == Security::kNone) {
    if (!tls.server_name.empty() || tls.insecure || !tls.public_key.empty()) {
      return "TLS settings without TLS";
    }
  }
  if (tls.security == Security::kReality && tls.public_key.empty()) return "REALITY without key";
  if (tls.security != Security::kReality && !tls.short_id.empty())
    return "short id without REALITY";
  return "";
}

// Why the core could not be handed a node that is not marked unsupported, or empty.
std::string kind_fault(const NodeInfo& node) {
  return std::visit(Overloaded{
                        [](const VlessNode& k) -> std::string {
                          if (k.uuid.empty()) return "empty id";
                          if (!k.flow.empty() && k.flow != "xtls-rprx-vision")
                            return "flow " + k.flow;
                          const std::string t = transport_fault(k.transport);
                          return t.empty() ? tls_fault(k.tls) : t;
                        },
                        [](const ShadowsocksNode& k) -> std::string {
                          if (!is_method_name(k.method)) return "bad method";
                          if (k.password.empty() && k.method != "none") return "empty password";
                          if (!k.plugin.empty() && !is_core_plugin(k.plugin))
                            return "unknown plug-in";
                          return "";
                        },
                        [](const VmessNode& k) -> std::string {
                          if (k.uuid.empty()) return "empty id";
                          if (k.security.empty()) return "empty security";
                          const std::string t = transport_fault(k.transport);
                          return t.empty() ? tls_fault(k.tls) : t;
                        },
                        [](const TrojanNode& k) -> std::string {
                          if (k.password.empty()) return "empty password";
                          if (k.tls.security == Security::kNone) return "trojan without TLS";
                          return transport_fault(k.transport);
                        },
                        [](const Hysteria2Node& k) -> std::string {
                          if (k.tls.security != Security::kTls) return "hysteria2 without TLS";
                          if (!k.obfs.empty() && k.obfs != "salamander") return "obfs " + k.obfs;
                          if (!k.ports.empty() &&
                              k.ports.find_first_not_of("0123456789,-") != std::string::npos) {
                            return "bad ports";
                          }
                          return k.password.empty() ? "empty password" : "";
                        },
                        [](const TuicNode& k) -> std::string {
                          if (k.tls.security != Security::kTls) return "tuic without TLS";
                          return k.uuid.empty() ? "empty id" : "";
                        },
                        [](const AnyTlsNode& k) -> std::string {
                          if (k.tls.security != Security::kTls) return "anytls without TLS";
                          return k.password.empty() ? "empty password" : "";
                        },
                        [](const HttpNode& k) -> std::string { return tls_fault(k.tls); },
                        [](const SocksNode&) -> std::string { return ""; },
                    },
                    node.kind);
}

std::string fault_of(const NodeInfo& node) {
  if (!node.unsupported.empty()) {
    return node.unsupported.starts_with("不支持：") ? "" : "reason without its lead";
  }
  if (node.server.empty()) return "empty server";
  if (node.server.find_first_of(" \t\r\n[]/?#@") != std::string::npos) return "mangled server";
  if (node.port == 0) return "port 0";
  return kind_fault(node);
}

TEST(RealSubscriptions, EveryBodyGivesWellFormedNodes) {
  if (!std::filesystem::is_directory(kBodies)) {
    GTEST_SKIP() << "no real subscription bodies at " << kBodies;
  }
  int bodies = 0;
  size_t all = 0, all_connectable = 0;
  std::map<std::string, size_t> all_reasons;
  for (const auto& entry : std::filesystem::directory_iterator(kBodies)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".md") continue;
    ++bodies;
    const auto nodes = parse_subscription(read_file(entry.path()));
    EXPECT_FALSE(nodes.empty()) << name;
    size_t connectable = 0;
    std::map<std::string, size_t> reasons;
    std::map<std::string_view, size_t> kinds;
    bool shown = false;
    for (const NodeInfo& node : nodes) {
      const std::string fault = fault_of(node);
      // One example per body is enough to look at.
      if (!shown) {
        EXPECT_EQ(fault, "") << name << ": " << node_log_form(node);
      }
      shown = shown || !fault.empty();
      ++kinds[proto_of(node)];
      if (node.unsupported.empty()) {
        ++connectable;
      } else {
        ++reasons[node.unsupported];
      }
    }
    std::cout << name << ": " << nodes.size() << " nodes (";
    for (const auto& [kind, count] : kinds) std::cout << " " << kind << " " << count;
    std::cout << " ), " << connectable << " connectable, " << nodes.size() - connectable
              << " unsupported";
    for (const auto& [reason, count] : reasons) {
      std::cout << "; " << reason << " " << count;
      all_reasons[reason] += count;
    }
    std::cout << "\n";
    all += nodes.size();
    all_connectable += connectable;
  }
  std::cout << "all bodies: " << all << " nodes, " << all_connectable << " connectable, "
            << all - all_connectable << " unsupported";
  for (const auto& [reason, count] : all_reasons) std::cout << "; " << reason << " " << count;
  std::cout << "\n";
  EXPECT_GT(bodies, 0) << "the folder holds no bodies";
}

}  // namespace
}  // namespace nimbrel
