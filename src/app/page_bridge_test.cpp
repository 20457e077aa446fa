#include "app/page_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_app_services.h"
#include "support/fake_os.h"

namespace nimbrel {
namespace {

// The answers the bridge delivers from its threads, and a bounded wait for them.
class Answers {
 public:
  // The returned function keeps a pointer to this object, so the Answers must outlive every queue
  // that may still deliver; the tests declare it before the queue for that reason.
  std::function<void(std::string)> sink() {
    return [this](std::string answer) {
      const std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      arrived_.notify_all();
    };
  }
  template <typename Done>
  bool wait_until(std::chrono::seconds limit, Done done) {
    // The condition is checked under the lock before any waiting, so answers that arrived earlier
    // count and no wake-up is missed. The result is false if the limit passes first.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return done(answers_); });
  }
  std::vector<std::string> copy() {
    const std::lock_guard lock(mutex_);
    return answers_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> answers_;
};

TEST(PageBridgeTest, AnswersEveryRequestByItsId) {
  struct Case {
    const char* request;
    const char* answer;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"get_version","args":{}})", R"({"id":1,"ok":"v0.1.0"})"},
      {R"({"id":2,"cmd":"get_version"})", R"({"id":2,"ok":"v0.1.0"})"},
      {R"({"id":"x","cmd":"set_tun_mode","args":{"enabled":true}})", R"({"id":"x","ok":null})"},
      // The page's script may pass null for a command without arguments.
      {R"({"id":9,"cmd":"get_tun_mode","args":null})", R"({"id":9,"ok":true})"},
      {R"({"id":3,"cmd":"Status","args":{}})", R"({"id":3,"err":"command Status not found"})"},
      {R"({"id":4,"cmd":"ping_node","args":{"server":"h","port":70000}})",
       R"({"id":4,"err":"invalid args `port` for command `ping_node`: expected an integer from 0 to 65535"})"},
      {R"({"id":5,"args":{}})", R"({"id":5,"err":"malformed request: `cmd` must be a string"})"},
      {R"({"id":6,"cmd":7})", R"({"id":6,"err":"malformed request: `cmd` must be a string"})"},
      {R"({"id":7,"cmd":"get_version","args":[1]})",
       R"({"id":7,"err":"malformed request: `args` must be an object"})"},
      {R"([1,2])", R"({"id":null,"err":"malformed request: not an object"})"},
      {R"({"id":8,)", R"({"id":null,"err":"malformed request: not JSON"})"},
      {"", R"({"id":null,"err":"malformed request: not JSON"})"},
  };
  testing::FakeAppServices recorder;
  App app{recorder.services()};
  for (const auto& c : cases) {
    EXPECT_EQ(answer_page_request(app, c.request), c.answer) << c.request;
  }
}

TEST(PageBridgeTest, AnswersAreAsciiAndEchoTheTextExactly) {
  testing::FakeAppServices recorder;
  App app{recorder.services()};
  // A name with Chinese text and a quote must come back escaped, never as raw bytes or script.
  EXPECT_EQ(answer_page_request(app, R"({"id":1,"cmd":"连接\"</script>"})"),
            R"({"id":1,"err":"command \u8fde\u63a5\"</script> not found"})");
  // Bytes that are not UTF-8 in a text must not cost the page its answer.
  EXPECT_EQ(page_error_answer(2, "bad \xff byte"), R"({"id":2,"err":"bad \ufffd byte"})");
}

TEST(PageBridgeTest, ProbesAreAnsweredBesideACommandThatHoldsTheQueue) {
  testing::FakeAppServices recorder;
  AppServices services = recorder.services();
  std::promise<void> probes_may_end;
  std::shared_future<void> probes_released = probes_may_end.get_future().share();
  std::atomic<int> probing{0};
  services.tcp_probe = [&](const std::string& address) -> uint64_t {
    ++probing;
    probes_released.wait();  // every probe waits, as for a node that drops packets
    return address == "a.test:1" ? 11 : 22;
  };
  App app{std::move(services)};

  Answers answers;
  const auto deliver = answers.sink();
  auto wait_for = [&](size_t count) {
    return answers.wait_until(std::chrono::seconds(60),
                              [&](const auto& all) { return all.size() >= count; });
  };
  {
    CommandQueue queue;
    std::promise<void> command_may_end;
    queue.post([released = command_may_end.get_future().share()] { released.wait(); });
    submit_page_request(
        app, queue, R"({"id":1,"cmd":"ping_node","args":{"server":"a.test","port":1}})", deliver);
    submit_page_request(
        app, queue, R"({"id":2,"cmd":"ping_node","args":{"server":"b.test","port":2}})", deliver);
    submit_page_request(app, queue, R"({"id":3,"cmd":"get_version"})", deliver);
    for (int i = 0; i < 60000 && probing < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(probing.load(), 2) << "both probes run at once, while the queue is held";
    probes_may_end.set_value();
    ASSERT_TRUE(wait_for(2));
    const auto first = answers.copy();
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()),
              (std::set<std::string>{R"({"id":1,"ok":11})", R"({"id":2,"ok":22})"}))
        << "each answer is matched to its call by its id";
    command_may_end.set_value();
    ASSERT_TRUE(wait_for(3));
    EXPECT_EQ(answers.copy()[2], R"({"id":3,"ok":"v0.1.0"})") << "other commands stay on the queue";
  }
}

// A subscription server that trickles, an account server that stalls, and a page of dark nodes
// whose probes fill their lane: a disconnect asked for meanwhile is answered at once.
TEST(PageBridgeTest, ADisconnectNeverWaitsBehindDownloadsOrProbes) {
  testing::FakeOs os;
  AppServices services{os.services()};
  std::promise<void> network_may_end;
  std::shared_future<void> network_released = network_may_end.get_future().share();
  std::atomic<int> waiting{0};
  services.http = [&](const HttpRequest&) -> Result<HttpResponse> {
    ++waiting;
    network_released.wait();
    return Error{"Timeout was reached"};
  };
  services.tcp_probe = [&](const std::string&) -> uint64_t {
    ++waiting;
    network_released.wait();
    return 0;
  };
  App app{std::move(services)};

  Answers answers;
  const auto deliver = answers.sink();
  {
    CommandQueue queue;
    const std::vector<std::string> downloads = {
        R"({"id":"sub","cmd":"fetch_nodes_cmd","args":{"url":"https://sub.test/s"}})",
        R"({"id":"info","cmd":"user_info","args":{"url":"https://sub.test/s"}})",
        R"({"id":"login","cmd":"nb_login","args":{"email":"a@b.test","password":"pw"}})",
        R"({"id":"update","cmd":"check_update"})"};
    for (const auto& request : downloads) submit_page_request(app, queue, request, deliver);
    for (size_t i = 0; i < kBesideWorkers + 8; ++i) {
      submit_page_request(app, queue,
                          R"({"id":"p","cmd":"ping_node","args":{"server":"dark.test","port":1}})",
                          deliver);
    }
    submit_page_request(app, queue, R"({"id":"stop","cmd":"disconnect"})", deliver);
    EXPECT_TRUE(answers.wait_until(std::chrono::seconds(30), [](const auto& all) {
      return std::find(all.begin(), all.end(), R"({"id":"stop","ok":null})") != all.end();
    })) << "the disconnect waited for the network";
    EXPECT_EQ(answers.copy().size(), 1u) << "only the disconnect could answer yet";
    EXPECT_GE(waiting.load(), 4) << "the downloads were under way beside the queue";
    network_may_end.set_value();
    EXPECT_TRUE(answers.wait_until(std::chrono::seconds(30), [&](const auto& all) {
      return all.size() == downloads.size() + kBesideWorkers + 8 + 1;
    })) << "every request still gets its answer";
  }
}

// Both shells hear only their own page; anything else is dropped and said in the log.
TEST(PageBridgeTest, OnlyTheOwnPagesMessagesAreHeardTheRestAreLogged) {
  const struct {
    const char* uri;
    bool heard;
  } cases[] = {
      {"nimbrel://app/index.html", true},
      {"http://nimbrel.localhost/index.html", false},
      {"nimbrel://app.evil/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) {
    testing::FakeOs os;
    App app{AppServices{os.services()}};
    EXPECT_EQ(accept_page_message(app, c.uri, "nimbrel://app"), c.heard) << c.uri;
    const auto expected_lines =
        c.heard ? std::vector<std::string>{}
                : std::vector<std::string>{kForeignMessageLine + std::string(c.uri)};
    EXPECT_EQ(os.log_lines, expected_lines) << c.uri;
    if (!c.heard) {
      EXPECT_EQ(os.log_path, os.data_dir / "connect.log");
    }
  }
}

}  // namespace
}  // namespace nimbrel
