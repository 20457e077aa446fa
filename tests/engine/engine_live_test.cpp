// The connection engine against the real proxy core. A second copy of the core, under another
// name so that the client's kill-by-name leaves it alone, serves a Shadowsocks node and a
// VLESS+TLS+vision node on loopback; a local HTTPS server stands in for the connectivity-check
// host and a plain web server gives the traffic. Runs inside tests/engine/sandbox.sh (a private
// network and process namespace, its own /etc/hosts); skipped elsewhere.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "app/cli_runner.h"
#include "app/commands.h"
#include "app/connection_guard.h"
#include "app/page_bridge.h"
#include "app/platform_services.h"
#include "engine/connection.h"
#include "engine/core_process.h"
#include "engine/live_world.h"
#include "engine/proxy_backup.h"
#include "engine/proxy_settings.h"
#include "engine/stale_proxy.h"
#include "engine/system_proxy.h"
#include "nimbrel/build_config.h"
#include "subscription/parse.h"
#include "subscription/tcp_probe.h"
#include "support/httplib_tls.h"

extern char** environ;

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using namespace live;
using nlohmann::json;

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// GET through one of the core's local listeners ("http://127.0.0.1:10809" or
// "socks5h://127.0.0.1:10808"), so that the node resolves the name.
std::string fetch_via(const std::string& proxy, const std::string& url, long timeout_s = 20) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_s);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK ? body : "curl failed: " + std::string(curl_easy_strerror(rc));
}

// Status of a direct request to a controller, with optional bearer secret.
long controller_status(uint16_t port, const std::string& path, const std::string& secret,
                       std::string* body = nullptr) {
  httplib::Client client("127.0.0.1", port);
  httplib::Headers headers;
  if (!secret.empty()) headers.emplace("Authorization", "Bearer " + secret);
  auto res = client.Get(path, headers);
  if (!res) return -1;
  if (body) *body = res->body;
  return res->status;
}

class EngineLive : public testing::Test {
 public:
  static void SetUpTestSuite() {
    if (!std::getenv("NIMBREL_SANDBOX")) return;
    world_ = new live::World();
    ready_ =
        // Named after the sandbox: inside its process namespace every run is process 1.
        world_->start(fs::path(testing::TempDir()) / std::getenv("NIMBREL_SANDBOX"));
  }
  static void TearDownTestSuite() {
    delete world_;
    world_ = nullptr;
  }

 protected:
  void SetUp() override {
    if (!std::getenv("NIMBREL_SANDBOX")) GTEST_SKIP() << "runs inside tests/engine/sandbox.sh";
    ASSERT_TRUE(ready_) << "node, check or web server did not come up";
    fs::remove(data_dir() / "connect.log");
  }
  void TearDown() override {
    if (app_) (void)commands::disconnect(*app_);
  }

  App& app() {
    if (!app_) app_ = std::make_unique<App>(make_platform_services());
    return *app_;
  }
  static fs::path data_dir() { return world_->data_dir(); }
  // The system proxy as another program reads it: a fresh reader of the GSettings key file, so
  // that a key at its default reads as the default.
  static std::string proxy_setting(const char* group, const char* key) {
    std::string schema = std::string("org.gnome.") + group;
    std::replace(schema.begin(), schema.end(), '/', '.');
    std::string out = run_output("gsettings get " + schema + " " + key + " 2>&1");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  static inline live::World* world_ = nullptr;
  static inline bool ready_ = false;
  std::unique_ptr<App> app_;
};

TEST_F(EngineLive, ShadowsocksNodeCarriesHttpAndSocksTrafficAndStatusCountsIt) {
  auto connected = commands::connect(app(), ss_node());
  ASSERT_TRUE(connected.ok()) << connected.error() << "\n" << read_file(data_dir() / "connect.log");
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  EXPECT_EQ(proxy_setting("system/proxy/http", "host"), "'127.0.0.1'");
  EXPECT_EQ(proxy_setting("system/proxy/http", "port"), "10809");
  EXPECT_EQ(proxy_setting("system/proxy/https", "port"), "10809");

  const uint32_t pid = app().state.core.lock()->child->id();
  const std::string config = (data_dir() / "config.json").string();
  EXPECT_EQ(read_file(data_dir() / "connect.log"),
            "connect called: " + node_log_form(ss_node()) + "\n" + "config written (tun=false): " +
                config + "\n" + "sidecar path: " + live::core_path().string() + "\n" +
                "sing-box spawned pid=" + std::to_string(pid) + "\n" + "system proxy set (http)\n" +
                "tunnel verified\n");
  EXPECT_EQ(fs::status(data_dir() / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data_dir() / "connect.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The core was started with exactly run -c PATH.
  std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_EQ(cmdline,
            live::core_path().string() + '\0' + "run" + '\0' + "-c" + '\0' + config + '\0');

  std::string node_before;
  ASSERT_EQ(controller_status(kNodeControllerPort, "/connections", kNodeSecret, &node_before), 200);
  const std::string url = "http://web.nimbrel.test:" + std::to_string(kWebPort) + "/blob";
  EXPECT_EQ(fetch_via("http://127.0.0.1:10809", url).size(), kBlobBytes);
  EXPECT_EQ(fetch_via("socks5h://127.0.0.1:10808", url).size(), kBlobBytes);

  // The bytes went through the node, not around it.
  std::string node_after;
  ASSERT_EQ(controller_status(kNodeControllerPort, "/connections", kNodeSecret, &node_after), 200);
  EXPECT_GE(json::parse(node_after)["downloadTotal"].get<uint64_t>() -
                json::parse(node_before)["downloadTotal"].get<uint64_t>(),
            2 * kBlobBytes);

  auto status = commands::status(app());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_EQ((*status)["node_name"], "SS 本地");
  EXPECT_GT((*status)["down_speed"].get<double>(), 0.0);
  EXPECT_GT((*status)["up_speed"].get<double>(), 0.0);
  // Two blobs plus HTTP headers and the tunnel check's few bytes.
  const double total = (*status)["total_mb"].get<double>();
  EXPECT_GE(total, 2.0);
  EXPECT_LT(total, 2.05);

  // The controller only answers whoever knows this connect's secret.
  EXPECT_EQ(controller_status(9097, "/connections", ""), 401);
  EXPECT_EQ(controller_status(9097, "/connections", "wrong"), 401);
  EXPECT_EQ(read_file(data_dir() / "connect.log").find(*app().state.controller_secret.lock()),
            std::string::npos);

  ASSERT_TRUE(commands::disconnect(app()).ok());
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'none'");
  EXPECT_EQ(proxy_setting("system/proxy/http", "port"), "8080");  // as it was before
  EXPECT_FALSE(core_process_listed());
  EXPECT_FALSE(port_open(10809));
  EXPECT_TRUE(port_open(kSsPort));  // the node server is not a core of ours
}

// A name the rule sets send direct is resolved by the client's own core, from the hosts file as
// the system would, and its bytes never pass the node.
TEST_F(EngineLive, ANameRoutedDirectIsResolvedFromTheHostsFileAndBypassesTheNode) {
  auto connected = commands::connect(app(), ss_node());
  ASSERT_TRUE(connected.ok()) << connected.error() << "\n" << read_file(data_dir() / "connect.log");
  std::string node_before;
  ASSERT_EQ(controller_status(kNodeControllerPort, "/connections", kNodeSecret, &node_before), 200);
  const std::string url = "http://web.cn.nimbrel.test:" + std::to_string(kWebPort) + "/blob";
  EXPECT_EQ(fetch_via("http://127.0.0.1:10809", url).size(), kBlobBytes);
  EXPECT_EQ(fetch_via("socks5h://127.0.0.1:10808", url).size(), kBlobBytes);
  std::string node_after;
  ASSERT_EQ(controller_status(kNodeControllerPort, "/connections", kNodeSecret, &node_after), 200);
  EXPECT_LT(json::parse(node_after)["downloadTotal"].get<uint64_t>() -
                json::parse(node_before)["downloadTotal"].get<uint64_t>(),
            kBlobBytes);
  ASSERT_TRUE(commands::disconnect(app()).ok());
}

// The node the connection is on once whatever the watch queued (a failover) has run.
std::optional<NodeInfo> node_after_queued_work(App& app, CommandQueue& queue) {
  std::promise<void> drained;
  queue.post([&] { drained.set_value(); });
  drained.get_future().wait();
  return *app.state.current_node.lock();
}

// Nobody at the window: the client itself notices the node it is on has died, and moves the
// connection to the next fastest node of the last probe, where traffic resumes.
TEST_F(EngineLive, ANodeThatDiesUnderTheConnectionIsLeftForTheNextByTheClientItself) {
  SpareNode spare;
  ASSERT_TRUE(spare.start(world_->root()));
  App& a = app();
  {
    auto ranking = a.state.ranking.lock();
    ranking->set_nodes({spare_ss_node(), vless_node(), ss_node()});
    ranking->record(probe_address("127.0.0.1", kSpareSsPort), 5);
    ranking->record(probe_address("127.0.0.1", kVlessPort), 0);  // did not answer: not tried
    ranking->record(probe_address("127.0.0.1", kSsPort), 8);
  }
  const std::string url = "http://web.nimbrel.test:" + std::to_string(kWebPort) + "/blob";
  {
    CommandQueue queue;
    measure_beside(a, queue);
    ConnectionGuard guard(a, queue);
    ASSERT_TRUE(commands::connect(a, spare_ss_node(), true).ok());
    ASSERT_EQ(fetch_via("http://127.0.0.1:10809", url).size(), kBlobBytes);

    spare.stop();
    bool flowing = false;
    for (int i = 0; i < 60 && !flowing; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      flowing = fetch_via("http://127.0.0.1:10809", url).size() == kBlobBytes;
    }
    EXPECT_TRUE(flowing) << "no traffic through the proxy port 30 s after the node died";
    // Traffic flows before the switch has proven the tunnel; the failover ends on the queue.
    const auto current = node_after_queued_work(a, queue);
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->port, kSsPort);
    const auto notices = commands::take_notices(a);
    EXPECT_EQ(notices->dump(), R"(["节点 SS 备用 无响应，已切换到 SS 本地"])");
    EXPECT_NE(read_file(data_dir() / "connect.log").find("节点 SS 备用 无响应，已切换到 SS 本地"),
              std::string::npos);
    EXPECT_EQ(proxy_setting("system/proxy/http", "port"), "10809");
  }
  a.services.run_beside = nullptr;  // the queue it posted to is gone
}

// A node server that accepts every connection on `port` and then holds it, sending nothing: a
// hung server, or a relay in front of a dead one. Its TCP probe answers at once.
class HoldingNode {
 public:
  explicit HoldingNode(uint16_t port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(listener_, 64) == 0;
    thread_ = std::thread([this] {
      while (true) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        const std::lock_guard lock(mutex_);
        held_.push_back(client);
      }
    });
  }
  ~HoldingNode() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (const int fd : held_) ::close(fd);
  }
  bool listening() const { return listening_; }
  size_t held() {
    const std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  int listener_ = -1;
  bool listening_ = false;
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread thread_;
};

// In system-proxy mode, a node whose port still accepts but carries nothing is left all the same:
// it is judged through the tunnel, not by a TCP connect.
TEST_F(EngineLive, ANodeThatAcceptsAndCarriesNothingIsLeftInSystemProxyMode) {
  SpareNode spare;
  ASSERT_TRUE(spare.start(world_->root()));
  App& a = app();
  {
    auto ranking = a.state.ranking.lock();
    ranking->set_nodes({spare_ss_node(), ss_node()});
    ranking->record(probe_address("127.0.0.1", kSpareSsPort), 5);
    ranking->record(probe_address("127.0.0.1", kSsPort), 8);
  }
  const std::string url = "http://web.nimbrel.test:" + std::to_string(kWebPort) + "/blob";
  {
    CommandQueue queue;
    measure_beside(a, queue);
    ConnectionGuard guard(a, queue);
    ASSERT_TRUE(commands::connect(a, spare_ss_node(), true).ok());
    ASSERT_EQ(fetch_via("http://127.0.0.1:10809", url).size(), kBlobBytes);

    spare.stop();
    HoldingNode holding(kSpareSsPort);
    ASSERT_TRUE(holding.listening());
    ASSERT_GT(probe_tcp_latency_ms(probe_address("127.0.0.1", kSpareSsPort)), 0u)
        << "its port accepts";
    bool flowing = false;
    for (int i = 0; i < 30 && !flowing; ++i) {
      flowing = fetch_via("http://127.0.0.1:10809", url, 2).size() == kBlobBytes;
      if (!flowing) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(flowing) << "no traffic through the proxy port long after the node hung";
    EXPECT_GT(holding.held(), 0u) << "the node took the traffic and held it";
    const auto current = node_after_queued_work(a, queue);
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ(current->port, kSsPort);
  }
  a.services.run_beside = nullptr;  // the queue it posted to is gone
}

TEST_F(EngineLive, VlessTlsVisionNodeConnects) {
  auto connected = commands::connect(app(), vless_node());
  ASSERT_TRUE(connected.ok()) << connected.error();
  const std::string url = "http://web.nimbrel.test:" + std::to_string(kWebPort) + "/blob";
  EXPECT_EQ(fetch_via("socks5h://127.0.0.1:10808", url).size(), kBlobBytes);
  auto status = commands::status(app());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_GE((*status)["total_mb"].get<double>(), 1.0);
}

// How many bytes the node server has carried so far.
uint64_t node_download_total() {
  std::string body;
  if (controller_status(kNodeControllerPort, "/connections", kNodeSecret, &body) != 200) return 0;
  return json::parse(body)["downloadTotal"].get<uint64_t>();
}

// The development rule sets name cn.nimbrel.test as domestic: in 智能分流 it goes around the node,
// in 全局 through it, switched while connected.
TEST_F(EngineLive, ADomesticNameGoesDirectInSmartModeAndThroughTheNodeInGlobalMode) {
  ASSERT_TRUE(commands::set_proxy_mode(app(), "smart").ok());
  ASSERT_TRUE(commands::connect(app(), ss_node()).ok()) << read_file(data_dir() / "connect.log");
  const std::string url = "http://web.cn.nimbrel.test:" + std::to_string(kWebPort) + "/blob";
  uint64_t before = node_download_total();
  ASSERT_EQ(fetch_via("http://127.0.0.1:10809", url).size(), kBlobBytes);
  EXPECT_LT(node_download_total() - before, kBlobBytes / 2) << "the domestic name went direct";

  const uint32_t old_pid = app().state.core.lock()->child->id();
  const auto switched = commands::set_proxy_mode(app(), "global");
  ASSERT_TRUE(switched.ok()) << switched.error() << "\n" << read_file(data_dir() / "connect.log");
  EXPECT_NE(app().state.core.lock()->child->id(), old_pid) << "a new core with the new routing";
  EXPECT_EQ(app().state.current_node.lock()->value_or(NodeInfo{}).name, ss_node().name);
  before = node_download_total();
  ASSERT_EQ(fetch_via("http://127.0.0.1:10809", url).size(), kBlobBytes);
  EXPECT_GE(node_download_total() - before, kBlobBytes) << "everything goes through the node";
  // Private addresses still go direct in 全局.
  before = node_download_total();
  ASSERT_EQ(
      fetch_via("http://127.0.0.1:10809", "http://127.0.0.1:" + std::to_string(kWebPort) + "/blob")
          .size(),
      kBlobBytes);
  EXPECT_LT(node_download_total() - before, kBlobBytes / 2);

  ASSERT_TRUE(commands::set_proxy_mode(app(), "smart").ok());
  before = node_download_total();
  ASSERT_EQ(fetch_via("http://127.0.0.1:10809", url).size(), kBlobBytes);
  EXPECT_LT(node_download_total() - before, kBlobBytes / 2) << "back to direct";
}

TEST_F(EngineLive, AnIpv6NodeFromAShareLinkConnects) {
  const auto node = parse_ss_link(
      "YWVzLTEyOC1nY206c3MtdGVzdC1wYXNzd29yZC0x@[::1]:" + std::to_string(kSsIpv6Port) + "#v6");
  ASSERT_TRUE(node);
  ASSERT_EQ(node->server, "::1");
  auto connected = commands::connect(app(), *node);
  ASSERT_TRUE(connected.ok()) << connected.error() << "\n" << read_file(data_dir() / "connect.log");
  const std::string url = "http://web.nimbrel.test:" + std::to_string(kWebPort) + "/blob";
  EXPECT_EQ(fetch_via("http://127.0.0.1:10809", url).size(), kBlobBytes);
  auto status = commands::status(app());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_GT((*status)["latency_ms"].get<uint64_t>(), 0u);  // the probe reached [::1] too
  ASSERT_TRUE(commands::disconnect(app()).ok());
}

TEST_F(EngineLive, UnreachableNodeFailsCleansUpAndLogsWhy) {
  NodeInfo dead = ss_node();
  dead.port = 1;  // nobody listens
  auto connected = commands::connect(app(), dead);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(), "连接失败：隧道不可达，请检查节点或网络");
  const std::string log = read_file(data_dir() / "connect.log");
  EXPECT_NE(log.find("system proxy set (http)\ntunnel verify FAILED, cleaning up\n"),
            std::string::npos)
      << log;
  EXPECT_FALSE(core_process_listed());
  EXPECT_FALSE(app().state.core.lock()->child);
  EXPECT_FALSE(*app().state.current_node.lock());
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'none'");
}

TEST_F(EngineLive, CoreKilledFromOutsideIsNoticedByTheNextStatus) {
  ASSERT_TRUE(commands::connect(app(), ss_node()).ok());
  ASSERT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  const pid_t pid = static_cast<pid_t>(app().state.core.lock()->child->id());
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // A killed multi-threaded process can be waited for only once its last thread is gone; the
  // next poll of the page comes a second later, this waits only as long as needed (and leaves
  // the process to be waited for by the poll).
  for (int i = 0; i < 250; ++i) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto status = commands::status(app());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], false);
  EXPECT_EQ((*status)["node_name"], "SS 本地");
  EXPECT_EQ((*status)["total_mb"], 0.0);
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'none'");
  EXPECT_FALSE(app().state.core.lock()->child);
}

TEST_F(EngineLive, AFrozenCoreCannotHoldTheCommandsForever) {
  ASSERT_TRUE(commands::connect(app(), ss_node()).ok());
  const pid_t pid = static_cast<pid_t>(app().state.core.lock()->child->id());
  // Stopped, the core still has its listening socket: connections are accepted, never answered.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const DelayProbe probe = controller_delay_probe(app().engine());
  auto status = commands::status(app());
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_FALSE(probe.ok);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], true) << "the core still runs; only its answer failed";
  EXPECT_EQ((*status)["up_speed"], 0.0);
  EXPECT_EQ((*status)["down_speed"], 0.0);
}

// Runs `program` (a copy of the headless runner) with `input` on its standard input.
std::string run_cli(const fs::path& root, const fs::path& program, const std::string& input) {
  write_file(root / "cli_input.txt", input);
  return run_output("'" + program.string() + "' < '" + (root / "cli_input.txt").string() + "'");
}

// A copy of the headless runner in `folder` (created), for paths the entry must carry.
fs::path runner_copy_in(const fs::path& folder) {
  fs::create_directories(folder);
  fs::copy_file(NIMBREL_CLI_PATH, folder / "nimbrel-cli", fs::copy_options::overwrite_existing);
  return folder / "nimbrel-cli";
}

// The value of `key` in the autostart entry as a desktop-entry reader sees it.
std::string autostart_entry_value(const fs::path& root, const char* key) {
  GKeyFile* file = g_key_file_new();
  std::string value = "(entry unreadable)";
  if (g_key_file_load_from_file(file, (root / "config" / "autostart" / "Nimbrel.desktop").c_str(),
                                G_KEY_FILE_NONE, nullptr)) {
    gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr);
    value = text ? text : "(no such key)";
    g_free(text);
  }
  g_key_file_free(file);
  return value;
}

TEST_F(EngineLive, HeadlessRunnerConnectsAndSetsAutostart) {
  const fs::path root = world_->root();
  const std::string node = node_to_json(ss_node()).dump();
  const std::string input =
      "{\"cmd\":\"get_autostart\"}\n"
      "{\"cmd\":\"set_autostart\",\"args\":{\"enabled\":true}}\n"
      "{\"cmd\":\"get_autostart\"}\n"
      "{\"cmd\":\"connect\",\"args\":{\"node\":" +
      node +
      "}}\n"
      "{\"cmd\":\"disconnect\"}\n"
      "{\"cmd\":\"status\"}\n"
      "{\"cmd\":\"set_autostart\",\"args\":{\"enabled\":false}}\n"
      "{\"cmd\":\"get_autostart\"}\n";
  EXPECT_EQ(run_cli(root, NIMBREL_CLI_PATH, input),
            "{\"ok\":false}\n{\"ok\":null}\n{\"ok\":true}\n{\"ok\":null}\n{\"ok\":null}\n"
            "{\"ok\":{\"connected\":false,\"latency_ms\":0,\"up_speed\":0.0,\"down_speed\":0.0,"
            "\"total_mb\":0.0,\"node_name\":\"\",\"no_answer\":false,\"switching\":false}}\n"
            "{\"ok\":null}\n{\"ok\":false}\n");
  EXPECT_FALSE(fs::exists(root / "config" / "autostart" / "Nimbrel.desktop"));

  // The entry itself, read back while it exists.
  App local(make_platform_services());
  ASSERT_TRUE(commands::set_autostart(local, true).ok());
  EXPECT_EQ(autostart_entry_value(root, "Exec"), running_executable_path());
  EXPECT_EQ(autostart_entry_value(root, "Name"), "Nimbrel");
  const std::string enable = "{\"cmd\":\"set_autostart\",\"args\":{\"enabled\":true}}\n";
  // A path with characters the desktop entry format reserves is quoted and escaped.
  EXPECT_EQ(run_cli(root, runner_copy_in(root / "my apps $HOME 100%"), enable), "{\"ok\":null}\n");
  EXPECT_EQ(autostart_entry_value(root, "Exec"),
            "\"" + root.string() + "/my apps \\$HOME 100%%/nimbrel-cli\"");
  // A folder name that is not UTF-8 reaches the entry with U+FFFD, so the entry stays a
  // readable desktop entry and reads as set.
  EXPECT_EQ(run_cli(root, runner_copy_in(root / "caf\xe9 apps"),
                    enable + "{\"cmd\":\"get_autostart\"}\n"),
            "{\"ok\":null}\n{\"ok\":true}\n");
  EXPECT_EQ(autostart_entry_value(root, "Exec"),
            "\"" + root.string() + "/caf\xEF\xBF\xBD apps/nimbrel-cli\"");
  // An entry that is not a desktop entry does not count.
  write_file(root / "config" / "autostart" / "Nimbrel.desktop", "garbage\n");
  EXPECT_EQ(*commands::get_autostart(local), false);
  ASSERT_TRUE(commands::set_autostart(local, false).ok());
  ASSERT_TRUE(commands::set_autostart(local, false).ok());  // nothing there: still fine
}

// The GSettings key file as a desktop would leave it: the system proxy at `host`:`port`
// (manual), or none when `host` is empty.
void write_proxy_keyfile(const fs::path& root, const std::string& host, int port) {
  const fs::path file = root / "config" / "glib-2.0" / "settings" / "keyfile";
  fs::create_directories(file.parent_path());
  std::string text =
      "[system/proxy]\nmode='" + std::string(host.empty() ? "none" : "manual") + "'\n";
  for (const char* child : {"http", "https"}) {
    if (!host.empty()) {
      text += "\n[system/proxy/" + std::string(child) + "]\nhost='" + host +
              "'\nport=" + std::to_string(port) + "\n";
    }
  }
  write_file(file, text);
}

std::vector<std::string> system_proxy_core_args(const fs::path& data_dir) {
  return {live::core_path().string(), "run", "-c", (data_dir / "config.json").string()};
}

TEST_F(EngineLive, StartUpAndDisconnectSwitchOffOnlyTheClientsOwnProxy) {
  const fs::path root = world_->root();
  const std::string probe = "{\"cmd\":\"get_tun_mode\"}\n";
  const std::string disconnect = "{\"cmd\":\"disconnect\"}\n";
  const auto log = data_dir() / "connect.log";

  // Left on by a run that was killed: the client's own address and no core of the client.
  write_proxy_keyfile(root, "127.0.0.1", 10809);
  EXPECT_EQ(run_cli(root, NIMBREL_CLI_PATH, probe), "{\"ok\":false}\n");
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'none'");
  EXPECT_EQ(read_file(log), "system proxy left on by an earlier run switched off\n");

  // The user's own proxy elsewhere: neither start-up nor a disconnect touches it.
  fs::remove(log);
  write_proxy_keyfile(root, "10.1.2.3", 3128);
  EXPECT_EQ(run_cli(root, NIMBREL_CLI_PATH, probe + disconnect), "{\"ok\":false}\n{\"ok\":null}\n");
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  EXPECT_EQ(proxy_setting("system/proxy/http", "host"), "'10.1.2.3'");
  EXPECT_FALSE(fs::exists(log));

  // The client's own proxy with its core still running (here the core of this test's client):
  // the proxy works, and start-up leaves it until a disconnect.
  ASSERT_TRUE(commands::connect(app(), ss_node()).ok());
  ASSERT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  EXPECT_EQ(run_cli(root, NIMBREL_CLI_PATH, probe), "{\"ok\":false}\n");
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  EXPECT_EQ(processes_running(system_proxy_core_args(data_dir())).size(), 1u);
  // A disconnect, here from another runner, gives the user's own proxy back.
  EXPECT_EQ(run_cli(root, NIMBREL_CLI_PATH, disconnect), "{\"ok\":null}\n");
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  EXPECT_EQ(proxy_setting("system/proxy/http", "host"), "'10.1.2.3'");
  EXPECT_TRUE(processes_running(system_proxy_core_args(data_dir())).empty());
}

// The headless runner, killed once it has answered its first request: a crash while connected.
void run_cli_until_killed(const fs::path& root, const std::string& request) {
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const fs::path out = root / "killed_cli_output.txt";
  fs::remove(out);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(input[0], 0);
    ::close(input[0]);
    ::close(input[1]);
    if (!::freopen(out.c_str(), "w", stdout)) ::_exit(127);
    ::execl(NIMBREL_CLI_PATH, NIMBREL_CLI_PATH, nullptr);
    ::_exit(127);
  }
  ::close(input[0]);
  ASSERT_EQ(::write(input[1], request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  for (int i = 0; i < 300 && read_file(out).find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(read_file(out), "{\"ok\":null}\n");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ::close(input[1]);
}

TEST_F(EngineLive, AfterACrashTheNextStartStopsTheLeftCoreAndHandsTheProxyBack) {
  const fs::path root = world_->root();
  const auto log = data_dir() / "connect.log";
  write_proxy_keyfile(root, "", 0);
  run_cli_until_killed(
      root, "{\"cmd\":\"connect\",\"args\":{\"node\":" + node_to_json(ss_node()).dump() + "}}\n");
  // What the crash left: the core without its client, and the proxy pointing at it.
  ASSERT_EQ(processes_running(system_proxy_core_args(data_dir())).size(), 1u);
  ASSERT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  fs::remove(log);

  EXPECT_EQ(run_cli(root, NIMBREL_CLI_PATH, "{\"cmd\":\"status\"}\n"),
            "{\"ok\":{\"connected\":false,\"latency_ms\":0,\"up_speed\":0.0,\"down_speed\":0.0,"
            "\"total_mb\":0.0,\"node_name\":\"\",\"no_answer\":false,\"switching\":false}}\n");
  EXPECT_TRUE(processes_running(system_proxy_core_args(data_dir())).empty());
  EXPECT_FALSE(port_open(10809));
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'none'");
  EXPECT_EQ(read_file(log), std::string(kLeftCoreLine) + "\n" + kStaleProxyRestoredLine + "\n");
}

// The user's own proxy as a settings panel leaves it in the key file.
void write_keyfile(const fs::path& root, const std::string& text) {
  const fs::path file = root / "config" / "glib-2.0" / "settings" / "keyfile";
  fs::create_directories(file.parent_path());
  write_file(file, text);
}

TEST_F(EngineLive, TheUsersOwnProxyComesBackAfterDisconnectQuitAndACrash) {
  const fs::path root = world_->root();
  const auto log = data_dir() / "connect.log";
  const auto saved = data_dir() / kProxyBackupName;
  const std::string connect =
      "{\"cmd\":\"connect\",\"args\":{\"node\":" + node_to_json(ss_node()).dump() + "}}\n";
  // Every value the switch may touch, as group, key and how it reads before and after.
  using Values = std::vector<std::array<std::string, 3>>;
  const struct {
    const char* name;
    std::string keyfile;
    Values values;
  } setups[] = {
      {"a company proxy",
       "[system/proxy]\nmode='manual'\nignore-hosts=['localhost', '*.corp.example']\n"
       "[system/proxy/http]\nhost='proxy.corp.example'\nport=3128\n"
       "[system/proxy/https]\nhost='proxy.corp.example'\nport=3129\n",
       {{"system/proxy", "mode", "'manual'"},
        {"system/proxy", "ignore-hosts", "['localhost', '*.corp.example']"},
        {"system/proxy", "autoconfig-url", "''"},
        {"system/proxy/http", "host", "'proxy.corp.example'"},
        {"system/proxy/http", "port", "3128"},
        {"system/proxy/https", "host", "'proxy.corp.example'"},
        {"system/proxy/https", "port", "3129"}}},
      {"an automatic configuration address",
       "[system/proxy]\nmode='auto'\nautoconfig-url='http://wpad.corp.example/proxy.pac'\n",
       {{"system/proxy", "mode", "'auto'"},
        {"system/proxy", "autoconfig-url", "'http://wpad.corp.example/proxy.pac'"},
        {"system/proxy", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1']"},
        {"system/proxy/http", "host", "''"},
        {"system/proxy/http", "port", "8080"},
        {"system/proxy/https", "host", "''"},
        {"system/proxy/https", "port", "0"}}},
  };
  const auto expect_given_back = [&](const Values& values) {
    for (const auto& [group, key, value] : values) {
      EXPECT_EQ(proxy_setting(group.c_str(), key.c_str()), value) << group << " " << key;
    }
    EXPECT_FALSE(fs::exists(saved));
  };
  for (const auto& setup : setups) {
    SCOPED_TRACE(setup.name);
    // A disconnect, and the runner's end of input (as a quit).
    for (const std::string ending : {"{\"cmd\":\"disconnect\"}\n", ""}) {
      write_keyfile(root, setup.keyfile);
      EXPECT_EQ(run_cli(root, NIMBREL_CLI_PATH, connect + ending),
                ending.empty() ? "{\"ok\":null}\n" : "{\"ok\":null}\n{\"ok\":null}\n");
      expect_given_back(setup.values);
    }

    // Killed while connected: the proxy is ours, the user's saved; the next start gives it back.
    write_keyfile(root, setup.keyfile);
    run_cli_until_killed(root, connect);
    ASSERT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
    ASSERT_EQ(proxy_setting("system/proxy/http", "host"), "'127.0.0.1'");
    EXPECT_TRUE(fs::exists(saved));
    fs::remove(log);
    EXPECT_EQ(run_cli(root, NIMBREL_CLI_PATH, "{\"cmd\":\"get_tun_mode\"}\n"), "{\"ok\":false}\n");
    expect_given_back(setup.values);
    EXPECT_EQ(read_file(log), std::string(kLeftCoreLine) + "\n" + kStaleProxyRestoredLine + "\n");
    EXPECT_TRUE(processes_running(system_proxy_core_args(data_dir())).empty());
  }
}

TEST_F(EngineLive, SettingsThatCannotBeSavedAreNeverReplaced) {
  const fs::path root = world_->root();
  write_keyfile(root,
                "[system/proxy]\nmode='auto'\nautoconfig-url='http://wpad.corp.example/p.pac'\n");
  // The all-or-nothing write cannot clear its temporary file's name.
  const fs::path blocker = data_dir() / (std::string(kProxyBackupName) + ".new");
  fs::create_directories(blocker);
  EXPECT_EQ(
      run_cli(root, NIMBREL_CLI_PATH,
              "{\"cmd\":\"connect\",\"args\":{\"node\":" + node_to_json(ss_node()).dump() + "}}\n"),
      std::string("{\"err\":\"") + kProxyBackupFailedText + "unlink " + blocker.string() +
          ": Is a directory (os error 21)\"}\n");
  fs::remove_all(blocker);
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'auto'");
  EXPECT_EQ(proxy_setting("system/proxy", "autoconfig-url"), "'http://wpad.corp.example/p.pac'");
  EXPECT_FALSE(fs::exists(data_dir() / kProxyBackupName));
  EXPECT_TRUE(processes_running(system_proxy_core_args(data_dir())).empty());
}

TEST_F(EngineLive, TheRunnersEndOfInputStopsTheConnectionItMade) {
  const fs::path root = world_->root();
  write_proxy_keyfile(root, "", 0);
  EXPECT_EQ(
      run_cli(root, NIMBREL_CLI_PATH,
              "{\"cmd\":\"connect\",\"args\":{\"node\":" + node_to_json(ss_node()).dump() + "}}\n"),
      "{\"ok\":null}\n");
  EXPECT_TRUE(processes_running(system_proxy_core_args(data_dir())).empty());
  EXPECT_FALSE(port_open(10809));
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'none'");
}

TEST_F(EngineLive, ACoreThatRefusesTheNodeSaysWhyAndItsOutputIsKept) {
  NodeInfo node = ss_node();
  std::get<ShadowsocksNode>(node.kind).method = "nonsense-cipher";
  const std::string reason =
      "create service: initialize outbound[0]: unknown method: nonsense-cipher";
  const Status connected = connect_node(app().engine(), node);
  ASSERT_FALSE(connected.ok());
  EXPECT_TRUE(connected.error().starts_with(kCoreExitedBecauseText)) << connected.error();
  EXPECT_NE(connected.error().find(reason), std::string::npos) << connected.error();
  EXPECT_EQ(connected.error().find("端口"), std::string::npos) << "a guess at the ports";
  EXPECT_NE(read_file(data_dir() / "connect.log").find("sing-box exited: "), std::string::npos);
  const fs::path core_log = data_dir() / kCoreLogName;
  EXPECT_NE(read_file(core_log).find(reason), std::string::npos);
  EXPECT_EQ(fs::status(core_log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EngineLive, AProxyThatCannotBeSetLeavesNoCoreRunning) {
  const fs::path root = world_->root();
  fs::create_directories(root / "no-schemas");
  fs::create_directories(root / "run");
  write_file(root / "cli_input.txt",
             "{\"cmd\":\"connect\",\"args\":{\"node\":" + node_to_json(ss_node()).dump() + "}}\n");
  const struct {
    const char* name;
    std::string environment;
    std::string answer;
  } cases[] = {
      {"no GSettings schema at all",
       "GSETTINGS_SCHEMA_DIR='" + (root / "no-schemas").string() + "' XDG_DATA_DIRS='" +
           (root / "no-schemas").string() + "'",
       "{\"err\":\"系统代理设置不可用：未安装 GSettings 架构 org.gnome.system.proxy\"}\n"},
      // dconf takes the write and cannot store it: without a session bus nothing commits.
      {"dconf without a session bus",
       "env -u DBUS_SESSION_BUS_ADDRESS GSETTINGS_BACKEND=dconf XDG_RUNTIME_DIR='" +
           (root / "run").string() + "'",
       std::string("{\"err\":\"") + kProxyNotTakenText + "\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = run_output(c.environment + " '" + NIMBREL_CLI_PATH + "' < '" +
                                          (root / "cli_input.txt").string() + "'");
    EXPECT_EQ(answer, c.answer);
    // Time for a core left behind to be listening.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(processes_running(system_proxy_core_args(data_dir())).empty());
    EXPECT_FALSE(port_open(10809));
  }
}

TEST_F(EngineLive, PortsHeldByAnotherProgramFailTheConnectAndGiveItNoSecret) {
  // Another program on the controller's and the HTTP listener's ports, answering every delay
  // test as if the tunnel worked.
  std::vector<std::string> authorizations;
  std::mutex seen;
  httplib::Server squatter;
  squatter.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> hold(seen);
    authorizations.push_back(req.get_header_value("Authorization"));
    res.set_content("{\"delay\":5}", "application/json");
  });
  httplib::Server http_squatter;
  // Earlier tests' connections to these ports may still be in TIME_WAIT.
  for (httplib::Server* server : {&squatter, &http_squatter}) {
    server->set_socket_options([](int socket) {
      const int yes = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }
  ASSERT_TRUE(squatter.bind_to_port("127.0.0.1", 9097));
  ASSERT_TRUE(http_squatter.bind_to_port("127.0.0.1", 10809));
  std::thread a([&] { squatter.listen_after_bind(); });
  std::thread b([&] { http_squatter.listen_after_bind(); });

  auto connected = commands::connect(app(), ss_node());
  squatter.stop();
  http_squatter.stop();
  a.join();
  b.join();
  ASSERT_FALSE(connected.ok()) << read_file(data_dir() / "connect.log");
  // The core's own words: which port, and that it is taken.
  EXPECT_TRUE(connected.error().starts_with(kCoreExitedBecauseText)) << connected.error();
  EXPECT_NE(connected.error().find("bind: address already in use"), std::string::npos)
      << connected.error();
  for (const auto& header : authorizations)
    EXPECT_EQ(header, "") << "the secret went to another program";
  EXPECT_NE(read_file(data_dir() / "connect.log").find("sing-box exited: FATAL"),
            std::string::npos);
  EXPECT_EQ(proxy_setting("system/proxy", "mode") == "'manual'", false);
  EXPECT_FALSE(app().state.core.lock()->child);
  EXPECT_FALSE(*app().state.current_node.lock());
}

TEST_F(EngineLive, AnotherSingBoxIsNotTheClientsInTunModeEither) {
  // A system service's core: same name, not started by this client.
  const fs::path other = world_->root() / "service" / "sing-box";
  fs::create_directories(other.parent_path());
  fs::copy_file("/bin/sleep", other, fs::copy_options::overwrite_existing);
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(other.c_str()), const_cast<char*>("60"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  *app().state.tun_mode.lock() = true;
  auto status = commands::status(app());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], false);
  ASSERT_TRUE(commands::disconnect(app()).ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "another program's process was ended";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST_F(EngineLive, ADataFolderThatIsNotUtf8WorksInBothModes) {
  const std::string saved = std::getenv("XDG_CONFIG_HOME");
  const fs::path odd = world_->root() / "conf\xff";
  setenv("XDG_CONFIG_HOME", odd.c_str(), 1);
  const fs::path dir = odd / build_config::kAppId;
  auto connected = commands::connect(app(), ss_node());
  EXPECT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(processes_running(system_proxy_core_args(dir)).size(), 1u)
      << "the path as the OS has it";
  EXPECT_NE(
      read_file(dir / "connect.log")
          .find("config written (tun=false): " + world_->root().string() + "/conf\xEF\xBF\xBD/"),
      std::string::npos);
  ASSERT_TRUE(commands::disconnect(app()).ok());
  if (fs::exists("/dev/net/tun")) {
    *app().state.tun_mode.lock() = true;
    connected = commands::connect(app(), ss_node());
    EXPECT_TRUE(connected.ok()) << connected.error() << "\n" << read_file(dir / "connect.log");
    ASSERT_TRUE(commands::disconnect(app()).ok());
  }
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(EngineLive, TunModeRunsTheElevatedCoreWithItsAdapter) {
  if (!fs::exists("/dev/net/tun")) GTEST_SKIP() << "this machine has no /dev/net/tun";
  *app().state.tun_mode.lock() = true;
  auto connected = commands::connect(app(), ss_node());
  const std::string log = read_file(data_dir() / "connect.log");
  ASSERT_TRUE(connected.ok()) << connected.error() << "\n" << log;
  EXPECT_NE(log.find("sing-box spawned as admin (tun)\ntunnel verified\n"), std::string::npos);
  EXPECT_FALSE(app().state.core.lock()->child);
  EXPECT_EQ(proxy_setting("system/proxy", "mode") == "'manual'", false);
  EXPECT_TRUE(fs::exists("/sys/class/net/Nimbrel"));
  auto status = commands::status(app());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], true);
  EXPECT_GT((*status)["latency_ms"].get<uint64_t>(), 0u);  // from the controller's delay test
  ASSERT_TRUE(commands::disconnect(app()).ok());
  EXPECT_FALSE(core_process_listed());
  auto after = commands::status(app());
  EXPECT_EQ((*after)["connected"], false);
}

}  // namespace
}  // namespace nimbrel
