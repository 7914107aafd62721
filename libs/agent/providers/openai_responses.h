#pragma once
// The Responses dialect: typed events, whole tool calls. Text deltas and finished function
// calls go out as they come; the completion events only store the usage, which goes out with
// Done when the body ends. Data that is not JSON is skipped.
#include <string>

#include <nlohmann/json.hpp>

#include "libs/agent/providers/provider.h"
#include "libs/agent/providers/sse_reader.h"

namespace nimbrel::agent {

nlohmann::json responses_body(const Request& request);

nlohmann::json responses_user_items(const std::vector<Part>& parts);
nlohmann::json responses_assistant_text_items(const std::vector<Part>& parts);
nlohmann::json responses_tool_result_items(const std::vector<Part>& parts);

runtime::asio::awaitable<void> read_responses_events(SseReader events, std::string name, ProviderSink sink);

}  // namespace nimbrel::agent
