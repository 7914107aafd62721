#include "app/updates/manifest.h"

#include "app/state/app_state.h"
#include "app/server_access/server_api.h"
#include "app/updates/release_records.h"
#include "platform/json/record.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::updates {
namespace {

// The answer's text, or the error request_json would give.
runtime::asio::awaitable<Result<std::string, ShellError>> get_text(const http::Client& client, std::string url,
                                                                   std::chrono::milliseconds stall) {
  std::string body;
  // Named first: the co_await rule of docs/architecture.md.
  StatusCheck any_status;
  PieceSink append = [&](std::string_view piece) {
    body.append(piece);
    return Result<void, std::error_code>{};
  };
  auto fetched =
      co_await fetch_capped(client, std::move(url), manifest_cap, stall, std::move(any_status), std::move(append));
  if (!fetched) co_return fail(fetch_error(fetched.error()));
  if (auto read = answer_json(*fetched, body); !read) co_return fail(std::move(read.error()));
  co_return body;
}

// Read from the text, so that a key given twice is seen. Every other refusal is the one the
// answer's JSON value gets (the text reader calls an array's extra elements "trailing
// characters"), and a body that is no JSON reads as the JSON text it would have been taken for.
template <class T>
Result<T, json::Error> read_answer(const std::string& body) {
  if (unicode::trim(body).empty()) return json::from_value<T>(nullptr);
  auto read = json::from_text<T>(body);
  if (read) return read;
  const auto value = json::parse_text(body);
  if (!value && value.error().reason == json::too_deep) return read;
  if (!value) return json::from_value<T>(nlohmann::json(body));
  if (auto from_value = json::from_value<T>(*value); !from_value) return from_value;
  return read;  // what the value cannot show: a duplicate key
}

}  // namespace

runtime::asio::awaitable<Result<ServerUpdates, ShellError>> read_release_manifest(std::shared_ptr<AppState> state,
                                                                                   std::string url, std::string name,
                                                                                   UpdateTimings timings) {
  const std::string base = api_base(*state->tunnels.routes, url);
  std::string version_url = base + std::string(api_root) + "/version";
  auto version_text = co_await get_text(state->http, std::move(version_url), timings.stall);
  if (!version_text) co_return fail(std::move(version_text.error()));
  auto info = read_answer<VersionInfo>(*version_text);
  if (!info) co_return fail(ShellError::unavailable(name + ": /version: " + info.error().message()));
  std::string list_url = base + std::string(api_root) + "/updates/app";
  auto list_text = co_await get_text(state->http, std::move(list_url), timings.stall);
  if (!list_text) co_return fail(std::move(list_text.error()));
  auto releases = read_answer<std::vector<AppRelease>>(*list_text);
  auto version = parse_version(info->version);
  if (!version) co_return fail(ShellError::internal("version: " + version.error().message()));
  co_return ServerUpdates{std::move(name), std::move(url), std::move(info->app_support),
                          releases ? std::move(*releases) : std::vector<AppRelease>{}, std::move(*version)};
}

}  // namespace nimbrel::app::updates
