// Subscription bodies as real publishers serve them (a folder beside the project, when it is
// there): every body gives nodes, and every node is one the core could be handed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// Why a node could not be handed to the core, or empty when it could.
std::string fault_of(const NodeInfo& node) {
  if (node.server.empty()) return "empty server";
  if (node.server.find_first_of(" \t\r\n[]/?#@") != std::string::npos) return "mangled server";
  if (node.port == 0) return "port 0";
  if (node.proto == "ss") {
    if (!is_method_name(node.cipher)) return "bad method";
    if (node.uuid_or_password.empty() && node.cipher != "none") return "empty password";
    if (!node.plugin.empty() && !is_core_plugin(node.plugin)) return "unknown plug-in";
  } else if (node.proto == "vless") {
    if (node.uuid_or_password.empty()) return "empty id";
  } else {
    return "unknown protocol";
  }
  return "";
}

TEST(RealSubscriptions, EveryBodyGivesWellFormedNodes) {
  if (!std::filesystem::is_directory(kBodies)) {
    GTEST_SKIP() << "no real subscription bodies at " << kBodies;
  }
  int bodies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kBodies)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".md") continue;
    ++bodies;
    const auto nodes = parse_subscription(read_file(entry.path()));
    EXPECT_FALSE(nodes.empty()) << name;
    size_t ss = 0;
    for (const NodeInfo& node : nodes) {
      ss += node.proto == "ss";
      const std::string fault = fault_of(node);
      EXPECT_EQ(fault, "") << name << ": " << node_log_form(node);
      if (!fault.empty()) break;  // one example per body is enough to look at
    }
    std::cout << name << ": " << nodes.size() << " nodes, " << ss << " ss\n";
  }
  EXPECT_GT(bodies, 0) << "the folder holds no bodies";
}

}  // namespace
}  // namespace nimbrel
