// fetch_nodes_cmd for a full-size (10 MiB) subscription of many shapes, each fetched, parsed and
// answered (the window's answer text) in a fresh process, so that its peak RSS is its own.
// Prints one row per shape: time (best and median of runs), peak RSS, answer size, outcome.
//
//   nimbrel_shapes_bench [runs]        (default 3)

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/page_bridge.h"
#include "app/platform_services.h"
#include "common/base64_encode.h"
#include "net/curl_transport.h"
#include "support/fake_service.h"

extern char** environ;

namespace {

constexpr size_t kLimit = nimbrel::kMaxBodyBytes;

// Repeats `make(n)` for n = 0, 1, ... while the result stays within `budget` bytes.
std::string fill(size_t budget, const std::function<std::string(size_t)>& make) {
  std::string text;
  // Only growth ends this loop, so `make` must not return empty pieces forever. The first piece
  // that does not fit is dropped and ends the text, even if a later one would fit.
  for (size_t n = 0;; ++n) {
    std::string piece = make(n);
    if (text.size() + piece.size() > budget) return text;
    text += piece;
  }
}

// Base64 that stays within the limit: 3 bytes of text become 4.
std::string base64_body(const std::function<std::string(size_t)>& make) {
  return nimbrel::encode_base64(fill(kLimit / 4 * 3, make));
}

// Adds whole units only, so a multi-byte character is never cut: "节" with 1000 bytes gives 333
// characters, 999 bytes.
std::string repeat(const std::string& unit, size_t bytes) {
  std::string out;
  while (out.size() + unit.size() <= bytes) out += unit;
  return out;
}

// The body is a function so that each text is built when main reaches its shape, not all of them
// up front.
struct Shape {
  const char* name;
  std::function<std::string()> body;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> list = {
      {"base64, shortest links (ss://@a)",
       [] { return base64_body([](size_t) { return std::string("ss://@a\n"); }); }},
      {"base64, service-like vless links",
       [] {
         return base64_body([](size_t n) {
           return "vless://" + std::to_string(n) + "-4b1d-4c2e-9f3a@hk" + std::to_string(n) +
                  ".edge.example:443?security=tls&sni=hk.edge.example&type=ws"
                  "#%E9%A6%99%E6%B8%AF%20" +
                  std::to_string(n) + "\n";
         });
       }},
      {"yaml, shortest entries",
       [] {
         // The 9 bytes taken off are the "proxies:" line with its line break, so the whole body
         // stays within kLimit.
         return "proxies:\n" +
                fill(kLimit - 9, [](size_t) { return std::string("- {type: ss}\n"); });
       }},
      {"yaml, 10000 nodes with 1 KiB Chinese names",
       [] {
         const std::string name = repeat("节", 1000);
         return "proxies:\n" + fill(kLimit - 9, [&](size_t n) {
                  return n >= 10000 ? std::string(kLimit, ' ')
                                    : "  - {name: " + name + std::to_string(n) +
                                          ", type: vless, server: 10.0.0.1, port: 443, uuid: u}\n";
                });
       }},
      {"yaml, 10000 nodes with control-character names",
       [] {
         const std::string name(1000, '\x01');
         return "proxies:\n" + fill(kLimit - 9, [&](size_t n) {
                  // A piece of kLimit bytes cannot fit the budget, so returning one makes fill
                  // stop without adding it. Entries here are 1047 bytes, so 10000 of them take
                  // 10470000 and a few more would still have fitted.
                  return n >= 10000
                             ? std::string(kLimit, ' ')
                             : "  - {name: " + name + ", type: ss, server: s, password: p}\n";
                });
       }},
      {"base64, one node with a 7 MiB name",
       [] {
         // The 40 bytes leave room for the 23 before the name and the line break after it. Each
         // character takes nine bytes here and three once decoded, so the decoded name is about
         // 2.5 MiB.
         std::string link =
             "vless://u@10.0.0.1:443#" + repeat("%E4%B8%AD", kLimit / 4 * 3 - 40) + "\n";
         return nimbrel::encode_base64(link);
       }},
      {"base64, invalid UTF-8 throughout",
       [] {
         // The body on the wire is plain ASCII; the invalid bytes appear only once the base64 is
         // decoded.
         return base64_body([](size_t) { return std::string("ss://@\xff\xfe\xfd\xfc\xfb\xfa\n"); });
       }},
      {"yaml, no usable entry",
       [] {
         return "proxies:\n" +
                fill(kLimit - 9, [](size_t) { return std::string("- {type: x}\n"); });
       }},
      {"10 MiB of line breaks", [] { return std::string(kLimit, '\n'); }},
  };
  return list;
}

// This process's own high-water mark. (getrusage's ru_maxrss would also count the parent's
// memory at the time of the spawn: Linux carries it across exec.)
long peak_rss_kib() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  // Stays -1 when no line matches, the same value as when the file cannot be opened.
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

// The child: one fetch_nodes_cmd through the window's answer path; prints ms, peak KiB, answer
// bytes and the start of the answer.
int fetch_once(const char* url) {
  nimbrel::AppServices services = nimbrel::make_platform_services();
  services.http = nimbrel::make_curl_transport();
  nimbrel::App app(std::move(services));
  // The URL goes into the JSON text unescaped, so it must hold no quotes or backslashes.
  const std::string request =
      std::string(R"({"id":1,"cmd":"fetch_nodes_cmd","args":{"url":")") + url + "\"}}";
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = nimbrel::answer_page_request(app, request);
  const auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Enough to tell a success from an error, and well within the 127 bytes run_child reads.
  std::string outcome = answer.substr(0, 60);
  std::replace(outcome.begin(), outcome.end(), '\t', ' ');
  std::printf("%.1f\t%ld\t%zu\t%s\n", ms, peak_rss_kib(), answer.size(), outcome.c_str());
  return 0;
}

struct Run {
  double ms = 0;
  long kib = 0;
  size_t answer = 0;
  std::string outcome;
};

Run run_child(const std::string& url) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  // The child is this same program; with the flag and the URL its argc is 3, which sends main to
  // fetch_once.
  char self[] = "/proc/self/exe";
  std::string flag = "--fetch";
  std::vector<char*> argv = {self, flag.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its own write end before reading: while it is open, read would never
  // report the end of the output and the loop would hang.
  close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  // Read to the end before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  if (spawned != 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  Run run;
  char outcome[128] = {};
  // Three fields are enough because the outcome may be empty. Anything less means the child did
  // not finish its row, and what it did print is shown instead.
  if (std::sscanf(out.c_str(), "%lf\t%ld\t%zu\t%127[^\n]", &run.ms, &run.kib, &run.answer,
                  outcome) >= 3) {
    run.outcome = outcome;
  } else {
    run.outcome = "child failed: " + out;
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--fetch") return fetch_once(argv[2]);
  // At least one run, also for text that atoi reads as 0, since the median and best below need a
  // non-empty list.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

  // The server lives in the parent, so its copy of the body does not count towards a child's peak.
  nimbrel::testing::FakeService service(false);
  std::printf("%-46s %9s %9s %9s %10s  %s\n", "shape", "body MiB", "best ms", "median ms",
              "peak MiB", "answer");
  bool all_within = true;
  for (const Shape& shape : shapes()) {
    const std::string body = shape.body();
    service.set("/sub", {200, body});
    std::vector<Run> results;
    for (int i = 0; i < runs; ++i) results.push_back(run_child(service.origin() + "/sub"));
    std::sort(results.begin(), results.end(),
              [](const Run& a, const Run& b) { return a.ms < b.ms; });
    // With 3 runs this is the second fastest; with an even number, the slower of the middle two.
    const Run& median = results[results.size() / 2];
    long peak = 0;
    for (const Run& r : results) peak = std::max(peak, r.kib);
    // Time is judged by the median, so one slow run does not fail a shape, but memory by the worst
    // run.
    const bool within = median.ms <= 2000 && peak <= 250 * 1024;
    all_within = all_within && within;
    std::printf("%-46s %9.2f %9.0f %9.0f %10.1f  %zu B %s%s\n", shape.name, body.size() / 1048576.0,
                results.front().ms, median.ms, peak / 1024.0, median.answer, median.outcome.c_str(),
                within ? "" : "  <-- over 2 s or 250 MiB");
  }
  std::printf("%s\n",
              all_within ? "every shape within 2 s and 250 MiB" : "SOME SHAPE OVER THE GOAL");
  // The exit status carries the verdict, so a script can use it without reading the table.
  return all_within ? 0 : 1;
}
