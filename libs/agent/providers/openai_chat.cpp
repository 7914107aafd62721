#include "libs/agent/providers/openai_chat.h"

#include <optional>
#include <vector>

#include "libs/agent/providers/chat_chunk.h"
#include "libs/agent/providers/http_call.h"
#include "platform/json/reader.h"

namespace nimbrel::agent {

namespace {

std::string image_data_url(const Part::Image& image) { return "data:" + image.mime + ";base64," + image.data_base64; }

std::string joined_texts(const std::vector<Part>& parts, bool& any) {
  std::string out;
  any = false;
  for (const auto& part : parts) {
    const auto* t = std::get_if<Part::Text>(&part.value);
    if (!t) continue;
    if (any) out += '\n';
    out += t->text;
    any = true;
  }
  return out;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

struct PartialCall {
  std::string id;
  std::string name;
  std::string arguments;
};

}  // namespace

nlohmann::json chat_user_items(const std::vector<Part>& parts) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& part : parts) {
    if (const auto* t = std::get_if<Part::Text>(&part.value)) {
      items.push_back({{"type", "text"}, {"text", t->text}});
    } else if (const auto* i = std::get_if<Part::Image>(&part.value)) {
      items.push_back({{"type", "image_url"}, {"image_url", {{"url", image_data_url(*i)}}}});
    }
  }
  return items;
}

nlohmann::json chat_tool_call_items(const std::vector<Part>& parts) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& part : parts) {
    const auto* c = std::get_if<ToolCall>(&part.value);
    if (!c) continue;
    items.push_back({{"id", c->id},
                     {"type", "function"},
                     {"function", {{"name", c->name}, {"arguments", compact_text(c->arguments)}}}});
  }
  return items;
}

nlohmann::json chat_tool_result_messages(const std::vector<Part>& parts) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& part : parts) {
    const auto* r = std::get_if<Part::ToolResult>(&part.value);
    if (!r) continue;
    items.push_back({{"role", "tool"}, {"tool_call_id", r->call_id}, {"content", r->content}});
  }
  return items;
}

nlohmann::json chat_body(const Request& request) {
  nlohmann::json messages = nlohmann::json::array();
  messages.push_back({{"role", "system"}, {"content", request.system}});
  for (const auto& message : request.messages) {
    switch (message.role) {
      case Role::user: {
        nlohmann::json items = chat_user_items(message.content);
        bool all_text = true;
        for (const auto& item : items) all_text = all_text && item["type"] == "text";
        nlohmann::json content = items;
        if (all_text) {
          bool any = false;
          content = joined_texts(message.content, any);
        }
        messages.push_back({{"role", "user"}, {"content", std::move(content)}});
        break;
      }
      case Role::assistant: {
        bool any = false;
        std::string text = joined_texts(message.content, any);
        nlohmann::json out = {{"role", "assistant"}, {"content", any ? nlohmann::json(text) : nlohmann::json()}};
        nlohmann::json calls = chat_tool_call_items(message.content);
        if (!calls.empty()) out["tool_calls"] = std::move(calls);
        messages.push_back(std::move(out));
        break;
      }
      case Role::tool:
        for (auto& m : chat_tool_result_messages(message.content)) messages.push_back(std::move(m));
        break;
    }
  }
  nlohmann::json body = {{"model", request.model},
                         {"messages", std::move(messages)},
                         {"stream", true},
                         {"stream_options", {{"include_usage", true}}},
                         {"max_tokens", request.max_tokens}};
  if (request.temperature) body["temperature"] = widened_temperature(*request.temperature);
  if (!request.tools.empty()) {
    nlohmann::json tools = nlohmann::json::array();
    for (const auto& tool : request.tools) {
      tools.push_back({{"type", "function"},
                       {"function", {{"name", tool.name}, {"description", tool.description}, {"parameters", tool.schema}}}});
    }
    body["tools"] = std::move(tools);
  }
  if (request.json_schema) {
    body["response_format"] = {{"type", "json_schema"},
                               {"json_schema", {{"name", "output"}, {"schema", *request.json_schema}, {"strict", true}}}};
  }
  return body;
}

Result<nlohmann::json, contracts::ProviderError> parse_tool_arguments(const std::string& name,
                                                                      std::string_view text) {
  if (is_blank(text)) return nlohmann::json::object();
  auto value = json::parse_text(text);
  if (!value) {
    return fail(contracts::ProviderError{
        contracts::ProviderError::Protocol{name, "tool arguments are not JSON: " + value.error().message()}});
  }
  return std::move(*value);
}

runtime::asio::awaitable<void> read_chat_events(SseReader events, std::string name, ProviderSink sink) {
  std::vector<PartialCall> calls;
  Usage usage;
  bool answered = false;  // a model spoke: text, a tool call or its finish reason
  bool ended = false;     // a finish reason or the closing marker came
  for (;;) {
    Pulled pulled = co_await pull_event(events, sink);
    if (pulled.failed) co_return;
    if (!pulled.event) break;
    const std::string& data = pulled.event->data;
    if (is_done_marker(data)) {
      ended = true;
      break;
    }
    auto plain = read_plain_chat_chunk(data);
    auto chunk = plain ? Result<ChatChunk, json::Error>(std::move(*plain)) : read_chat_chunk(data);
    if (!chunk) {
      ProviderEvent item_out = protocol_error(name, "chunk is not JSON: " + chunk.error().message());
      co_await send_event(sink, std::move(item_out));
      co_return;
    }
    if (!chunk->is_object) continue;
    if (chunk->error) {
      const auto& e = *chunk->error;
      std::string message = "error";
      if (e.is_object()) {
        if (const auto it = e.find("message"); it != e.end() && it->is_string()) message = it->get<std::string>();
      }
      ProviderEvent item_out = protocol_error(name, events.outside_text(message));
      co_await send_event(sink, std::move(item_out));
      co_return;
    }
    if (chunk->usage && !chunk->usage->is_null()) {
      const auto& u = *chunk->usage;
      usage = u.is_object() ? Usage{static_cast<std::uint32_t>(usage_count(u, "prompt_tokens")),
                                    static_cast<std::uint32_t>(usage_count(u, "completion_tokens")), usage_cost(u)} : Usage{};
    }
    if (chunk->finished) answered = ended = true;
    if (chunk->content && !chunk->content->empty()) {
      answered = true;
      ProviderEvent item_out = {ProviderEvent::Text{std::move(*chunk->content)}};
      const bool sent = co_await send_event(sink, std::move(item_out));
      if (!sent) co_return;
    }
    for (auto& piece : chunk->pieces) {
      if (piece.index > tool_call_index_limit) {
        ProviderEvent item_out = protocol_error(name, "tool call index " + std::to_string(piece.index) + " is too large");
        co_await send_event(sink, std::move(item_out));
        co_return;
      }
      if (calls.size() < piece.index + 1) calls.resize(piece.index + 1);
      auto& call = calls[piece.index];
      if (piece.id) call.id = std::move(*piece.id);
      if (piece.name) call.name += *piece.name;
      if (piece.arguments) {
        if (call.arguments.size() + piece.arguments->size() > tool_arguments_limit) {
          ProviderEvent item_out = protocol_error(name, "tool arguments too large");
          co_await send_event(sink, std::move(item_out));
          co_return;
        }
        call.arguments += *piece.arguments;
      }
    }
  }
  if (!calls.empty()) answered = true;
  // A reply the model never finished is no answer, and none of its calls may run.
  if (answered && !ended) {
    co_await send_event(sink, cut_short(name));
    co_return;
  }
  for (std::size_t n = 0; n < calls.size(); ++n) {
    auto arguments = parse_tool_arguments(name, calls[n].arguments);
    if (!arguments) {
      ProviderEvent item_out = {ProviderEvent::Error{std::move(arguments.error())}};
      co_await send_event(sink, std::move(item_out));
      co_return;
    }
    std::string id = calls[n].id.empty() ? "call_" + std::to_string(n) : std::move(calls[n].id);
    ProviderEvent item_out = {ToolCall{std::move(id), std::move(calls[n].name), std::move(*arguments)}};
    const bool sent = co_await send_event(sink, std::move(item_out));
    if (!sent) {
      co_return;
    }
  }
  ProviderEvent item_out = {ProviderEvent::Done{usage, answered ? std::nullopt : std::optional(events.came_back())}};
  co_await send_event(sink, std::move(item_out));
}

}  // namespace nimbrel::agent
