#pragma once
// The Chat Completions dialect: the request body and the reading of its streamed chunks.
// Text goes out chunk by chunk; tool-call pieces collect by index and go out, parsed, when
// the answer ends ("[DONE]" or the end of the body), followed by Done with the usage.
#include <string>

#include <nlohmann/json.hpp>

#include "libs/agent/providers/provider.h"
#include "libs/agent/providers/sse_reader.h"

namespace nimbrel::agent {

// Bounds the wire leaves open, each ending the stream with a Protocol error.
inline constexpr std::size_t tool_arguments_limit = std::size_t{16} << 20;
inline constexpr std::uint64_t tool_call_index_limit = 255;

nlohmann::json chat_body(const Request& request);

// The items of one message in each dialect, in part order (other parts skipped).
nlohmann::json chat_user_items(const std::vector<Part>& parts);
nlohmann::json chat_tool_call_items(const std::vector<Part>& parts);
nlohmann::json chat_tool_result_messages(const std::vector<Part>& parts);

// Empty or blank text gives {}; otherwise the JSON value, or Protocol "tool arguments are not
// JSON: {reason}".
Result<nlohmann::json, contracts::ProviderError> parse_tool_arguments(const std::string& name,
                                                                      std::string_view text);

runtime::asio::awaitable<void> read_chat_events(SseReader events, std::string name, ProviderSink sink);

}  // namespace nimbrel::agent
