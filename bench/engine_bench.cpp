// What connect adds beyond its fixed waits and the tunnel probe, what one status poll costs, and
// how long traffic stops when the connected node dies, against the real core and loopback nodes.
// Runs inside tests/engine/sandbox.sh:
//
//   tests/engine/sandbox.sh build/bench/nimbrel_engine_bench

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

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

// From the moment the connected node's server dies to the first download that works again, the
// client alone noticing it and moving to the next node. Argument 1: the window is shown, so the
// page's status poll runs every second beside the client's own watch; 0: hidden in the tray.
void BM_FailoverRecovery(benchmark::State& state) {
  const bool window_shown = state.range(0) == 1;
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
    std::atomic<bool> polling{window_shown};
    std::thread page([&] {
      while (polling) {
        queue.post([&app] { (void)commands::status(app); });
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    });
    const auto died = Clock::now();
    spare.stop();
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
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FailoverRecovery)
    ->ArgName("window_shown")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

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
