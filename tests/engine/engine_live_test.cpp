// The connection engine against the real proxy core. A second copy of the core, under another
// name so that the client's kill-by-name leaves it alone, serves a Shadowsocks node and a
// VLESS+TLS+vision node on loopback; a local HTTPS server stands in for the connectivity-check
// host and a plain web server gives the traffic. Runs inside tests/engine/sandbox.sh (a private
// network and process namespace, its own /etc/hosts); skipped elsewhere.

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wpedantic"
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <httplib.h>
#pragma GCC diagnostic pop

#include "engine/core_process.h"
#include "nimbrel/build_config.h"
#include "shell/cli_runner.h"
#include "shell/commands.h"
#include "shell/platform_services.h"

extern char** environ;

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint16_t kSsPort = 20001;
constexpr uint16_t kVlessPort = 20002;
constexpr uint16_t kNodeControllerPort = 9098;
constexpr uint16_t kWebPort = 8080;
constexpr char kSsPassword[] = "ss-test-password-1";
constexpr char kVlessUuid[] = "bf000d23-0752-40b4-affe-68f7707a9661";
constexpr char kNodeSecret[] = "node-controller-secret";
constexpr size_t kBlobBytes = 1 << 20;
const fs::path kCore = fs::path(NIMBREL_SOURCE_DIR) / "binaries" / "sing-box";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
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

bool wait_for_port(uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    if (port_open(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// GET through one of the core's local listeners ("http://127.0.0.1:10809" or
// "socks5h://127.0.0.1:10808"), so that the node resolves the name.
std::string fetch_via(const std::string& proxy, const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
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
    root_ = fs::path(testing::TempDir()) / ("nimbrel-live-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "config");
    // Everything the client writes lands under root_: data folder, autostart entry, and the
    // GSettings key file instead of a desktop's dconf.
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);

    // Certificates: the check host and the VLESS node; the cores trust exactly these.
    const std::string gen = "'" + kCore.string() + "' generate tls-keypair ";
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
    check_server_ = new httplib::SSLServer((root_ / "check.pem").c_str(),
                                           (root_ / "check.key").c_str());
    check_server_->Get("/generate_204", [](const httplib::Request&, httplib::Response& res) {
      res.status = 204;
    });
    check_thread_ = std::thread([] { check_server_->listen("127.0.0.1", 443); });
    web_server_ = new httplib::Server();
    web_server_->Get("/blob", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kBlobBytes, 'x'), "application/octet-stream");
    });
    web_thread_ = std::thread([] { web_server_->listen("127.0.0.1", kWebPort); });

    // The node server: the same core under a name the client does not kill.
    fs::copy_file(kCore, root_ / "nodecore");
    fs::permissions(root_ / "nodecore", fs::perms::owner_all);
    const json node_config = {
        {"log", {{"level", "error"}}},
        {"inbounds",
         {{{"type", "shadowsocks"},
           {"listen", "127.0.0.1"},
           {"listen_port", kSsPort},
           {"method", "aes-128-gcm"},
           {"password", kSsPassword}},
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
        {"experimental",
         {{"clash_api",
           {{"external_controller", "127.0.0.1:" + std::to_string(kNodeControllerPort)},
            {"secret", kNodeSecret}}}}},
    };
    write_file(root_ / "node.json", node_config.dump(2));
    const std::string node_exe = (root_ / "nodecore").string();
    const std::string node_json = (root_ / "node.json").string();
    char* argv[] = {const_cast<char*>(node_exe.c_str()), const_cast<char*>("run"),
                    const_cast<char*>("-c"), const_cast<char*>(node_json.c_str()), nullptr};
    posix_spawn(&node_pid_, argv[0], nullptr, nullptr, argv, environ);

    ready_ = wait_for_port(kSsPort) && wait_for_port(kVlessPort) && wait_for_port(443) &&
             wait_for_port(kWebPort) && wait_for_port(kNodeControllerPort);
  }

  static void TearDownTestSuite() {
    if (node_pid_ > 0) {
      kill(node_pid_, SIGKILL);
      waitpid(node_pid_, nullptr, 0);
    }
    if (check_server_) check_server_->stop();
    if (web_server_) web_server_->stop();
    if (check_thread_.joinable()) check_thread_.join();
    if (web_thread_.joinable()) web_thread_.join();
    delete check_server_;
    delete web_server_;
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
  static fs::path data_dir() { return root_ / "config" / build_config::kAppId; }
  static NodeInfo ss_node() {
    return {"SS 本地", "", "127.0.0.1", kSsPort, kSsPassword, "", "ss", "aes-128-gcm"};
  }
  static NodeInfo vless_node() {
    return {"VLESS 本地", "", "127.0.0.1", kVlessPort, kVlessUuid, "node.nimbrel.test", "vless",
            "none"};
  }

  // The system proxy as another program would read it: the GSettings key file on disk.
  static std::string proxy_setting(const char* group, const char* key) {
    GKeyFile* file = g_key_file_new();
    std::string out = "(unset)";
    const auto path = root_ / "config" / "glib-2.0" / "settings" / "keyfile";
    if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
      if (gchar* v = g_key_file_get_value(file, group, key, nullptr)) {
        out = v;
        g_free(v);
      }
    }
    g_key_file_free(file);
    return out;
  }

  static inline fs::path root_;
  static inline pid_t node_pid_ = 0;
  static inline bool ready_ = false;
  static inline httplib::SSLServer* check_server_ = nullptr;
  static inline httplib::Server* web_server_ = nullptr;
  static inline std::thread check_thread_, web_thread_;
  std::unique_ptr<App> app_;
};

TEST_F(EngineLive, ShadowsocksNodeCarriesHttpAndSocksTrafficAndStatusCountsIt) {
  auto connected = commands::connect(app(), ss_node());
  ASSERT_TRUE(connected.ok()) << connected.error() << "\n" << read_file(data_dir() / "connect.log");
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  EXPECT_EQ(proxy_setting("system/proxy/http", "host"), "'127.0.0.1'");
  EXPECT_EQ(proxy_setting("system/proxy/http", "port"), "10809");
  EXPECT_EQ(proxy_setting("system/proxy/https", "port"), "10809");

  const uint32_t pid = (*app().state.core_child.lock())->id();
  const std::string config = (data_dir() / "config.json").string();
  EXPECT_EQ(read_file(data_dir() / "connect.log"),
            "connect called: " + node_log_form(ss_node()) + "\n" +
                "config written (tun=false): " + config + "\n" + "sidecar path: " +
                kCore.string() + "\n" + "sing-box spawned pid=" + std::to_string(pid) + "\n" +
                "system proxy set (http)\n" + "tunnel verified\n");
  EXPECT_EQ(fs::status(data_dir() / "config.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The core was started with exactly run -c PATH.
  std::string cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_EQ(cmdline, kCore.string() + '\0' + "run" + '\0' + "-c" + '\0' + config + '\0');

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
  EXPECT_EQ(proxy_setting("system/proxy/http", "port"), "10809");  // left in place
  EXPECT_FALSE(core_process_listed());
  EXPECT_FALSE(port_open(10809));
  EXPECT_TRUE(port_open(kSsPort));  // the node server is not a core of ours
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
  EXPECT_FALSE(*app().state.core_child.lock());
  EXPECT_FALSE(*app().state.current_node.lock());
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'none'");
}

TEST_F(EngineLive, CoreKilledFromOutsideIsNoticedByTheNextStatus) {
  ASSERT_TRUE(commands::connect(app(), ss_node()).ok());
  ASSERT_EQ(proxy_setting("system/proxy", "mode"), "'manual'");
  const pid_t pid = static_cast<pid_t>((*app().state.core_child.lock())->id());
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  // A killed multi-threaded process can be waited for once its last thread is gone; the next
  // poll of the page comes a second later, this waits only as long as needed.
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (int i = 0; i < 250; ++i) {
    std::error_code ec;
    const auto threads = std::distance(fs::directory_iterator(tasks, ec), fs::directory_iterator());
    if (ec || threads <= 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto status = commands::status(app());
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status)["connected"], false);
  EXPECT_EQ((*status)["node_name"], "SS 本地");
  EXPECT_EQ((*status)["total_mb"], 0.0);
  EXPECT_EQ(proxy_setting("system/proxy", "mode"), "'none'");
  EXPECT_FALSE(*app().state.core_child.lock());
}

TEST_F(EngineLive, HeadlessRunnerConnectsAndSetsAutostart) {
  const std::string node = node_to_json(ss_node()).dump();
  const std::string input =
      "{\"cmd\":\"get_autostart\"}\n"
      "{\"cmd\":\"set_autostart\",\"args\":{\"enabled\":true}}\n"
      "{\"cmd\":\"get_autostart\"}\n"
      "{\"cmd\":\"connect\",\"args\":{\"node\":" + node + "}}\n"
      "{\"cmd\":\"disconnect\"}\n"
      "{\"cmd\":\"status\"}\n"
      "{\"cmd\":\"set_autostart\",\"args\":{\"enabled\":false}}\n"
      "{\"cmd\":\"get_autostart\"}\n";
  write_file(root_ / "cli_input.txt", input);
  const std::string out =
      run_output("'" + std::string(NIMBREL_CLI_PATH) + "' < '" + (root_ / "cli_input.txt").string() + "'");
  EXPECT_EQ(out,
            "{\"ok\":false}\n{\"ok\":null}\n{\"ok\":true}\n{\"ok\":null}\n{\"ok\":null}\n"
            "{\"ok\":{\"connected\":false,\"latency_ms\":0,\"up_speed\":0.0,\"down_speed\":0.0,"
            "\"total_mb\":0.0,\"node_name\":\"\"}}\n"
            "{\"ok\":null}\n{\"ok\":false}\n");
  EXPECT_FALSE(fs::exists(root_ / "config" / "autostart" / "Nimbrel.desktop"));

  // The entry itself, read back while it exists.
  App local(make_platform_services());
  ASSERT_TRUE(commands::set_autostart(local, true).ok());
  GKeyFile* file = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(
      file, (root_ / "config" / "autostart" / "Nimbrel.desktop").c_str(), G_KEY_FILE_NONE,
      nullptr));
  gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
  gchar* name = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
  EXPECT_STREQ(exec, running_executable_path().c_str());
  EXPECT_STREQ(name, "Nimbrel");
  g_free(exec);
  g_free(name);
  g_key_file_free(file);
  // An entry that is not a desktop entry does not count.
  write_file(root_ / "config" / "autostart" / "Nimbrel.desktop", "garbage\n");
  EXPECT_EQ(*commands::get_autostart(local), false);
  ASSERT_TRUE(commands::set_autostart(local, false).ok());
  ASSERT_TRUE(commands::set_autostart(local, false).ok());  // nothing there: still fine
}

TEST_F(EngineLive, TunModeRunsTheElevatedCoreWithItsAdapter) {
  *app().state.tun_mode.lock() = true;
  auto connected = commands::connect(app(), ss_node());
  const std::string log = read_file(data_dir() / "connect.log");
  ASSERT_TRUE(connected.ok()) << connected.error() << "\n" << log;
  EXPECT_NE(log.find("sing-box spawned as admin (tun)\ntunnel verified\n"), std::string::npos);
  EXPECT_FALSE(*app().state.core_child.lock());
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
