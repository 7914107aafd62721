/*
 * The transport half common to the providers, with small JSON helpers for their stream readers.
 * post_event_stream sends the request, checks the status, and starts the given reader as a
 * detached task that feeds a channel. Failures up to that point come back as a Result; later ones
 * arrive as events in the stream.
 */
#include "libs/agent/providers/http_call.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/runtime/task.h"

namespace nimbrel::agent {

contracts::ProviderError provider_error_from_status(const std::string& name, int status) {
  using E = contracts::ProviderError;
  switch (status) {
    case 401:
    case 403: return {E::AuthFailed{name}};
    case 408:
    case 504: return {E::TimedOut{name}};
    case 429: return {E::RateLimited{name}};
    default: return {E::Http{name, static_cast<std::uint16_t>(status)}};
  }
}

void add_endpoint_headers(http::Request& request, const std::map<std::string, std::string>& headers) {
  // Endpoint headers may hold keys of their own: never shown in a diagnostic text.
  for (const auto& [name, value] : headers) request.header(name, value, true);
}

// False means the channel no longer takes events, and the reader should stop.
runtime::asio::awaitable<bool> send_event(ProviderSink& sink, ProviderEvent event) {
  auto sent = co_await sink.send(std::move(event));
  co_return sent.has_value();
}

// Three outcomes: an event; neither event nor failure at the end of the stream; or failed, with
// the Error event already sent, so the caller must return without sending another.
runtime::asio::awaitable<Pulled> pull_event(SseReader& events, ProviderSink& sink) {
  SseItem item = co_await events.next();
  if (auto* error = std::get_if<contracts::ProviderError>(&item)) {
    ProviderEvent last = {ProviderEvent::Error{std::move(*error)}};
    co_await send_event(sink, std::move(last));
    co_return Pulled{std::nullopt, true};
  }
  if (auto* event = std::get_if<SseEvent>(&item)) co_return Pulled{std::move(*event), false};
  co_return Pulled{};
}

// Empty means the text did not parse; a JSON null is a value and comes back as one.
std::optional<nlohmann::json> data_json(std::string_view data) {
  auto value = json::parse_text(data);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Surrounding blanks are ignored, so " [DONE]\r\n" matches, while empty or blank data does not.
bool is_done_marker(std::string_view data) {
  const auto first = data.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  const auto last = data.find_last_not_of(" \t\r\n");
  return data.substr(first, last - first + 1) == "[DONE]";
}

runtime::asio::awaitable<Result<ProviderStream, contracts::ProviderError>> post_event_stream(
    const http::Client& client, http::Request request, std::string name, EventTask task, const Request& call) {
  request.method = "POST";
  request.follow_redirects = false;
  // A slow model is no dead one: the whole call may take what is left of the run, and only
  // silence (not a low rate) ends it early.
  const auto now = std::chrono::steady_clock::now();
  const auto deadline = call.deadline.value_or(now + model_call_limit);
  // Rounded up, so 0.4 ms left becomes 1 ms. A deadline already past would give a negative time
  // and is raised to 1 ms as well.
  request.timeout = std::max(std::chrono::milliseconds(1),
                             std::chrono::ceil<std::chrono::milliseconds>(deadline - now));
  request.stall_timeout = std::max(std::chrono::seconds(1), call.idle_limit);
  request.min_bytes_per_second = 1;
  // Collected before the request is moved away; the reader receives them further down.
  std::vector<std::string> secrets = request_secrets(request.headers);
  auto opened = co_await client.open(std::move(request));
  if (!opened) co_return fail(provider_error_from_transport(name, opened.error()));
  const int status = opened->status();
  // Redirects are not followed, so a 302 ends here as an Http error.
  if (status >= 300) co_return fail(provider_error_from_status(name, status));
  auto [sink, stream] = runtime::make_channel<ProviderEvent>(provider_event_capacity);
  const auto executor = co_await runtime::asio::this_coro::executor;
  // The task outlives this coroutine, so it is given its own name, the response and the sending
  // end. The caller keeps the receiving end.
  runtime::spawn_detached(executor, task(SseReader(std::move(*opened), name, std::move(secrets)), name, std::move(sink)));
  co_return std::move(stream);
}

// Points into the given value and is valid as long as that is. A member that is null gives a
// pointer to it, not a null pointer.
const nlohmann::json* json_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// Missing, negative, fractional or textual counts all read as 0.
std::uint64_t usage_count(const nlohmann::json& usage, const char* key) {
  const auto* count = json_member(usage, key);
  return count && count->is_number_unsigned() ? count->get<std::uint64_t>() : 0;
}

// Absent is kept apart from 0, so an unreported cost does not look like a free call.
std::optional<double> usage_cost(const nlohmann::json& usage) {
  const auto* cost = json_member(usage, "cost");
  if (!cost || !cost->is_number()) return std::nullopt;
  return cost->get<double>();
}

// Ill-formed UTF-8 becomes the replacement character; the default handler would throw.
std::string compact_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json widened_temperature(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

}  // namespace nimbrel::agent
