#pragma once
// A server's chat proxy: the whole call goes to the server as one document in the system's
// own message format, and the server streams back the items themselves ({"type","data"} or
// [tag, content]), "[DONE]", or its error document.
#include <string>

#include <nlohmann/json.hpp>

#include "libs/agent/providers/provider.h"
#include "libs/agent/providers/sse_reader.h"

namespace nimbrel::agent {

// Members in declared order: model, system, messages, tools, jsonSchema?, maxTokens,
// temperature? (its shortest single-precision text: 0.7, 1.0; not finite: null).
nlohmann::ordered_json proxy_body(const Request& request);

// One event's data as the proxy sends it: the item, or the Protocol error that ends the
// stream (the error document's message, else "event is not JSON: {reason}").
Result<ProviderEvent, std::string> read_proxy_event(std::string_view data);

runtime::asio::awaitable<void> read_proxy_events(SseReader events, std::string name, ProviderSink sink);

}  // namespace nimbrel::agent
