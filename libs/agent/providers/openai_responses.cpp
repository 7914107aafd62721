#include "libs/agent/providers/openai_responses.h"

#include "libs/agent/providers/http_call.h"
#include "libs/agent/providers/openai_chat.h"
#include "platform/json/reader.h"

namespace nimbrel::agent {

namespace {



std::string failure_message(const nlohmann::json& value) {
  if (value.contains(nlohmann::json::json_pointer("/response/error/message"))) {
    const auto& m = value.at(nlohmann::json::json_pointer("/response/error/message"));
    return m.is_string() ? m.get<std::string>() : "response failed";
  }
  const auto* m = json_member(value, "message");
  return m && m->is_string() ? m->get<std::string>() : "response failed";
}

}  // namespace

nlohmann::json responses_user_items(const std::vector<Part>& parts) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& part : parts) {
    if (const auto* t = std::get_if<Part::Text>(&part.value)) {
      items.push_back({{"type", "input_text"}, {"text", t->text}});
    } else if (const auto* i = std::get_if<Part::Image>(&part.value)) {
      items.push_back({{"type", "input_image"}, {"image_url", "data:" + i->mime + ";base64," + i->data_base64}});
    }
  }
  return items;
}

nlohmann::json responses_assistant_text_items(const std::vector<Part>& parts) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& part : parts) {
    if (const auto* t = std::get_if<Part::Text>(&part.value)) items.push_back({{"type", "output_text"}, {"text", t->text}});
  }
  return items;
}

nlohmann::json responses_tool_result_items(const std::vector<Part>& parts) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& part : parts) {
    if (const auto* r = std::get_if<Part::ToolResult>(&part.value)) {
      items.push_back({{"type", "function_call_output"}, {"call_id", r->call_id}, {"output", r->content}});
    }
  }
  return items;
}

nlohmann::json responses_body(const Request& request) {
  nlohmann::json input = nlohmann::json::array();
  for (const auto& message : request.messages) {
    switch (message.role) {
      case Role::user:
        input.push_back({{"role", "user"}, {"content", responses_user_items(message.content)}});
        break;
      case Role::assistant: {
        auto texts = responses_assistant_text_items(message.content);
        if (!texts.empty()) input.push_back({{"role", "assistant"}, {"content", std::move(texts)}});
        for (const auto& part : message.content) {
          const auto* c = std::get_if<ToolCall>(&part.value);
          if (!c) continue;
          input.push_back({{"type", "function_call"},
                           {"call_id", c->id},
                           {"name", c->name},
                           {"arguments", compact_text(c->arguments)}});
        }
        break;
      }
      case Role::tool:
        for (auto& item : responses_tool_result_items(message.content)) input.push_back(std::move(item));
        break;
    }
  }
  nlohmann::json body = {{"model", request.model},
                         {"instructions", request.system},
                         {"input", std::move(input)},
                         {"stream", true},
                         {"max_output_tokens", request.max_tokens}};
  if (request.temperature) body["temperature"] = widened_temperature(*request.temperature);
  if (!request.tools.empty()) {
    nlohmann::json tools = nlohmann::json::array();
    for (const auto& tool : request.tools) {
      tools.push_back({{"type", "function"}, {"name", tool.name}, {"description", tool.description}, {"parameters", tool.schema}});
    }
    body["tools"] = std::move(tools);
  }
  if (request.json_schema) {
    body["text"] = {{"format", {{"type", "json_schema"}, {"name", "output"}, {"schema", *request.json_schema}, {"strict", true}}}};
  }
  return body;
}

runtime::asio::awaitable<void> read_responses_events(SseReader events, std::string name, ProviderSink sink) {
  Usage usage;
  bool answered = false;  // a model spoke: text, a tool call or the response's end
  bool ended = false;     // the response's end came
  for (;;) {
    Pulled pulled = co_await pull_event(events, sink);
    if (pulled.failed) co_return;
    if (!pulled.event) break;
    SseEvent& event = *pulled.event;
    auto value = data_json(event.data);
    if (!value) continue;
    std::string type;
    if (event.event) {
      type = std::move(*event.event);
    } else if (const auto* t = json_member(*value, "type"); t && t->is_string()) {
      type = t->get<std::string>();
    }
    if (type.empty()) continue;
    if (type == "response.output_text.delta") {
      const auto* delta = json_member(*value, "delta");
      if (!delta || !delta->is_string()) continue;
      answered = true;
      ProviderEvent item_out = {ProviderEvent::Text{delta->get<std::string>()}};
      const bool sent = co_await send_event(sink, std::move(item_out));
      if (!sent) co_return;
    } else if (type == "response.output_item.done") {
      const auto* it = json_member(*value, "item");
      const auto* kind = it ? json_member(*it, "type") : nullptr;
      if (!kind || *kind != "function_call") continue;
      const auto* args = json_member(*it, "arguments");
      auto arguments = parse_tool_arguments(name, args && args->is_string() ? args->get<std::string>() : "");
      if (!arguments) {
        ProviderEvent item_out = {ProviderEvent::Error{std::move(arguments.error())}};
        co_await send_event(sink, std::move(item_out));
        co_return;
      }
      const auto* id = json_member(*it, "call_id");
      const auto* call_name = json_member(*it, "name");
      ToolCall call{id && id->is_string() ? id->get<std::string>() : "call_0",
                    call_name && call_name->is_string() ? call_name->get<std::string>() : "", std::move(*arguments)};
      answered = true;
      ProviderEvent item_out = {std::move(call)};
      const bool sent = co_await send_event(sink, std::move(item_out));
      if (!sent) co_return;
    } else if (type == "response.completed" || type == "response.incomplete") {
      answered = ended = true;
      const nlohmann::json::json_pointer at("/response/usage");
      if (!value->contains(at)) continue;
      const auto& u = value->at(at);
      usage = Usage{static_cast<std::uint32_t>(usage_count(u, "input_tokens")),
                    static_cast<std::uint32_t>(usage_count(u, "output_tokens")), usage_cost(u)};
    } else if (type == "error" || type == "response.failed") {
      ProviderEvent item_out = protocol_error(name, events.outside_text(failure_message(*value)));
      co_await send_event(sink, std::move(item_out));
      co_return;
    }
  }
  if (answered && !ended) {
    co_await send_event(sink, cut_short(name));
    co_return;
  }
  ProviderEvent item_out = {ProviderEvent::Done{usage, answered ? std::nullopt : std::optional(events.came_back())}};
  co_await send_event(sink, std::move(item_out));
}

}  // namespace nimbrel::agent
