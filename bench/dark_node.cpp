// How long a command waits for its answer while the node's address drops packets: the page's
// status poll every second (skipping a tick while one is unanswered) against a connected node
// that never answers, plus a list of dark nodes being probed, then one command on the queue.
// get_tun_mode stands in for disconnect: both are queued commands that take no time of their own,
// and a real disconnect would end every core of this machine by name.
//
//   nimbrel_dark_node_bench [dark probes]     (default 1000)

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "app/command_queue.h"
#include "app/page_bridge.h"
#include "app/platform_services.h"
#include "support/paced_server.h"
#include "support/test_nodes.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Submits `request` and waits for its answer; the time it took in milliseconds.
double answer_time(nimbrel::App& app, nimbrel::CommandQueue& queue, const std::string& request) {
  std::promise<void> done;
  const auto start = Clock::now();
  nimbrel::submit_page_request(app, queue, request, [&](std::string) { done.set_value(); });
  done.get_future().wait();
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int probes = argc > 1 ? std::atoi(argv[1]) : 1000;
  nimbrel::testing::DarkPort dark;
  nimbrel::App app(nimbrel::make_platform_services());
  *app.state.current_node.lock() =
      nimbrel::testing::ss_test_node("dark", "127.0.0.1", dark.port(), "aes-128-gcm", "u");
  nimbrel::CommandQueue queue;
  nimbrel::measure_beside(app, queue);

  // The page: one poll a second, none while the last is unanswered.
  std::atomic<bool> in_flight{false}, stop{false};
  std::atomic<int> polls{0};
  std::thread page([&] {
    while (!stop) {
      if (!in_flight.exchange(true)) {
        ++polls;
        nimbrel::submit_page_request(app, queue, R"({"id":0,"cmd":"status"})",
                                     [&](std::string) { in_flight = false; });
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });

  std::this_thread::sleep_for(std::chrono::seconds(5));
  const double after_polls = answer_time(app, queue, R"({"id":1,"cmd":"get_tun_mode"})");
  std::printf("queued command after 5 s of polls to a dark node: answered in %.0f ms\n",
              after_polls);

  const auto start = Clock::now();
  std::atomic<int> pinged{0};
  const std::string ping = R"({"id":2,"cmd":"ping_node","args":{"server":"127.0.0.1","port":)" +
                           std::to_string(dark.port()) + "}}";
  for (int i = 0; i < probes; ++i) {
    nimbrel::submit_page_request(app, queue, ping, [&](std::string) { ++pinged; });
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double amid_probes = answer_time(app, queue, R"({"id":3,"cmd":"get_tun_mode"})");
  std::printf("queued command while %d dark probes run (%d answered so far): answered in %.0f ms\n",
              probes, pinged.load(), amid_probes);
  stop = true;
  page.join();
  while (pinged < probes) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::printf("all %d dark probes answered after %.1f s (%zu at a time); %d status polls sent\n",
              probes, ms_since(start) / 1000, nimbrel::kBesideWorkers, polls.load());
  return 0;
}
