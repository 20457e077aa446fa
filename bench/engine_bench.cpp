// What connect adds beyond its fixed waits and the tunnel probe, and what one status poll costs,
// against the real core and a loopback node. Runs inside tests/engine/sandbox.sh:
//
//   tests/engine/sandbox.sh build/bench/nimbrel_engine_bench

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/commands.h"
#include "app/platform_services.h"
#include "engine/live_world.h"

namespace nimbrel {
namespace {

using Clock = std::chrono::steady_clock;

// Connect with the real services, timing the sleeps and the controller requests apart so that
// only the client's own work is left.
void BM_ConnectOverhead(benchmark::State& state) {
  App app(make_platform_services());
  Clock::duration waited{}, probing{};
  const auto sleep = app.services.engine.sleep;
  app.services.engine.sleep = [&](std::chrono::milliseconds d) {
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
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
