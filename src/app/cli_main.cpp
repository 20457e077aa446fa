// nimbrel-cli: the headless front door to the command bridge, one JSON request per line.

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>

#include "app/cli_runner.h"
#include "app/platform_services.h"

int main() {
  std::ios::sync_with_stdio(false);
  // Answers are written by the queue's thread under `mutex`; a tied cin would flush cout from
  // this thread before each read, racing that writer and sending an answer twice.
  std::cin.tie(nullptr);
  nimbrel::App app{nimbrel::make_platform_services()};
  std::mutex mutex;
  std::condition_variable answered;
  size_t unanswered = 0;
  {
    nimbrel::CommandQueue queue;  // after app: joined before app goes away
    const auto watch = nimbrel::start_program(app, queue);
    if (!watch) {
      std::cerr << "nimbrel-cli: " << watch.error() << '\n';
      return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
      {
        std::lock_guard lock(mutex);
        ++unanswered;
      }
      nimbrel::submit_cli_line(app, queue, std::move(line), [&](std::string answer) {
        std::lock_guard lock(mutex);
        std::cout << answer << '\n' << std::flush;
        --unanswered;
        answered.notify_all();
      });
    }
    // Every request gets its answer before the runner ends.
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return unanswered == 0; });
  }
  // The end of the input is the runner's quit: a connection it made does not outlive it.
  return nimbrel::stop_at_end_of_input(app) ? 0 : 1;
}
