// fetch_nodes_cmd end to end on loopback with a full-size (10 MiB) subscription, and its parts:
// the transfer through the libcurl transport, the parse, and the JSON answer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "app/dispatch.h"
#include "app/platform_services.h"
#include "net/curl_transport.h"
#include "subscription/fetch.h"
#include "subscription/parse.h"
#include "support/fake_service.h"

namespace {

using nimbrel::testing::FakeService;

// A YAML proxy list just under the 10 MiB limit: the most nodes a subscription may have, with
// long names to fill it.
const std::string& subscription_body() {
  // Built on the first call and kept until exit, so the served body, the size check in BM_Transfer
  // and the byte rates all refer to one string.
  static const std::string body = [] {
    std::string text = "proxies:\n";
    // The character is three bytes in UTF-8, so the filler ends at exactly 870 bytes: 290 whole
    // characters, none cut.
    std::string filler;
    while (filler.size() < 870) filler += "节";
    char line[1200];
    for (size_t n = 0; n < nimbrel::kMaxNodes; ++n) {
      // The index is spread over three octets, so n = 300 gives 10.0.1.44. snprintf returns the
      // length it wanted to write, so `length` counts the bytes in `line` only while an entry fits
      // the buffer; a longer filler needs a larger one.
      const int length = std::snprintf(
          line, sizeof line,
          "  - {name: \"节点 %zu %s\", type: vless, server: 10.%zu.%zu.%zu, port: 443, "
          "uuid: %08zx-4b1d-4c2e-9f3a-%012zx, servername: n%zu.example.com}\n",
          n, filler.c_str(), (n >> 16) & 255, (n >> 8) & 255, n & 255,
          n * 2654435761u % 0xFFFFFFFFu, n * 40503u, n);
      // Tested before the append, so the body ends on a whole entry and never passes the limit.
      // Whichever comes first, the byte limit or kMaxNodes, ends the list.
      if (text.size() + static_cast<size_t>(length) > nimbrel::kMaxBodyBytes) break;
      text.append(line, static_cast<size_t>(length));
    }
    return text;
  }();
  return body;
}

struct Service {
  Service(bool https) : fake(https) { fake.set("/sub", {200, subscription_body()}); }
  FakeService fake;
};

// The first call starts both servers and builds the body, whichever server is asked for. The
// benchmarks call this ahead of their loops, which keeps that cost out of the timings.
Service& service(bool https) {
  static Service plain(false), tls(true);
  return https ? tls : plain;
}

nimbrel::HttpTransport transport() {
  return nimbrel::make_curl_transport({.ca_file = nimbrel::testing::test_ca().ca_file});
}

void BM_FetchNodesCmd(benchmark::State& state) {
  const bool https = state.range(0) != 0;
  nimbrel::AppServices services = nimbrel::make_platform_services();
  // Only the transport is replaced, and it has to be done before `services` is moved into the App.
  services.http = transport();
  nimbrel::App app(std::move(services));
  const nlohmann::json args = {{"url", service(https).fake.origin() + "/sub"}};
  for (auto _ : state) {
    auto answer = nimbrel::dispatch(app, "fetch_nodes_cmd", args);
    // The return value may itself be empty, so it is tested before the result inside it.
    if (!answer || !*answer) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subscription_body().size()));
}
BENCHMARK(BM_FetchNodesCmd)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond);

// The same request as BM_FetchNodesCmd without the dispatch around it; the difference between the
// two times is roughly the parse and the JSON answer.
void BM_Transfer(benchmark::State& state) {
  const bool https = state.range(0) != 0;
  const auto http = transport();
  nimbrel::HttpRequest request;
  request.url = service(https).fake.origin() + "/sub";
  for (auto _ : state) {
    auto response = http(request);
    if (!response || response->body.size() != subscription_body().size()) {
      state.SkipWithError("transfer failed");
    }
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * subscription_body().size()));
}
BENCHMARK(BM_Transfer)->Arg(0)->Arg(1)->ArgName("https")->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  const std::string& body = subscription_body();
  size_t nodes = 0;
  for (auto _ : state) {
    auto parsed = nimbrel::parse_subscription(body);
    nodes = parsed.size();
    benchmark::DoNotOptimize(parsed);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// The command's third step: the node list as the bridge's JSON value, then as answer text.
void BM_NodesToJson(benchmark::State& state) {
  // Parsed once outside the loop, so only building the list and dumping it are timed.
  const auto nodes = nimbrel::parse_subscription(subscription_body());
  for (auto _ : state) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& node : nodes) list.push_back(nimbrel::node_to_json(node));
    std::string text = list.dump();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_NodesToJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
