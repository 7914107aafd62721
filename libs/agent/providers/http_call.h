#pragma once
// The HTTP side every provider shares: post the call, judge the answer's head, and hand the
// body to a reading task that feeds a bounded channel of 64 events.
//
// Provider calls carry keys (authorization, x-api-key, endpoint headers), so they follow no
// redirect: a 3xx answer is Http with its status rather than an empty stream read as success.
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "libs/agent/providers/provider.h"
#include "libs/agent/providers/sse_reader.h"
#include "platform/http/client.h"

namespace nimbrel::agent {

// 401, 403: AuthFailed; 408, 504: TimedOut; 429: RateLimited; any other: Http.
contracts::ProviderError provider_error_from_status(const std::string& name, int status);

// Appends each header in key order after those already there (a name present already is
// then sent twice). A name or value the client refuses fails the send before the network.
void add_endpoint_headers(http::Request& request, const std::map<std::string, std::string>& headers);

// The reading task of one answer: reads `events`, sends items into `sink`, and returns after
// its last item or when a send fails.
using EventTask = runtime::asio::awaitable<void> (*)(SseReader events, std::string name, ProviderSink sink);

// Sends `request` (POST, accept text/event-stream) and, for a status below 300, starts
// `task` on the caller's executor and answers the stream. The call's limits are the model
// call's (`call`: its deadline and idle limit), not the client's defaults.
runtime::asio::awaitable<Result<ProviderStream, contracts::ProviderError>> post_event_stream(
    const http::Client& client, http::Request request, std::string name, EventTask task, const Request& call);

// The next event of the answer. At the end of the body: none. A reader error is sent as the
// stream's last item and gives none with `failed` set.
struct Pulled {
  std::optional<SseEvent> event;
  bool failed = false;
};
runtime::asio::awaitable<Pulled> pull_event(SseReader& events, ProviderSink& sink);

// An event's data as a JSON value (strict: depth limit, one value); none when it is not one.
std::optional<nlohmann::json> data_json(std::string_view data);

// Whether the data, white space around it aside, is the end marker "[DONE]".
bool is_done_marker(std::string_view data);

// Sends one item; false when the consumer is gone.
runtime::asio::awaitable<bool> send_event(ProviderSink& sink, ProviderEvent event);

// The error item's provider error, as the three adapters send it.
inline ProviderEvent protocol_error(const std::string& name, std::string text) {
  return {ProviderEvent::Error{{contracts::ProviderError::Protocol{name, std::move(text)}}}};
}

// The error item of a stream that ended after the model began and before it finished.
inline ProviderEvent cut_short(const std::string& name) {
  return {ProviderEvent::Error{cut_off_answer(name, "the stream ended before the model finished")}};
}

// The member of an object, or null when the value is no object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& value, const char* key);
// A usage count: the member when it is a non-negative integer, else 0.
std::uint64_t usage_count(const nlohmann::json& usage, const char* key);
// Any JSON number under "cost", else none.
std::optional<double> usage_cost(const nlohmann::json& usage);

// Compact JSON text; invalid UTF-8 in strings replaced.
std::string compact_text(const nlohmann::json& value);

// Temperatures in the vendor formats: the single-precision value widened (0.7 goes out as
// 0.699999988079071); not finite: null.
nlohmann::json widened_temperature(float value);

}  // namespace nimbrel::agent
