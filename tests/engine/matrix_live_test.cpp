// Every node kind the client speaks, against the real core serving exactly that kind, transport
// and security on loopback. Each case's node is read from a subscription body (a fixture in
// tests/engine/matrix/) served over HTTP, fetched and connected as the page does it, and 1 MiB
// comes back through 127.0.0.1:10809 from a host name that only the node server resolves: the
// client routes 127.0.0.0/8 direct, so the bytes cannot arrive any way but through the node.
// TLS servers hold certificates of a test CA that the client's cores trust through SSL_CERT_FILE
// (set for this process and so for the cores it starts); the machine's store is left alone.
// Runs inside tests/engine/sandbox.sh; skipped elsewhere.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/commands.h"
#include "app/platform_services.h"
#include "common/base64_encode.h"
#include "engine/connection.h"
#include "engine/live_world.h"
#include "nimbrel/build_config.h"
#include "subscription/node_info.h"
#include "support/httplib_tls.h"

extern char** environ;

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kWebPort = 8090;  // the blob and the subscription bodies
constexpr uint16_t kRealityTargetPort = 8443;
// Resolved by no /etc/hosts and no DNS: only the node server's route rule knows where it is.
constexpr char kBlobHost[] = "blob.matrix.nimbrel.test";
constexpr char kTlsName[] = "node.nimbrel.test";
constexpr char kRealityName[] = "reality.nimbrel.test";

enum class Net { kTcp, kUdp };

struct MatrixCase {
  const char* name;     // the test's name; its body is tests/engine/matrix/<body>
  const char* body;     // .txt: share links, served base64-encoded; .yaml served as it is
  const char* proto;    // the node's `proto` as the client reads it
  const char* shape;    // its `transport` and `security`, "+" between them; "plain" for neither
  uint16_t port;        // where the node server listens
  Net net;              // the port the server's readiness is awaited on
  const char* inbound;  // the node server's inbound; @CERT@ and @KEY@ are the test CA's leaf
  // A helper that serves in front of the node server (a plug-in's server side), or "".
  const char* front = "";
};

// Every case's server uses these: one user per kind, the test CA's leaf for node.nimbrel.test.
#define UUID "5b2a1c6e-8f3d-4e29-9a71-0c4d2e6f8b13"
#define REALITY_KEY "INXTX5q01K3U_2T3K9Kjq41eyyvqKaLVXHJEB42j5ns"  // its public half: the pbk
#define TLS                                                          \
  R"("tls": {"enabled": true, "server_name": "node.nimbrel.test", )" \
  R"("certificate_path": "@CERT@", "key_path": "@KEY@")"

const MatrixCase kCases[] = {
    {"ss_aes_128_gcm", "ss_aes_128_gcm.txt", "ss", "plain", 21001, Net::kTcp,
     R"({"type": "shadowsocks", "listen": "127.0.0.1", "listen_port": 21001,
         "method": "aes-128-gcm", "password": "matrix-ss-password"})"},
    {"ss_2022", "ss_2022.txt", "ss", "plain", 21002, Net::kTcp,
     R"({"type": "shadowsocks", "listen": "127.0.0.1", "listen_port": 21002,
         "method": "2022-blake3-aes-128-gcm", "password": "c3VwZXJzZWNyZXRrZXkxNg=="})"},
    // The plug-in's server side (websocket on 21003) in front of a Shadowsocks server on 21103.
    {"ss_v2ray_plugin_ws", "ss_v2ray_plugin_ws.txt", "ss", "plain", 21003, Net::kTcp,
     R"({"type": "shadowsocks", "listen": "127.0.0.1", "listen_port": 21103,
         "method": "chacha20-ietf-poly1305", "password": "matrix-ss-password"})",
     "ss-v2ray-plugin -server -localAddr 127.0.0.1 -localPort 21003 -remoteAddr 127.0.0.1 "
     "-remotePort 21103 -host node.nimbrel.test -path /ssws -loglevel none"},
    {"vless_tcp_tls_vision", "vless_tcp_tls_vision.txt", "vless", "tls", 21011, Net::kTcp,
     R"({"type": "vless", "listen": "127.0.0.1", "listen_port": 21011,
         "users": [{"uuid": ")" UUID R"(", "flow": "xtls-rprx-vision"}], )" TLS "}}"},
    {"vless_tcp", "vless_tcp.txt", "vless", "plain", 21012, Net::kTcp,
     R"({"type": "vless", "listen": "127.0.0.1", "listen_port": 21012,
         "users": [{"uuid": ")" UUID R"("}]})"},
    {"vless_ws", "vless_ws.txt", "vless", "ws", 21013, Net::kTcp,
     R"({"type": "vless", "listen": "127.0.0.1", "listen_port": 21013,
         "users": [{"uuid": ")" UUID R"("}], "transport": {"type": "ws", "path": "/vlws"}})"},
    // The path's "?ed=2048" is early data in the first request's Sec-WebSocket-Protocol.
    {"vless_ws_tls", "vless_ws_tls.yaml", "vless", "ws+tls", 21014, Net::kTcp,
     R"({"type": "vless", "listen": "127.0.0.1", "listen_port": 21014,
         "users": [{"uuid": ")" UUID R"("}],
         "transport": {"type": "ws", "path": "/vlws", "max_early_data": 2048,
                       "early_data_header_name": "Sec-WebSocket-Protocol"}, )" TLS "}}"},
    // REALITY borrows the handshake of a real TLS 1.3 server on loopback.
    {"vless_reality_vision", "vless_reality_vision.txt", "vless", "reality", 21015, Net::kTcp,
     R"({"type": "vless", "listen": "127.0.0.1", "listen_port": 21015,
         "users": [{"uuid": ")" UUID R"(", "flow": "xtls-rprx-vision"}],
         "tls": {"enabled": true, "server_name": "reality.nimbrel.test",
                 "reality": {"enabled": true, "private_key": ")" REALITY_KEY R"(",
                             "short_id": ["6ba85179e30d4fc2"],
                             "handshake": {"server": "127.0.0.1", "server_port": 8443}}}})"},
    {"vless_grpc", "vless_grpc.txt", "vless", "grpc", 21016, Net::kTcp,
     R"({"type": "vless", "listen": "127.0.0.1", "listen_port": 21016,
         "users": [{"uuid": ")" UUID R"("}],
         "transport": {"type": "grpc", "service_name": "vlgrpc"}})"},
    {"vmess_tcp", "vmess_tcp.txt", "vmess", "plain", 21021, Net::kTcp,
     R"({"type": "vmess", "listen": "127.0.0.1", "listen_port": 21021,
         "users": [{"uuid": ")" UUID R"(", "alterId": 0}]})"},
    {"vmess_ws", "vmess_ws.txt", "vmess", "ws", 21022, Net::kTcp,
     R"({"type": "vmess", "listen": "127.0.0.1", "listen_port": 21022,
         "users": [{"uuid": ")" UUID R"(", "alterId": 0}],
         "transport": {"type": "ws", "path": "/vmws"}})"},
    {"vmess_ws_tls", "vmess_ws_tls.yaml", "vmess", "ws+tls", 21023, Net::kTcp,
     R"({"type": "vmess", "listen": "127.0.0.1", "listen_port": 21023,
         "users": [{"uuid": ")" UUID R"(", "alterId": 0}],
         "transport": {"type": "ws", "path": "/vmws"}, )" TLS "}}"},
    {"vmess_grpc_tls", "vmess_grpc_tls.txt", "vmess", "grpc+tls", 21024, Net::kTcp,
     R"({"type": "vmess", "listen": "127.0.0.1", "listen_port": 21024,
         "users": [{"uuid": ")" UUID R"(", "alterId": 0}],
         "transport": {"type": "grpc", "service_name": "vmgrpc"}, )" TLS "}}"},
    {"trojan_tcp_tls", "trojan_tcp_tls.txt", "trojan", "tls", 21031, Net::kTcp,
     R"({"type": "trojan", "listen": "127.0.0.1", "listen_port": 21031,
         "users": [{"password": "trojan-password"}], )" TLS "}}"},
    {"trojan_ws_tls", "trojan_ws_tls.yaml", "trojan", "ws+tls", 21032, Net::kTcp,
     R"({"type": "trojan", "listen": "127.0.0.1", "listen_port": 21032,
         "users": [{"password": "trojan-password"}],
         "transport": {"type": "ws", "path": "/trws"}, )" TLS "}}"},
    {"trojan_grpc_tls", "trojan_grpc_tls.yaml", "trojan", "grpc+tls", 21033, Net::kTcp,
     R"({"type": "trojan", "listen": "127.0.0.1", "listen_port": 21033,
         "users": [{"password": "trojan-password"}],
         "transport": {"type": "grpc", "service_name": "trgrpc"}, )" TLS "}}"},
    {"hysteria2", "hysteria2.txt", "hysteria2", "tls", 21041, Net::kUdp,
     R"({"type": "hysteria2", "listen": "127.0.0.1", "listen_port": 21041,
         "users": [{"password": "hy2-password"}], )" TLS R"(, "alpn": ["h3"]}})"},
    {"hysteria2_salamander", "hysteria2_salamander.yaml", "hysteria2", "tls", 21042, Net::kUdp,
     R"({"type": "hysteria2", "listen": "127.0.0.1", "listen_port": 21042,
         "users": [{"password": "hy2-password"}],
         "obfs": {"type": "salamander", "password": "matrix-obfs"}, )" TLS R"(, "alpn": ["h3"]}})"},
    {"tuic", "tuic.txt", "tuic", "tls", 21051, Net::kUdp,
     R"({"type": "tuic", "listen": "127.0.0.1", "listen_port": 21051,
         "users": [{"uuid": ")" UUID R"(", "password": "tuic-password"}],
         "congestion_control": "bbr", )" TLS R"(, "alpn": ["h3"]}})"},
    {"anytls", "anytls.txt", "anytls", "tls", 21061, Net::kTcp,
     R"({"type": "anytls", "listen": "127.0.0.1", "listen_port": 21061,
         "users": [{"password": "anytls-password"}], )" TLS "}}"},
    {"http", "http.yaml", "http", "plain", 21071, Net::kTcp,
     R"({"type": "http", "listen": "127.0.0.1", "listen_port": 21071,
         "users": [{"username": "matrix", "password": "http-password"}]})"},
    // An https:// link names no server name: the certificate holds the address too.
    {"https", "https.txt", "http", "tls", 21072, Net::kTcp,
     R"({"type": "http", "listen": "127.0.0.1", "listen_port": 21072,
         "users": [{"username": "matrix", "password": "http-password"}], )" TLS "}}"},
    {"socks", "socks.txt", "socks", "plain", 21081, Net::kTcp,
     R"({"type": "socks", "listen": "127.0.0.1", "listen_port": 21081,
         "users": [{"username": "matrix", "password": "socks-password"}]})"},
};

#undef TLS
#undef REALITY_KEY
#undef UUID

void PrintTo(const MatrixCase& c, std::ostream* out) { *out << c.name; }

std::string shape_of(const nlohmann::ordered_json& node) {
  std::string shape = node.value("transport", "");
  const std::string security = node.value("security", "");
  if (!security.empty()) shape += (shape.empty() ? "" : "+") + security;
  return shape.empty() ? "plain" : shape;
}

// The bytes behind kBlobHost: not one repeated byte, so that a cut or shifted copy shows.
std::string blob() {
  std::string out(live::kBlobBytes, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return out;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

std::string fetch_via_http_listener(const std::string& url) {
  std::string body;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "http://127.0.0.1:10809");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return rc == CURLE_OK ? body : "curl failed: " + std::string(curl_easy_strerror(rc));
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A UDP socket bound to the port, as this network namespace's /proc lists it.
bool udp_bound(uint16_t port) {
  char needle[16];
  std::snprintf(needle, sizeof needle, ":%04X ", port);
  return live::read_file("/proc/net/udp").find(needle) != std::string::npos;
}

bool wait_until_serving(uint16_t port, Net net) {
  for (int i = 0; i < 200; ++i) {
    if (net == Net::kTcp ? live::port_open(port) : udp_bound(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : 0;
}

void end(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The test CA and its leaves, the check host, the REALITY handshake target, the blob and the
// subscription bodies, all on loopback.
class MatrixWorld {
 public:
  bool start(const fs::path& root) {
    root_ = root;
    fs::remove_all(root_);
    fs::create_directories(root_ / "config");
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    if (!make_certificates()) return false;
    setenv("SSL_CERT_FILE", (root_ / "ca.pem").c_str(), 1);
    // The node servers run under another name, so that the client's kill-by-name leaves them be.
    fs::copy_file(live::core_path(), root_ / "nodecore");
    fs::permissions(root_ / "nodecore", fs::perms::owner_all);

    check_ = std::make_unique<httplib::SSLServer>((root_ / "check.pem").c_str(),
                                                  (root_ / "check.key").c_str());
    check_->Get("/generate_204", [](const auto&, auto& res) { res.status = 204; });
    reality_target_ = std::make_unique<httplib::SSLServer>((root_ / "reality.pem").c_str(),
                                                           (root_ / "reality.key").c_str());
    reality_target_->Get("/", [](const auto&, auto& res) { res.set_content("ok", "text/plain"); });
    web_ = std::make_unique<httplib::Server>();
    web_->Get("/blob", [bytes = blob()](const auto&, auto& res) {
      res.set_content(bytes, "application/octet-stream");
    });
    web_->Get(R"(/sub/([a-z0-9_.]+))", [](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      const std::string text =
          live::read_file(fs::path(NIMBREL_SOURCE_DIR) / "tests/engine/matrix" / name);
      if (text.empty()) {
        res.status = 404;
        return;
      }
      const bool links = name.ends_with(".txt");
      res.set_content(links ? encode_base64(text) : text, "text/plain; charset=utf-8");
    });
    threads_.emplace_back([this] { check_->listen("127.0.0.1", 443); });
    threads_.emplace_back([this] { reality_target_->listen("127.0.0.1", kRealityTargetPort); });
    threads_.emplace_back([this] { web_->listen("127.0.0.1", kWebPort); });
    return wait_until_serving(443, Net::kTcp) &&
           wait_until_serving(kRealityTargetPort, Net::kTcp) &&
           wait_until_serving(kWebPort, Net::kTcp);
  }

  void stop() {
    for (auto* s : {check_.get(), reality_target_.get()})
      if (s) s->stop();
    if (web_) web_->stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
    // The configs stay for a look after a failure; the core's copy is most of the folder's size.
    if (!root_.empty()) fs::remove(root_ / "nodecore");
  }

  const fs::path& root() const { return root_; }

  // The server of one case, with its front if it has one; false when it did not come up.
  bool serve(const MatrixCase& c) {
    std::string inbound = replace_all(c.inbound, "@CERT@", (root_ / "node.pem").string());
    inbound = replace_all(inbound, "@KEY@", (root_ / "node.key").string());
    const json config = {
        {"log", {{"level", "error"}}},
        {"inbounds", {json::parse(inbound)}},
        {"outbounds", {{{"type", "direct"}, {"tag", "direct"}}}},
        {"route",
         {{"rules",
           {{{"domain", {kBlobHost}},
             {"action", "route"},
             {"outbound", "direct"},
             {"override_address", "127.0.0.1"},
             {"override_port", kWebPort}},
            // Named here too: a core's own resolver need not read /etc/hosts.
            {{"domain", {"www.gstatic.com"}},
             {"action", "route"},
             {"outbound", "direct"},
             {"override_address", "127.0.0.1"},
             {"override_port", 443}}}},
          {"final", "direct"}}},
    };
    const fs::path config_path = root_ / (std::string(c.name) + ".json");
    live::write_file(config_path, config.dump(2));
    server_ = spawn({(root_ / "nodecore").string(), "run", "-c", config_path.string()});
    if (*c.front) front_ = spawn(words(c.front));
    return server_ > 0 && (!*c.front || front_ > 0) && wait_until_serving(c.port, c.net);
  }

  void stop_serving() {
    end(front_);
    end(server_);
  }

 private:
  bool make_certificates() {
    const std::string dir = root_.string();
    std::string script =
        "set -e; cd '" + dir +
        "'; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Nimbrel matrix test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>&1; ";
    for (const auto& [file, host] : std::map<std::string, std::string>{
             {"node", kTlsName}, {"check", "www.gstatic.com"}, {"reality", kRealityName}}) {
      script +=
          "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
          file + ".key -out " + file + ".csr -subj /CN=" + host +
          " -addext subjectAltName=DNS:" + host + (file == "node" ? ",IP:127.0.0.1" : "") +
          " 2>&1; openssl x509 -req -in " + file +
          ".csr -CA ca.pem -CAkey ca.key "
          "-CAcreateserial -days 2 -copy_extensions copy -out " +
          file + ".pem 2>&1; ";
    }
    script += "echo made";
    const std::string out = live::run_output("sh -c \"" + script + "\"");
    if (out.find("made") == std::string::npos) {
      ADD_FAILURE() << "test CA: " << out;
      return false;
    }
    return true;
  }

  fs::path root_;
  std::unique_ptr<httplib::SSLServer> check_, reality_target_;
  std::unique_ptr<httplib::Server> web_;
  std::vector<std::thread> threads_;
  pid_t server_ = 0, front_ = 0;
};

struct Timing {
  long long connect_ms, carry_ms;
  uint64_t delay_ms;
};

class MatrixLive : public testing::TestWithParam<MatrixCase> {
 public:
  static void SetUpTestSuite() {
    if (!std::getenv("NIMBREL_SANDBOX")) return;
    world_ = new MatrixWorld();
    ready_ = world_->start(fs::path(testing::TempDir()) /
                           (std::string("matrix-") + std::getenv("NIMBREL_SANDBOX")));
  }
  static void TearDownTestSuite() {
    if (!world_) return;
    world_->stop();
    delete world_;
    world_ = nullptr;
    // Connect until proven: from the connect command to its answer, after the core's own
    // connectivity check through the node has passed (the engine first waits a fixed
    // kTunnelFirstWait). The core's delay test alone, once more after the connect, shows what
    // the kind itself costs; then the 1 MiB through 10809.
    std::printf("\n  %-24s %16s %14s %10s\n", "kind (ms)", "connect..proven", "delay test",
                "1 MiB");
    for (const auto& [name, t] : timings_)
      std::printf("  %-24s %16lld %14llu %10lld\n", name.c_str(), t.connect_ms,
                  static_cast<unsigned long long>(t.delay_ms), t.carry_ms);
  }

 protected:
  void SetUp() override {
    if (!std::getenv("NIMBREL_SANDBOX")) GTEST_SKIP() << "runs inside tests/engine/sandbox.sh";
    ASSERT_TRUE(ready_) << "check, REALITY target or web server did not come up";
  }
  void TearDown() override {
    if (app_) (void)commands::disconnect(*app_);
    if (world_) world_->stop_serving();
  }

  static inline MatrixWorld* world_ = nullptr;
  static inline bool ready_ = false;
  static inline std::map<std::string, Timing> timings_;
  std::unique_ptr<App> app_;
};

TEST_P(MatrixLive, NodeFromItsBodyCarriesOneMebibyteThroughTheNode) {
  const MatrixCase& c = GetParam();
  ASSERT_TRUE(world_->serve(c)) << c.name << ": the node server did not come up";
  app_ = std::make_unique<App>(make_platform_services());

  const auto nodes = commands::fetch_nodes_cmd(
      *app_, "http://127.0.0.1:" + std::to_string(kWebPort) + "/sub/" + c.body);
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  ASSERT_EQ(nodes->size(), 1u) << nodes->dump();
  const auto& entry = (*nodes)[0];
  EXPECT_EQ(entry["proto"], c.proto) << entry.dump();
  EXPECT_EQ(entry["port"], c.port);
  EXPECT_EQ(shape_of(entry), c.shape) << entry.dump();
  EXPECT_FALSE(entry.contains("unsupported")) << entry.dump();
  const auto node = node_from_json(json::parse(entry.dump()));
  ASSERT_TRUE(node.ok()) << node.error();

  const auto started = Clock::now();
  const auto connected = commands::connect(*app_, *node);
  const auto proven = Clock::now();
  ASSERT_TRUE(connected.ok()) << connected.error() << "\n"
                              << live::read_file(world_->root() / "config" / build_config::kAppId /
                                                 "connect.log");
  const DelayProbe delay = controller_delay_probe(app_->engine());
  EXPECT_TRUE(delay.ok) << "the core's own delay test through the node failed after the connect";
  const auto carrying = Clock::now();
  const std::string bytes =
      fetch_via_http_listener("http://" + std::string(kBlobHost) + ":80/blob");
  const auto carried = Clock::now();
  EXPECT_EQ(bytes.size(), live::kBlobBytes) << bytes.substr(0, 200);
  EXPECT_TRUE(bytes == blob()) << "the bytes that came back are not the blob's";

  ASSERT_TRUE(commands::disconnect(*app_).ok());
  EXPECT_FALSE(live::port_open(10809)) << "the listener outlived the disconnect";
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  timings_[c.name] = {duration_cast<milliseconds>(proven - started).count(),
                      duration_cast<milliseconds>(carried - carrying).count(), delay.delay_ms};
}

INSTANTIATE_TEST_SUITE_P(Kinds, MatrixLive, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MatrixCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace nimbrel
