#include "engine/live_world.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "nimbrel/build_config.h"
#include "support/httplib_tls.h"
#include "support/test_nodes.h"

extern char** environ;

namespace nimbrel::live {

namespace fs = std::filesystem;
using nlohmann::json;

struct World::Servers {
  std::unique_ptr<httplib::SSLServer> check;
  std::unique_ptr<httplib::Server> web;
  std::thread check_thread, web_thread;
};

fs::path core_path() { return fs::path(NIMBREL_SOURCE_DIR) / "binaries" / "sing-box"; }

NodeInfo ss_node() {
  return testing::ss_test_node("SS 本地", "127.0.0.1", kSsPort, "aes-128-gcm", kSsPassword);
}

NodeInfo vless_node() {
  return testing::vless_test_node("VLESS 本地", "127.0.0.1", kVlessPort, kVlessUuid,
                                  "node.nimbrel.test");
}

// A file that cannot be opened yields an empty string, which processes_running relies on when a
// process exits during its scan.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  // The temporary stream closes at the end of this statement, so the file is flushed before a core
  // is told to read it.
  std::ofstream(p, std::ios::binary) << text;
}

// Runs a command to its end and returns its standard output.
std::string run_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool port_open(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

namespace {

// A process that ends while its /proc file is read fails the read (ESRCH): it is no longer there
// to be listed, and a zombie's entry stays until it is reaped.
std::string read_proc_file(const fs::path& p) {
  try {
    return read_file(p);
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

}  // namespace

std::vector<pid_t> processes_running(const std::vector<std::string>& args) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_proc_file(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    std::vector<std::string> running;
    std::istringstream raw(read_proc_file(entry.path() / "cmdline"));
    for (std::string arg; std::getline(raw, arg, '\0');) running.push_back(arg);
    if (running == args) out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<pid_t> zombie_children(pid_t parent) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // After the name: state, then the parent's pid.
    const std::string stat = read_proc_file(entry.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && state == "Z" && ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

bool wait_for_port(uint16_t port) {
  // 200 tries with 50 ms pauses give a server about 10 seconds to come up.
  for (int i = 0; i < 200; ++i) {
    if (port_open(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

fs::path World::data_dir() const { return root_ / "config" / build_config::kAppId; }

namespace {

// A Shadowsocks inbound of the node server, with the world's method and password.
json ss_inbound(const std::string& listen, uint16_t port) {
  return {{"type", "shadowsocks"},
          {"listen", listen},
          {"listen_port", port},
          {"method", "aes-128-gcm"},
          {"password", kSsPassword}};
}

// The node server resolves the world's names from the sandbox's /etc/hosts. The core reads that
// file only through a DNS server its configuration names: the one it falls back on without a
// DNS section skips it (sing-box 1.14).
json hosts_reading_dns() { return {{"servers", {{{"type", "local"}, {"tag", "local"}}}}}; }

// Runs the node core of `root` with `config` written beside it; 0 when it could not start.
pid_t start_node_server(const fs::path& root, const std::string& name, const json& config) {
  write_file(root / name, config.dump(2));
  const std::string exe = (root / "nodecore").string();
  const std::string config_path = (root / name).string();
  char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("run"), const_cast<char*>("-c"),
                  const_cast<char*>(config_path.c_str()), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

void end_node_server(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

}  // namespace

bool World::start(const fs::path& root) {
  root_ = root;
  fs::remove_all(root_);
  fs::create_directories(root_ / "config");
  // Everything the client writes lands under root_: data folder, autostart entry, and the
  // GSettings key file instead of a desktop's dconf.
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "keyfile", 1);

  // Certificates: the check host and the VLESS node; the cores trust exactly these.
  const std::string gen = "'" + core_path().string() + "' generate tls-keypair ";
  const std::string check_pair = run_output(gen + "www.gstatic.com");
  const std::string node_pair = run_output(gen + "node.nimbrel.test");
  const auto split = [](const std::string& pair, std::string& key, std::string& cert) {
    const size_t at = pair.find("-----BEGIN CERTIFICATE-----");
    key = pair.substr(0, at);
    cert = pair.substr(at);
  };
  std::string check_key, check_cert, node_key, node_cert;
  split(check_pair, check_key, check_cert);
  split(node_pair, node_key, node_cert);
  write_file(root_ / "check.key", check_key);
  write_file(root_ / "check.pem", check_cert);
  write_file(root_ / "node.key", node_key);
  write_file(root_ / "node.pem", node_cert);
  write_file(root_ / "trust.pem", check_cert + node_cert);
  setenv("SSL_CERT_FILE", (root_ / "trust.pem").c_str(), 1);

  // The connectivity check: any answer to HEAD /generate_204 over TLS.
  servers_ = std::make_unique<Servers>();
  servers_->check = std::make_unique<httplib::SSLServer>((root_ / "check.pem").c_str(),
                                                         (root_ / "check.key").c_str());
  servers_->check->Get("/generate_204",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  servers_->check_thread = std::thread([this] { servers_->check->listen("127.0.0.1", 443); });
  servers_->web = std::make_unique<httplib::Server>();
  servers_->web->Get("/blob", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kBlobBytes, 'x'), "application/octet-stream");
  });
  servers_->web_thread = std::thread([this] { servers_->web->listen("127.0.0.1", kWebPort); });

  // The node server: the same core under a name the client does not kill.
  fs::copy_file(core_path(), root_ / "nodecore");
  fs::permissions(root_ / "nodecore", fs::perms::owner_all);
  const json node_config = {
      {"log", {{"level", "error"}}},
      {"inbounds",
       {ss_inbound("127.0.0.1", kSsPort),
        ss_inbound("::1", kSsIpv6Port),
        {{"type", "vless"},
         {"listen", "127.0.0.1"},
         {"listen_port", kVlessPort},
         {"users", {{{"uuid", kVlessUuid}, {"flow", "xtls-rprx-vision"}}}},
         {"tls",
          {{"enabled", true},
           {"server_name", "node.nimbrel.test"},
           {"certificate_path", (root_ / "node.pem").string()},
           {"key_path", (root_ / "node.key").string()}}}}}},
      {"outbounds", {{{"type", "direct"}}}},
      {"dns", hosts_reading_dns()},
      {"experimental",
       {{"clash_api",
         {{"external_controller", "127.0.0.1:" + std::to_string(kNodeControllerPort)},
          {"secret", kNodeSecret}}}}},
  };
  node_pid_ = start_node_server(root_, "node.json", node_config);

  return wait_for_port(kSsPort) && wait_for_port(kVlessPort) && wait_for_port(443) &&
         wait_for_port(kWebPort) && wait_for_port(kNodeControllerPort);
}

NodeInfo spare_ss_node() {
  NodeInfo node = ss_node();
  node.name = "SS 备用";
  node.port = kSpareSsPort;
  return node;
}

bool SpareNode::start(const fs::path& root) {
  const json config = {
      {"log", {{"level", "error"}}},
      {"inbounds", {ss_inbound("127.0.0.1", kSpareSsPort)}},
      {"outbounds", {{{"type", "direct"}}}},
      {"dns", hosts_reading_dns()},
  };
  pid_ = start_node_server(root, "spare.json", config);
  return pid_ > 0 && wait_for_port(kSpareSsPort);
}

void SpareNode::stop() { end_node_server(pid_); }

// Defined here, where Servers is a complete type, as destroying a unique_ptr to it requires.
World::World() = default;
World::~World() { stop(); }

void World::stop() {
  end_node_server(node_pid_);
  if (!servers_) return;
  if (servers_->check) servers_->check->stop();
  if (servers_->web) servers_->web->stop();
  if (servers_->check_thread.joinable()) servers_->check_thread.join();
  if (servers_->web_thread.joinable()) servers_->web_thread.join();
  servers_.reset();
}

}  // namespace nimbrel::live
