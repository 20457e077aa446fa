// What connect adds beyond its fixed waits and the tunnel probe, what one status poll costs, and
// how long traffic stops when the connected node dies, against the real core and loopback nodes.
// Runs inside tests/engine/sandbox.sh:
//
//   tests/engine/sandbox.sh build/bench/nimbrel_engine_bench

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/connection_guard.h"
#include "app/page_bridge.h"
#include "app/platform_services.h"
#include "engine/live_world.h"
#include "subscription/tcp_probe.h"

namespace nimbrel {
namespace {

using Clock = std::chrono::steady_clock;

// Connect with the real services, timing the sleeps and the controller requests apart so that
// only the client's own work is left.
void BM_ConnectOverhead(benchmark::State& state) {
  App app(make_platform_services());
  Clock::duration waited{}, probing{};
  const auto sleep = app.services.clock.sleep;
  app.services.clock.sleep = [&](std::chrono::milliseconds d) {
    const auto t0 = Clock::now();
    sleep(d);
    waited += Clock::now() - t0;
  };
  const auto http = app.services.http;
  app.services.http = [&](const HttpRequest& request) {
    const auto t0 = Clock::now();
    auto response = http(request);
    probing += Clock::now() - t0;
    return response;
  };
  for (auto _ : state) {
    waited = probing = {};
    const auto t0 = Clock::now();
    auto result = commands::connect(app, live::ss_node());
    const auto total = Clock::now() - t0;
    if (!result.ok()) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(total - waited - probing).count());
    state.counters["wait_ms"] = std::chrono::duration<double, std::milli>(waited).count();
    state.counters["probe_ms"] = std::chrono::duration<double, std::milli>(probing).count();
    state.PauseTiming();
    (void)commands::disconnect(app);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectOverhead)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// One status poll with a live core in system-proxy mode: child check, TCP probe to the node,
// the controller's totals, the tray text.
void BM_StatusPoll(benchmark::State& state) {
  App app(make_platform_services());
  auto result = commands::connect(app, live::ss_node());
  if (!result.ok()) {
    state.SkipWithError(result.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto status = commands::status(app);
    benchmark::DoNotOptimize(status);
    if (!status.ok() || !(*status)["connected"].get<bool>()) {
      state.SkipWithError("the core is not connected");
      break;
    }
  }
  (void)commands::disconnect(app);
}
BENCHMARK(BM_StatusPoll)->Unit(benchmark::kMillisecond);

const live::World* g_world = nullptr;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// One small download through the HTTP proxy port, bounded so that a dead node costs little time.
bool traffic_flows() {
  CURL* curl = curl_easy_init();
  const std::string url = "http://web.nimbrel.test:" + std::to_string(live::kWebPort) + "/blob";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "http://127.0.0.1:10809");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 1500L);
  long status = 0;
  const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                  status == 200;
  curl_easy_cleanup(curl);
  return ok;
}

// A server that accepts every connection on `port` and holds it, sending nothing: a hung node,
// or a relay in front of a dead one.
class HoldingNode {
 public:
  explicit HoldingNode(uint16_t port) : listener_(listen_on(port)) {
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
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
  static int listen_on(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
      std::fprintf(stderr, "cannot listen on port %u\n", port);
    }
    return fd;
  }

 private:
  int listener_;
  std::mutex mutex_;
  std::vector<int> held_;
  std::thread thread_;
};

// From the moment the connected node dies to the first download that works again, the client
// alone noticing it and moving to the next node, while something keeps trying to download.
// Argument window_shown 1: the page's status poll runs every second beside the client's own
// watch; 0: hidden in the tray. Argument holds 1: the node's port still accepts and holds every
// connection (its TCP probe answers); 0: its server is gone (connections refused).
void BM_FailoverRecovery(benchmark::State& state) {
  const bool window_shown = state.range(0) == 1;
  const bool holds = state.range(1) == 1;
  App app(make_platform_services());
  for (auto _ : state) {
    live::SpareNode spare;
    if (!spare.start(g_world->root())) {
      state.SkipWithError("the spare node did not come up");
      break;
    }
    {
      auto ranking = app.state.ranking.lock();
      ranking->set_nodes({live::spare_ss_node(), live::ss_node()});
      ranking->record(probe_address("127.0.0.1", live::kSpareSsPort), 5);
      ranking->record(probe_address("127.0.0.1", live::kSsPort), 8);
    }
    CommandQueue queue;
    measure_beside(app, queue);
    ConnectionGuard guard(app, queue);
    auto connected = commands::connect(app, live::spare_ss_node(), true);
    if (!connected.ok() || !traffic_flows()) {
      state.SkipWithError("no traffic through the first node");
      break;
    }
    // A while of normal use first: the watch is calm by the time the node dies.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    state.ResumeTiming();
    std::atomic<bool> polling{window_shown};
    std::thread page([&] {
      while (polling) {
        queue.post([&app] { (void)commands::status(app); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
    const auto died = Clock::now();
    spare.stop();
    std::unique_ptr<HoldingNode> holding;
    if (holds) holding = std::make_unique<HoldingNode>(live::kSpareSsPort);
    bool back = false;
    while (!back && Clock::now() - died < std::chrono::seconds(60)) back = traffic_flows();
    const auto recovered = Clock::now();
    polling = false;
    page.join();
    state.SetIterationTime(std::chrono::duration<double>(recovered - died).count());
    if (!back) {
      state.SkipWithError("traffic did not resume within 60 s");
      break;
    }
    state.PauseTiming();
    (void)commands::disconnect(app);
    app.services.run_beside = nullptr;
    holding.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FailoverRecovery)
    ->ArgNames({"window_shown", "holds"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A TCP relay in front of a node that counts every byte both ways: what the client's checks cost
// on the user's meter.
class CountingRelay {
 public:
  CountingRelay(uint16_t port, uint16_t node_port)
      : listener_(HoldingNode::listen_on(port)), node_port_(node_port) {
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        ++connections_;
        pipes_.emplace_back([this, client] { relay(client); });
      }
    });
  }
  ~CountingRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
    for (auto& pipe : pipes_) pipe.join();
  }
  uint64_t bytes() const { return bytes_; }
  uint64_t connections() const { return connections_; }

 private:
  void relay(int client) {
    const int node = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(node_port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(node, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd fds[2] = {{client, POLLIN, 0}, {node, POLLIN, 0}};
      char buffer[16384];
      while (!stopping_) {
        if (::poll(fds, 2, 200) < 0) break;
        bool ended = false;
        for (int i = 0; i < 2 && !ended; ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
          if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<size_t>(n)) != n) {
            ended = true;
            break;
          }
          bytes_ += static_cast<uint64_t>(n);
        }
        if (ended) break;
      }
    }
    ::close(node);
    ::close(client);
  }

  int listener_;
  uint16_t node_port_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<uint64_t> connections_{0};
  std::vector<std::thread> pipes_;
  std::thread thread_;
};

// An idle connection, window hidden: the bytes that move to and from the node per day (the
// client's own checks through the tunnel, nothing else uses it) and how many checks that is.
void BM_IdleCheckCost(benchmark::State& state) {
  constexpr uint16_t kRelayPort = 20021;
  const auto idle = std::chrono::seconds(state.range(0));
  App app(make_platform_services());
  for (auto _ : state) {
    CountingRelay relay(kRelayPort, live::kSsPort);
    NodeInfo node = live::ss_node();
    node.name = "SS 计数";
    node.port = kRelayPort;
    CommandQueue queue;
    measure_beside(app, queue);
    ConnectionGuard guard(app, queue);
    if (!commands::connect(app, node, true).ok()) {
      state.SkipWithError("no connection through the relay");
      break;
    }
    const uint64_t bytes_at_start = relay.bytes(), connections_at_start = relay.connections();
    std::this_thread::sleep_for(idle);
    const double seconds = static_cast<double>(idle.count());
    const double bytes = static_cast<double>(relay.bytes() - bytes_at_start);
    state.counters["MiB_per_day"] = bytes / seconds * 86400 / (1024 * 1024);
    state.counters["KiB_per_check"] =
        bytes / 1024 /
        std::max<double>(1, static_cast<double>(relay.connections() - connections_at_start));
    state.counters["checks_per_hour"] =
        static_cast<double>(relay.connections() - connections_at_start) / seconds * 3600;
    state.SetIterationTime(seconds);
    (void)commands::disconnect(app);
    app.services.run_beside = nullptr;
  }
}
BENCHMARK(BM_IdleCheckCost)
    ->ArgName("idle_s")
    ->Arg(240)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace nimbrel

int main(int argc, char** argv) {
  if (!std::getenv("NIMBREL_SANDBOX")) {
    std::fprintf(stderr, "run inside tests/engine/sandbox.sh (needs root)\n");
    return 1;
  }
  nimbrel::live::World world;
  if (!world.start(std::filesystem::temp_directory_path() /
                   ("nimbrel-engine-bench-" + std::to_string(getpid())))) {
    std::fprintf(stderr, "the loopback node, check or web server did not come up\n");
    return 1;
  }
  nimbrel::g_world = &world;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
