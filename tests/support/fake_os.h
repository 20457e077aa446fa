#pragma once
// Fake platform pieces for the engine's unit tests, behind every seam of EngineHost (the core's
// processes, the system's settings, the data files, the clock, HTTP and the TCP probe): every OS
// action is recorded as one line of `events`, time only moves when something sleeps, and HTTP
// answers come from a queue. Calls may come from two threads at once (a quit beside a running
// command): each takes the fake's lock.

#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/os_error.h"
#include "engine/engine_context.h"
#include "engine/path_text.h"

namespace nimbrel::testing {

struct FakeChild;

struct FakeOs {
  std::vector<std::string> events;
  std::vector<std::string> log_lines;
  std::filesystem::path log_path;
  std::filesystem::path data_dir = "/tmp/nimbrel-fake-data";
  std::filesystem::path exe_dir = "/nonexistent/nimbrel-exe";
  std::filesystem::path package_dir;
  std::chrono::steady_clock::time_point clock{std::chrono::seconds(1000)};

  // Outcomes the next calls give.
  bool listed = false;
  // The listed core's client is gone (it crashed): start-up's business.
  bool orphaned = false;
  // The core's last error line, as its output gives it.
  std::string core_error;
  // What the system proxy points at: true while it is this client's own listener.
  bool proxy_ours = false;
  // What it reads as while it is not ours (the user's own settings).
  ProxySettings user_proxy;
  // Files of the data folder the engine keeps beside its config (the saved proxy settings).
  std::map<std::filesystem::path, std::string> files;
  std::string proxy_read_error, restore_error, replace_error, file_read_error;
  ChildState child_state = ChildState::kRunning;
  // When not negative: polls left before a running child is seen to have exited.
  int polls_until_exit = -1;
  bool elevated_core_dies = false;
  std::string start_error, elevated_error, proxy_error, write_error, secret_error, dir_error;
  // The elevated kill's answer when it is not yes (declined, unanswered): the core then lives on.
  std::string elevated_kill_error;
  uint64_t tcp_latency = 0;
  uint64_t quic_latency = 0;
  std::deque<Result<HttpResponse>> http_answers;
  std::vector<HttpRequest> requests;
  std::string written_config;
  /// The configuration text the last elevated start was handed.
  std::string elevated_config_text;

  // Called at each end_by_name, to look at the state mid-sequence.
  std::function<void()> on_kill;
  // Called as a core start (plain or elevated) begins, before the fake's lock: a test may hold
  // the start there.
  std::function<void()> on_start;

  // Held by every fake call; recursive, as hooks may look at the fake.
  std::recursive_mutex mutex;

  EngineHost services();
};

/// A core child whose state the test sets; terminate() is recorded in the FakeOs.
struct FakeChild : ChildProcess {
  FakeChild(FakeOs& os, uint32_t pid) : os_(os), pid_(pid) {}
  uint32_t id() const override { return pid_; }
  ChildState poll() override {
    const std::lock_guard lock(os_.mutex);
    os_.events.push_back("poll " + std::to_string(pid_));
    if (os_.polls_until_exit == 0) os_.child_state = ChildState::kExited;
    if (os_.polls_until_exit > 0) --os_.polls_until_exit;
    return os_.child_state;
  }
  void terminate() override {
    const std::lock_guard lock(os_.mutex);
    os_.events.push_back("terminate " + std::to_string(pid_));
  }
  FakeOs& os_;
  uint32_t pid_;
};

/// An engine with its own state, standing where the application would.
struct TestEngine {
  explicit TestEngine(EngineHost host) : services(std::move(host)) {}
  EngineState state;
  EngineHost services;
  operator EngineContext() { return {state, services}; }
};

inline Result<HttpResponse> http_answer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

inline EngineHost FakeOs::services() {
  EngineHost s;
  s.app_data_dir = [this]() -> Result<std::filesystem::path> {
    const std::lock_guard lock(mutex);
    if (!dir_error.empty()) return Error{dir_error};
    return data_dir;
  };
  s.http = [this](const HttpRequest& request) -> Result<HttpResponse> {
    const std::lock_guard lock(mutex);
    requests.push_back(request);
    events.push_back("http " + request.url);
    if (http_answers.empty()) return Error{"Couldn't connect to server"};
    auto answer = std::move(http_answers.front());
    http_answers.pop_front();
    return answer;
  };
  s.tcp_probe = [this](const std::string& address) -> uint64_t {
    const std::lock_guard lock(mutex);
    events.push_back("tcp probe " + address);
    return tcp_latency;
  };
  s.quic_probe = [this](const std::string& address, const std::string& obfs) -> uint64_t {
    const std::lock_guard lock(mutex);
    events.push_back("quic probe " + address + (obfs.empty() ? "" : " obfs " + obfs));
    return quic_latency;
  };
  CoreProcesses& cores = s.cores;
  cores.file_names = {"sing-box-x86_64-pc-windows-msvc.exe", "sing-box.exe"};
  cores.fallback_name = "sing-box-x86_64-pc-windows-msvc.exe";
  cores.executable_dir = [this] { return exe_dir; };
  cores.package_dir = [this] { return package_dir; };
  cores.start = [this](
                    const std::filesystem::path& exe,
                    const std::filesystem::path& config) -> Result<std::unique_ptr<ChildProcess>> {
    if (on_start) on_start();
    const std::lock_guard lock(mutex);
    events.push_back("start " + path_text(exe) + " " + path_text(config));
    if (!start_error.empty()) return Error{start_error};
    return std::unique_ptr<ChildProcess>(std::make_unique<FakeChild>(*this, 4242));
  };
  cores.start_elevated = [this](const std::filesystem::path& exe,
                                const std::filesystem::path& config,
                                std::string_view config_text) -> Status {
    if (on_start) on_start();
    const std::lock_guard lock(mutex);
    events.push_back("start elevated " + path_text(exe) + " " + path_text(config));
    elevated_config_text = std::string(config_text);
    if (!elevated_error.empty()) return Error{elevated_error};
    listed = !elevated_core_dies;  // the elevated core now runs, or has ended already
    return {};
  };
  cores.ours_running = [this] {
    const std::lock_guard lock(mutex);
    events.push_back("listed");
    return listed;
  };
  cores.last_error = [this] {
    const std::lock_guard lock(mutex);
    return core_error;
  };
  cores.orphan_running = [this] {
    const std::lock_guard lock(mutex);
    events.push_back("orphan listed");
    return listed && orphaned;
  };
  cores.end_by_name = [this](const std::string& file_name) {
    const std::lock_guard lock(mutex);
    events.push_back("kill " + file_name);
    if (on_kill) on_kill();
  };
  cores.end_elevated = [this]() -> Status {
    const std::lock_guard lock(mutex);
    events.push_back("kill elevated");
    if (!elevated_kill_error.empty()) return Error{elevated_kill_error};
    listed = false;
    return {};
  };
  cores.new_secret = [this]() -> Result<std::string> {
    const std::lock_guard lock(mutex);
    if (!secret_error.empty()) return Error{secret_error};
    return std::string("00112233445566778899aabbccddeeff");
  };
  DataFiles& data = s.files;
  // The real directory: connect's later steps write into it.
  data.create_directories = [](const std::filesystem::path& dir) -> Status {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error{os_error_text(ec)};
    return {};
  };
  data.write_private = [this](const std::filesystem::path& path, std::string_view bytes) -> Status {
    const std::lock_guard lock(mutex);
    events.push_back("write " + path_text(path));
    if (!write_error.empty()) return Error{write_error};
    written_config = std::string(bytes);
    return {};
  };
  data.replace_private = [this](const std::filesystem::path& path,
                                std::string_view bytes) -> Status {
    const std::lock_guard lock(mutex);
    if (!replace_error.empty()) return Error{replace_error};
    files[path] = std::string(bytes);
    return {};
  };
  data.read = [this](const std::filesystem::path& path) -> Result<std::optional<std::string>> {
    const std::lock_guard lock(mutex);
    if (!file_read_error.empty()) return Error{file_read_error};
    const auto found = files.find(path);
    if (found == files.end()) return std::optional<std::string>();
    return std::optional(found->second);
  };
  data.remove = [this](const std::filesystem::path& path) -> Status {
    const std::lock_guard lock(mutex);
    files.erase(path);
    return {};
  };
  data.append_log = [this](const std::filesystem::path& path, const std::string& line) {
    const std::lock_guard lock(mutex);
    log_path = path;
    log_lines.push_back(line);
  };
  SystemSettings& system = s.system;
  system.set_proxy = [this](bool on) -> Status {
    const std::lock_guard lock(mutex);
    events.push_back(on ? "proxy on" : "proxy off");
    if (on && !proxy_error.empty()) return Error{proxy_error};
    proxy_ours = on;
    return {};
  };
  system.proxy_is_ours = [this] {
    const std::lock_guard lock(mutex);
    events.push_back("proxy ours?");
    return proxy_ours;
  };
  system.own_proxy = {{"Enable", "1"}, {"Server", "127.0.0.1:10809"}};
  system.read_proxy = [this, own = system.own_proxy]() -> Result<ProxySettings> {
    const std::lock_guard lock(mutex);
    if (!proxy_read_error.empty()) return Error{proxy_read_error};
    return proxy_ours ? own : user_proxy;
  };
  system.restore_proxy = [this](const ProxySettings& settings) -> Status {
    const std::lock_guard lock(mutex);
    events.push_back("proxy restore");
    if (!restore_error.empty()) return Error{restore_error};
    proxy_ours = false;
    user_proxy = settings;
    return {};
  };
  system.set_autostart = [this](bool on) -> Status {
    const std::lock_guard lock(mutex);
    events.push_back(on ? "autostart on" : "autostart off");
    return {};
  };
  system.read_autostart = [] { return Result<bool>(true); };
  s.clock.now = [this] {
    const std::lock_guard lock(mutex);
    return clock;
  };
  s.clock.sleep = [this](std::chrono::milliseconds d) {
    const std::lock_guard lock(mutex);
    events.push_back("sleep " + std::to_string(d.count()));
    clock += d;
  };
  return s;
}

}  // namespace nimbrel::testing
