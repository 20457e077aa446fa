// The elevated start on POSIX. A missing core is refused before anyone is asked. The pkexec road
// is taken by a child process that runs as an ordinary user (nobody), with stand-in pkexec
// scripts that answer like the real one: after a while, declining or becoming the core.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/os_error.h"
#include "engine/core_process.h"
#include "engine/live_world.h"
#include "nimbrel/build_config.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

constexpr char kNotFound[] = "提权启动失败(代码 2)";

// 0 when the start failed with kNotFound, 1 when it succeeded, 2 for another error.
int outcome(const Status& started) {
  if (started.ok()) return 1;
  return started.error() == kNotFound ? 0 : 2;
}

TEST(ElevatedStartPosix, MissingCoreFailsBeforeAnyPrompt) {
  const fs::path dir = fs::path(testing::TempDir()) / "nimbrel-elevated-start";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  // A stand-in pkexec that leaves a mark when it is run at all.
  const fs::path marker = dir / "pkexec-ran";
  {
    std::ofstream script(dir / "pkexec");
    script << "#!/bin/sh\n: > '" << marker.string() << "'\n";
  }
  fs::permissions(dir / "pkexec", fs::perms::owner_all | fs::perms::others_exec |
                                      fs::perms::others_read | fs::perms::group_exec |
                                      fs::perms::group_read);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", dir.c_str(), 1);

  const std::string missing = (dir / "no such folder" / "sing-box").string();
  const std::string config = (dir / "config.json").string();
  // Directly as whoever runs the tests (root: straight start; anyone else: through pkexec).
  EXPECT_EQ(outcome(start_core_elevated(missing, config, "{}")), 0);
  if (::geteuid() == 0) {
    // And through pkexec, as an ordinary user.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(outcome(start_core_elevated(missing, config, "{}")));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported as started, 2: another error, 3: no setuid";
  }
  setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(fs::exists(marker)) << "pkexec was asked to start a program that is not there";
}

constexpr uid_t kNobody = 65534;
constexpr char kConfig[] = "{\"log\":{\"level\":\"error\"}}";

fs::perms open_dir_perms() {
  return fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
         fs::perms::others_read | fs::perms::others_exec;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using live::processes_running;

uid_t owner_of(pid_t pid) {
  struct stat st {};
  return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 ? st.st_uid : ~0u;
}

/// A folder for an ordinary user's run: the core (a copy of the pinned one), its config, a data
/// folder, and one folder per stand-in pkexec. Needs root to hand things to nobody.
class AsUser : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the client as another user";
    root_ = fs::path(testing::TempDir()) / ("nimbrel-as-user-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "core");
    fs::permissions(root_, open_dir_perms());
    fs::permissions(root_ / "core", open_dir_perms());
    fs::copy_file(fs::canonical(live::core_path()), core());
    fs::permissions(core(), open_dir_perms());
    // The user's own folders, the data folder as connect leaves it.
    fs::create_directories(data_dir());
    live::write_file(config(), kConfig);
    for (const fs::path& p : {home(), data_dir(), config()}) {
      ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0);
    }
  }
  void TearDown() override {
    for (pid_t pid : processes_running({core().string(), "run", "-c", "stdin"}))
      ::kill(pid, SIGKILL);
    if (!root_.empty()) fs::remove_all(root_);
  }

  fs::path core() const { return root_ / "core" / "sing-box"; }
  fs::path home() const { return root_ / "home"; }
  fs::path data_dir() const { return home() / build_config::kAppId; }
  fs::path config() const { return data_dir() / "config.json"; }
  fs::path answered() const { return home() / "pkexec-answered"; }

  /// A stand-in pkexec with `body` (sh), in a folder of its own; returns that folder.
  fs::path pkexec(const std::string& variant, const std::string& body) {
    const fs::path dir = root_ / ("pkexec-" + variant);
    fs::create_directories(dir);
    fs::permissions(dir, open_dir_perms());
    live::write_file(dir / "pkexec", "#!/bin/sh\n" + body);
    fs::permissions(dir / "pkexec", open_dir_perms());
    return dir;
  }

  /// Runs `work` as nobody with `path_dir` first on PATH and the data folder under home();
  /// returns what it printed, one result per line.
  std::vector<std::string> as_nobody(const fs::path& path_dir,
                                     const std::function<void(std::ostream&)>& work) {
    const fs::path out = home() / "results";
    fs::remove(out);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
      ::setenv("PATH", (path_dir.string() + ":/usr/bin:/bin").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", home().c_str(), 1);
      std::ofstream results(out);
      work(results);
      results.close();
      ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the user's side did not finish";
    std::vector<std::string> lines;
    std::istringstream in(slurp(out));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static std::string outcome_text(const Status& started) {
    return started.ok() ? "ok" : started.error();
  }

  fs::path root_;
};

TEST_F(AsUser, ElevatedStartWaitsForTheAnswerAndADeclineLeavesNothing) {
  // The stand-ins answer only after a while, as a person at a password prompt does.
  const struct {
    const char* name;
    std::string pkexec_body;
    const char* result;
  } cases[] = {
      {"declined", "sleep 1\n: > \"" + answered().string() + "\"\nexit 126\n",
       "提权启动失败(代码 126)"},
      {"no agent", "sleep 1\n: > \"" + answered().string() + "\"\nexit 127\n",
       "提权启动失败(代码 127)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(answered());
    const auto lines = as_nobody(pkexec(c.name, c.pkexec_body), [&](std::ostream& out) {
      out << outcome_text(start_core_elevated(core(), config(), kConfig)) << "\n";
      out << (fs::exists(answered()) ? "answered" : "not answered yet") << "\n";
      out << (core_process_listed() ? "listed" : "not listed") << "\n";
    });
    EXPECT_EQ(lines, (std::vector<std::string>{c.result, "answered", "not listed"}));
    EXPECT_TRUE(processes_running({core().string(), "run", "-c", "stdin"}).empty());
    EXPECT_FALSE(fs::exists(data_dir() / "core.pids"));
  }
}

TEST_F(AsUser, ADeclineKeepsItsCodeWhileTheStatusIsPolled) {
  // The status poll looks at the recorded cores all the time; it must not take the ended prompt's
  // exit status from the start that waits for it.
  const fs::path bin = pkexec("declined-polled", "sleep 0.3\nexit 126\n");
  const auto lines = as_nobody(bin, [&](std::ostream& out) {
    std::atomic<bool> done{false};
    std::thread poll([&] {
      while (!done) (void)core_process_listed();
    });
    out << outcome_text(start_core_elevated(core(), config(), kConfig)) << "\n";
    done = true;
    poll.join();
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"提权启动失败(代码 126)"}));
}

TEST_F(AsUser, AcceptedCoreRunsFromTheTextConnectRenderedNeverTheUsersFile) {
  // The user-writable config file is spoiled after connect wrote it and again while "the prompt is
  // open"; neither may reach the root core.
  live::write_file(config(), "not a config");
  const fs::path bin =
      pkexec("accepted", "printf 'not a config' > \"" + config().string() + "\"\nsleep 1\n: > \"" +
                             answered().string() + "\"\nexec \"$@\"\n");
  const auto lines = as_nobody(bin, [&](std::ostream& out) {
    out << outcome_text(start_core_elevated(core(), config(), kConfig)) << "\n";
    out << (fs::exists(answered()) ? "answered" : "not answered yet") << "\n";
    out << (core_process_listed() ? "listed" : "not listed") << "\n";
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"ok", "answered", "listed"}));
  const auto cores = processes_running({core().string(), "run", "-c", "stdin"});
  ASSERT_EQ(cores.size(), 1u) << "the core does not run with the configuration on standard input";
  const pid_t pid = cores[0];
  EXPECT_EQ(owner_of(pid), kNobody);  // the stand-in is no setuid program
  // What the core was handed is the text connect rendered.
  EXPECT_EQ(slurp("/proc/" + std::to_string(pid) + "/fd/0"), kConfig);
  EXPECT_EQ(slurp(config()), "not a config");
  // And it took it: with the spoiled file the core would have ended at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(processes_running({core().string(), "run", "-c", "stdin"}), cores);

  // The client, as that user, ends the core it recorded, and no other.
  const auto after = as_nobody(bin, [&](std::ostream& out) {
    kill_image("sing-box");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    out << (core_process_listed() ? "listed" : "not listed") << "\n";
  });
  EXPECT_EQ(after, (std::vector<std::string>{"not listed"}));
}

TEST_F(AsUser, EveryEndedElevatedCoreIsReapedWhoeverTheClientRunsAs) {
  // Three starts and kills in a row, through the stand-in as the user and directly as root: the
  // client's process keeps no ended core as a zombie child.
  const fs::path bin = pkexec("accept-reap", "exec \"$@\"\n");
  const auto cycles = [&](std::ostream& out) {
    for (int i = 0; i < 3; ++i) {
      out << outcome_text(start_core_elevated(core(), config(), kConfig)) << "\n";
      kill_image("sing-box");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    out << live::zombie_children(::getpid()).size() << " zombies\n";
  };
  const std::vector<std::string> expected = {"ok", "ok", "ok", "0 zombies"};
  EXPECT_EQ(as_nobody(bin, cycles), expected) << "as the user, through pkexec";
  const fs::path root_home = root_ / "root-home";
  fs::create_directories(root_home / build_config::kAppId);
  const char* old_config = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old_config ? old_config : "";
  ::setenv("XDG_CONFIG_HOME", root_home.c_str(), 1);
  std::ostringstream as_root;
  cycles(as_root);
  if (old_config) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
  std::vector<std::string> lines;
  std::istringstream in(as_root.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines, expected) << "as root, started directly";
}

TEST_F(AsUser, AQuitWhileThePromptIsOpenEndsThePromptAndNoCoreStartsLater) {
  // The stand-in accepts after 2 s, as a user answering a prompt left open after quitting would.
  const fs::path bin =
      pkexec("late", "sleep 2\n: > \"" + answered().string() + "\"\nexec \"$@\"\n");
  const auto lines = as_nobody(bin, [&](std::ostream& out) {
    // The connect's thread waits for the answer; quit ends the cores and leaves without it.
    std::thread connect([&] { (void)start_core_elevated(core(), config(), kConfig); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    out << (core_process_listed() ? "listed" : "not listed") << "\n";
    kill_image("sing-box");
    out.flush();
    ::_exit(0);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"not listed"})) << "an open prompt counted as a core";
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(fs::exists(answered())) << "the prompt outlived the client";
  EXPECT_TRUE(processes_running({core().string(), "run", "-c", "stdin"}).empty());
}

TEST_F(AsUser, TheElevatedKillIsWaitedForAndEndsOnlyTheRecordedProcess) {
  const fs::path accept = pkexec("accept", "exec \"$@\"\n");
  // The kill's stand-ins get: /bin/sh -c SCRIPT sh PID START.
  const struct {
    const char* name;
    std::string body;
    const char* result;
    const char* after;
  } cases[] = {
      {"approved", "exec \"$@\"\n", "ok", "not listed"},
      {"declined", "sleep 0.5\nexit 126\n", "提权结束失败(代码 126)", "listed"},
      {"no answer in time", "exec sleep 30\n", "提权结束失败(等待超时)", "listed"},
      // Approved, but by then the pid names a process with another start time, as a reused one
      // would: it is left alone.
      {"pid reused", "exec \"$1\" \"$2\" \"$3\" \"$4\" \"$5\" 1\n", "ok", "listed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path kill_bin = pkexec(std::string("kill-") + c.name, c.body);
    const auto lines = as_nobody(accept, [&](std::ostream& out) {
      out << outcome_text(start_core_elevated(core(), config(), kConfig)) << "\n";
      ::setenv("PATH", (kill_bin.string() + ":/usr/bin:/bin").c_str(), 1);
      const auto asked = std::chrono::steady_clock::now();
      out << outcome_text(kill_cores_elevated(std::chrono::seconds(2))) << "\n";
      const auto waited = std::chrono::steady_clock::now() - asked;
      out << (core_process_listed() ? "listed" : "not listed") << "\n";
      // The answer was waited for, and an unanswered prompt not for long past the limit.
      out << (waited >= std::chrono::milliseconds(c.body.starts_with("exec \"") ? 0 : 500) &&
                      waited < std::chrono::seconds(5)
                  ? "waited"
                  : "did not wait")
          << "\n";
      kill_image("sing-box");
    });
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", c.result, c.after, "waited"}));
    EXPECT_TRUE(processes_running({core().string(), "run", "-c", "stdin"}).empty());
  }
}

TEST_F(AsUser, ACoreWhoseRecordCannotBeWrittenIsNeverStarted) {
  // The data folder refuses the record (a full disk refuses it the same way, by the system).
  const fs::path marker = home() / "pkexec-ran";
  const fs::path bin = pkexec("marks", ": > \"" + marker.string() + "\"\nexec \"$@\"\n");
  fs::permissions(data_dir(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto lines = as_nobody(bin, [&](std::ostream& out) {
    const auto plain = start_core(core(), config());
    out << (plain ? "started" : plain.error()) << "\n";
    out << outcome_text(start_core_elevated(core(), config(), kConfig)) << "\n";
  });
  fs::permissions(data_dir(), fs::perms::owner_all);
  const std::string refused =
      std::string(kCoreRecordFailedText) +
      errno_call_text("open", (data_dir() / "core.pids.new").string(), EACCES);
  EXPECT_EQ(lines, (std::vector<std::string>{refused, refused}));
  EXPECT_FALSE(fs::exists(marker)) << "the user was asked for a core that could not be recorded";
  EXPECT_TRUE(processes_running({core().string(), "run", "-c", config().string()}).empty());
  EXPECT_TRUE(processes_running({core().string(), "run", "-c", "stdin"}).empty());
}

TEST_F(AsUser, AnotherUsersCoreIsNeitherListedNorKilledNorAskedAbout) {
  // Root's own "sing-box" (a system service, say) and one of the user's that the client did
  // not start: neither is the client's.
  const fs::path marker = home() / "pkexec-ran";
  const fs::path bin = pkexec("logs", ": > \"" + marker.string() + "\"\n");
  std::vector<pid_t> others;
  for (uid_t owner : {uid_t{0}, kNobody}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (owner != 0 && (::setgid(owner) != 0 || ::setuid(owner) != 0)) ::_exit(3);
      // The very program and arguments the client would use: only the record tells them apart.
      const int input = ::open(config().c_str(), O_RDONLY);
      if (input < 0 || ::dup2(input, 0) < 0) ::_exit(4);
      ::execl(core().c_str(), core().c_str(), "run", "-c", "stdin", nullptr);
      ::_exit(4);
    }
    others.push_back(pid);
  }
  // Give both time to be the core (not the fork) before the client looks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto lines = as_nobody(bin, [&](std::ostream& out) {
    out << (core_process_listed() ? "listed" : "not listed") << "\n";
    for (const char* image : {"sing-box-x86_64-pc-windows-msvc.exe", "sing-box.exe", "sing-box"}) {
      kill_image(image);
    }
    out << outcome_text(kill_cores_elevated()) << "\n";
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"not listed", "ok"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  for (pid_t pid : others) {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "pid " << pid << " was ended";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_FALSE(fs::exists(marker)) << "elevation was asked for to end somebody else's process";
}

}  // namespace
}  // namespace nimbrel
