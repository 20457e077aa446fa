// A service outage never stops a connection: the last good list of each address is answered when
// a download fails, and a connected client tries once more through its own tunnel.
#include <gtest/gtest.h>

#include <chrono>

#include "app/commands.h"
#include "app/kept_subscription.h"
#include "support/fake_os.h"
#include "support/test_nodes.h"

namespace nimbrel {
namespace {

using testing::FakeOs;
using testing::http_answer;

// The two addresses differ only in their last segment, so a list kept by host alone would wrongly
// answer for both.
constexpr char kAddress[] = "https://sub.example/s/0123456789abcdef0123456789abcdef";
constexpr char kOther[] = "https://sub.example/s/ffffffffffffffffffffffffffffffff";
// One share link per line, so a good download gives exactly two nodes.
constexpr char kTwoNodes[] =
    "ss://YWVzLTEyOC1nY206cGFzcw@tokyo.example:8388#Tokyo\n"
    "ss://YWVzLTEyOC1nY206cGFzcw@osaka.example:8388#Osaka\n";

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The figures travel in a response header, so the body can stay empty.
Result<HttpResponse> with_user_info(std::string value) {
  HttpResponse r;
  r.status = 200;
  r.headers = {{"subscription-userinfo", std::move(value)}};
  return r;
}

// A new fixture is built for each test, so kept files, requests and the recorded node never carry
// over. os comes before app because app is built from its services, and members are destroyed in
// reverse order.
class KeptSubscription : public ::testing::Test {
 protected:
  FakeOs os;
  App app{AppServices{os.services()}};

  CommandResult fetch(const char* url) { return commands::fetch_nodes_cmd(app, std::string(url)); }
  // Records a node without running connect, so no core starts and no queued answer is used. That
  // is enough for the download retry, which looks only at whether current_node has a value.
  void connected() {
    *app.state.current_node.lock() =
        testing::ss_test_node("Tokyo", "tokyo.example", 8388, "c", "p");
  }
};

TEST_F(KeptSubscription, EveryKindOfFailureAnswersTheLastGoodListOfThatAddressOnly) {
  os.http_answers.push_back(http_answer(200, kTwoNodes));
  // Taken just before the download. Together with now_seconds() read later it brackets the kept
  // time, so the test needs no fake clock.
  const int64_t before = now_seconds();
  const auto good = fetch(kAddress);
  ASSERT_TRUE(good) << good.error();
  ASSERT_EQ(good->size(), 2u);
  EXPECT_FALSE((*good)[0].contains(kFetchedAtKey)) << "a fresh list carries no age";

  struct Case {
    const char* what;
    Result<HttpResponse> answer;
  };
  // Covers both ways to fail: no response at all, and a response that is of no use, the last one
  // even with status 200.
  const Case failures[] = {
      {"server down", Error{"Couldn't connect to server"}},
      {"too slow", Error{"Timeout was reached"}},
      {"503", http_answer(503, "")},
      {"garbage body", http_answer(200, "<html>maintenance</html>")},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.what);
    // One answer is enough for each round: no node is recorded, so the failed download is not
    // tried again through the tunnel.
    os.http_answers.push_back(c.answer);
    // The rounds share one file: a failed download does not touch it, and a kept answer is not
    // written back, so the time in it stays that of the good download.
    const auto kept = fetch(kAddress);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      // Copied so that the time can be taken out; what is left must equal the node of the fresh
      // answer.
      auto node = (*kept)[i];
      const auto age = node[kFetchedAtKey].get<int64_t>();
      EXPECT_GE(age, before);
      EXPECT_LE(age, now_seconds());
      node.erase(kFetchedAtKey);
      EXPECT_EQ(node, (*good)[i]) << "the node's own keys come back as they were";
    }
  }
  // Another address never gets this one's list: the failure's own text.
  os.http_answers.push_back(http_answer(503, ""));
  const auto other = fetch(kOther);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "http status: 503");
  // Nor an address that was never fetched, with no list at all.
  os.http_answers.push_back(http_answer(200, "<html></html>"));
  // Here the status is fine and the body is not, so the text comes from parsing rather than from
  // HTTP.
  EXPECT_EQ(fetch(kOther).error(), "订阅解析失败");
}

TEST_F(KeptSubscription, TheFileIsNamedByAHashAndReplacedByTheNextGoodList) {
  os.http_answers.push_back(http_answer(200, kTwoNodes));
  // Used as a file name, this address would lead out of the data directory. The checks below want
  // one file, directly inside it, with no trace of the address in its name.
  ASSERT_TRUE(fetch("../../etc/passwd"));
  ASSERT_EQ(os.files.size(), 1u);
  const auto file = os.files.begin()->first;
  EXPECT_EQ(file.parent_path(), os.data_dir);
  EXPECT_EQ(file, kept_nodes_path(os.data_dir, "../../etc/passwd"));
  EXPECT_EQ(file.filename().string().find("passwd"), std::string::npos);

  os.http_answers.push_back(
      http_answer(200, "ss://YWVzLTEyOC1nY206cGFzcw@nara.example:8388#Nara\n"));
  // The name depends on the address alone, so this list overwrites the first one and the failure
  // below can answer only with Nara.
  ASSERT_TRUE(fetch("../../etc/passwd"));
  os.http_answers.push_back(Error{"Couldn't connect to server"});
  const auto kept = fetch("../../etc/passwd");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0]["name"], "Nara");

  // A damaged file is no list.
  os.files[file] = "{\"fetched_at\": 5, \"nodes\": [{\"name\": \"x\"}]}";
  // The damaged text is still valid JSON, but its node has nothing except a name. Decoding gives
  // no list, so the download's own error is answered.
  os.http_answers.push_back(Error{"Couldn't connect to server"});
  EXPECT_EQ(fetch("../../etc/passwd").error(), "Couldn't connect to server");
}

TEST_F(KeptSubscription, TheUserInfoIsKeptTheSameWay) {
  os.http_answers.push_back(with_user_info("upload=1; download=2; total=3; expire=4"));
  const auto good = commands::user_info(app, std::string(kAddress));
  ASSERT_TRUE(good) << good.error();
  os.http_answers.push_back(http_answer(502, ""));
  auto kept = commands::user_info(app, std::string(kAddress));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_GT((*kept)[kFetchedAtKey].get<int64_t>(), 0);
  // Apart from the time, the kept answer must match the fresh one key for key.
  kept->erase(kFetchedAtKey);
  EXPECT_EQ(*kept, *good);
  os.http_answers.push_back(http_answer(502, ""));
  EXPECT_EQ(commands::user_info(app, std::string(kOther)).error(), "http status: 502");
}

TEST_F(KeptSubscription, ConnectedAFailedDownloadIsTriedOnceThroughTheOwnTunnel) {
  // Not connected: one request, straight.
  os.http_answers.push_back(Error{"Connection reset by peer"});
  EXPECT_FALSE(fetch(kAddress));
  ASSERT_EQ(os.requests.size(), 1u);
  EXPECT_FALSE(os.requests[0].proxy);

  connected();
  os.requests.clear();
  // Answers are used in the order they were queued: the error meets the direct request, the list
  // meets the retry.
  os.http_answers.push_back(Error{"Connection reset by peer"});
  os.http_answers.push_back(http_answer(200, kTwoNodes));
  const auto through = fetch(kAddress);
  ASSERT_TRUE(through) << through.error();
  EXPECT_EQ(through->size(), 2u);
  // A list fetched through the tunnel is as fresh as a direct one, so it carries no time either.
  EXPECT_FALSE((*through)[0].contains(kFetchedAtKey));
  ASSERT_EQ(os.requests.size(), 2u);
  EXPECT_FALSE(os.requests[0].proxy);
  // The retry differs from the first request only in its proxy, the core's HTTP listener on this
  // machine; the address asked for stays the same.
  EXPECT_EQ(os.requests[1].proxy, "127.0.0.1:10809");
  EXPECT_EQ(os.requests[1].url, kAddress);

  // Both fail: exactly two requests, then the kept list; no third try.
  os.requests.clear();
  os.http_answers.push_back(http_answer(503, ""));
  os.http_answers.push_back(Error{"Proxy CONNECT aborted"});
  // The list answered here is the one the successful retry above stored, since a download is kept
  // whichever way it came.
  const auto kept = fetch(kAddress);
  ASSERT_TRUE(kept);
  EXPECT_TRUE((*kept)[0].contains(kFetchedAtKey));
  EXPECT_EQ(os.requests.size(), 2u);

  // The user info too.
  os.requests.clear();
  os.http_answers.push_back(Error{"Connection reset by peer"});
  os.http_answers.push_back(with_user_info("upload=7"));
  const auto info = commands::user_info(app, std::string(kAddress));
  ASSERT_TRUE(info) << info.error();
  // One figure in the header is enough for a valid answer.
  EXPECT_EQ((*info)["upload"], 7);
  ASSERT_EQ(os.requests.size(), 2u);
  EXPECT_EQ(os.requests[1].proxy, "127.0.0.1:10809");
}

}  // namespace
}  // namespace nimbrel
