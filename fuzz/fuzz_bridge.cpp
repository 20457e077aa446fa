// The bridge's request and argument decoding, through the headless runner's line handler, limited
// to commands that touch neither the network nor the system: the App's opener only records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/cli_runner.h"
#include "app/url_check.h"
#include "common/json_input.h"
#include "subscription/node_info.h"
#include "support/fake_app_services.h"

namespace {

constexpr std::string_view kHarmless[] = {"get_version", "get_tun_mode", "set_tun_mode",
                                          "open_site"};

bool harmless(std::string_view name) {
  for (const auto h : kHarmless) {
    if (h == name) return true;
  }
  return false;
}

// Every answer is one JSON object with exactly one of "ok" and "err", beside at most the
// request's "id" echoed back.
void check_answer(const std::string& line) {
  const auto answer = nlohmann::json::parse(line, nullptr, false);
  if (!answer.is_object()) std::abort();
  const bool one_outcome = answer.contains("ok") != answer.contains("err");
  const std::size_t expected_size = answer.contains("id") ? 2 : 1;
  if (!one_outcome || answer.size() != expected_size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  nimbrel::testing::FakeAppServices recorder;
  nimbrel::App app{recorder.services()};
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  if (data[0] & 0x80) {
    // The whole line is fuzzed. It is passed on only when the runner's own parser would route it
    // to a harmless command, or cannot read it at all.
    try {
      const auto request = nimbrel::parse_json_keeping_duplicates(rest);
      if (request.is_object()) {
        const auto cmd = request.find("cmd");
        if (cmd != request.end() && cmd->is_string() && !harmless(cmd->get<std::string>())) {
          return 0;
        }
      }
    } catch (const nlohmann::json::exception&) {
    }
    check_answer(nimbrel::run_cli_line(app, rest));
  } else {
    // A harmless command with fuzzed arguments. They are spliced in only when they are one
    // complete JSON value, so that they cannot add a second "cmd" beside them.
    nlohmann::json args;
    try {
      args = nimbrel::parse_json_keeping_duplicates(rest);
    } catch (const nlohmann::json::exception&) {
      return 0;
    }
    const std::string line = R"({"cmd":")" +
                             std::string(kHarmless[data[0] % std::size(kHarmless)]) +
                             R"(","args":)" + std::string(rest) + "}";
    check_answer(nimbrel::run_cli_line(app, line));

    // A node argument on its own: whatever node_from_json accepts survives its JSON form.
    if (auto node = nimbrel::node_from_json(args)) {
      const auto again =
          nimbrel::node_from_json(nlohmann::json::parse(nimbrel::node_to_json(*node).dump()));
      if (!again || !(*again == *node)) std::abort();
    }
  }
  for (const auto& url : recorder.opened_urls) {
    if (!nimbrel::is_web_url(url)) std::abort();
  }
  return 0;
}
