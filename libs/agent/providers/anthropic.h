#pragma once
// The Messages API dialect: content blocks with prompt-cache marks, and the typed events of
// its stream. Text goes out as it arrives; a tool block goes out at its stop, parsed; the
// "structured_output" tool's arguments go out as text instead.
#include <string>

#include <nlohmann/json.hpp>

#include "libs/agent/providers/provider.h"
#include "libs/agent/providers/sse_reader.h"

namespace nimbrel::agent {

inline constexpr std::string_view anthropic_version = "2023-06-01";

nlohmann::json anthropic_body(const Request& request);

runtime::asio::awaitable<void> read_anthropic_events(SseReader events, std::string name, ProviderSink sink);

}  // namespace nimbrel::agent
