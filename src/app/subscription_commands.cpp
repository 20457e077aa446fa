#include <chrono>
#include <mutex>

#include "app/commands.h"
#include "app/kept_subscription.h"
#include "engine/core_ports.h"
#include "subscription/fetch.h"
#include "subscription/tcp_probe.h"
#include "subscription/user_info.h"

namespace nimbrel::commands {
namespace {

int64_t seconds_since_1970() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The same transport, every request through the client's own tunnel (the core's HTTP listener).
HttpTransport through_own_tunnel(const HttpTransport& http) {
  return [http](const HttpRequest& request) {
    HttpRequest proxied = request;
    proxied.proxy = core_address(kCoreHttpPort);
    return http(proxied);
  };
}

// A download that failed is tried once more through the tunnel while connected: the service's
// address may be the one that is blocked. Only this call retries, once, and the retry names its
// proxy itself, so nothing can send it round again: not a second retry, nor the system proxy
// (the client's own requests never take it).
template <typename T, typename Download>
Result<T> download_retried_through_tunnel(App& app, Download download) {
  auto result = download(app.services.http);
  if (result || !app.state.current_node.lock()->has_value()) return result;
  auto again = download(through_own_tunnel(app.services.http));
  return again ? std::move(again) : std::move(result);
}

// Keeping is best effort: a list that cannot be kept is still answered.
void keep(App& app, const std::filesystem::path& file, const std::string& text) {
  const std::lock_guard lock(app.state.kept_lists);
  (void)app.services.files.replace_private(file, text);
}

std::optional<std::string> read_kept(App& app, const std::filesystem::path& file) {
  const std::lock_guard lock(app.state.kept_lists);
  auto text = app.services.files.read(file);
  if (!text || !*text) return std::nullopt;
  return std::move(**text);
}

}  // namespace

CommandResult fetch_nodes_cmd(App& app, const std::optional<std::string>& url) {
  const auto& default_url = app.endpoints.default_subscription_url;
  const std::string address = subscription_address(url, default_url);
  const auto dir = app.services.app_data_dir();
  auto nodes = download_retried_through_tunnel<std::vector<NodeInfo>>(
      app, [&](const HttpTransport& http) { return fetch_nodes(http, url, default_url); });
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (nodes) {
    if (dir)
      keep(app, kept_nodes_path(*dir, address), encode_kept_nodes({seconds_since_1970(), *nodes}));
    for (const NodeInfo& node : *nodes) list.push_back(node_to_json(node));
    app.state.ranking.lock()->set_nodes(*nodes);
    return list;
  }
  // Logged even when a kept list answers: the download itself failed.
  Error failure = logged_failure(app, "subscription download", nodes.error());
  const auto text = dir ? read_kept(app, kept_nodes_path(*dir, address)) : std::nullopt;
  const auto kept = text ? decode_kept_nodes(*text) : std::nullopt;
  if (!kept) return failure;
  for (const NodeInfo& node : kept->nodes) {
    auto value = node_to_json(node);
    value[kFetchedAtKey] = kept->fetched_at;
    list.push_back(std::move(value));
  }
  app.state.ranking.lock()->set_nodes(kept->nodes);
  return list;
}

CommandResult user_info(App& app, const std::optional<std::string>& url) {
  const auto& default_url = app.endpoints.default_subscription_url;
  const std::string address = subscription_address(url, default_url);
  const auto dir = app.services.app_data_dir();
  auto info = download_retried_through_tunnel<UserInfo>(
      app, [&](const HttpTransport& http) { return fetch_user_info(http, url, default_url); });
  if (info) {
    if (dir) {
      keep(app, kept_user_info_path(*dir, address),
           encode_kept_user_info({seconds_since_1970(), *info}));
    }
    return to_json(*info);
  }
  const auto text = dir ? read_kept(app, kept_user_info_path(*dir, address)) : std::nullopt;
  const auto kept = text ? decode_kept_user_info(*text) : std::nullopt;
  if (!kept) return Error{info.error()};
  auto answer = to_json(kept->info);
  answer[kFetchedAtKey] = kept->fetched_at;
  return answer;
}

CommandResult ping_node(App& app, const std::string& server, uint16_t port,
                        const std::optional<std::string>& proto,
                        const std::optional<std::string>& obfs_password) {
  const std::string address = probe_address(server, port);
  const auto probe = node_probe(app.services, proto.value_or(""), obfs_password.value_or(""));
  const uint64_t ms = probe ? probe(address) : 0;
  app.state.ranking.lock()->record(address, ms);
  return ms;
}

}  // namespace nimbrel::commands
