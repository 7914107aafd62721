#include "libs/agent/providers/proxy.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "libs/agent/providers/http_call.h"
#include "libs/contracts/api_error.h"
#include "platform/json/messages.h"
#include "platform/json/record.h"
#include "platform/json/tagged.h"

namespace nimbrel::agent {

namespace {

constexpr std::array<std::string_view, 3> event_tags{"text", "toolCall", "done"};

Result<ProviderEvent, json::Error> read_content(std::size_t tag, json::Reader& in) {
  if (tag == 0) {
    auto kind = in.peek();
    if (!kind) return fail(kind.error());
    if (*kind != json::Kind::string) return fail(in.invalid_type("a string"));
    return ProviderEvent{ProviderEvent::Text{in.read_string()}};
  }
  if (tag == 1) {
    auto call = read_tool_call(in);
    if (!call) return fail(call.error());
    return ProviderEvent{std::move(*call)};
  }
  auto usage = json::as_record<Usage>.decode(in);
  if (!usage) return fail(usage.error());
  return ProviderEvent{ProviderEvent::Done{std::move(*usage)}};
}

Result<ProviderEvent, json::Error> read_event(std::string_view data) {
  json::Reader reader = json::Reader::from_text(data);
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  std::size_t tag = 0;
  json::Fragment content;
  if (*kind == json::Kind::object) {
    reader.enter_object();
    std::optional<std::size_t> found_tag;
    std::optional<json::Fragment> found_content;
    for (;;) {
      auto key = reader.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      if (**key == "type") {
        if (found_tag) return fail(reader.error(json::duplicate_field("type")));
        auto t = json::read_tag_name(reader, event_tags);
        if (!t) return fail(t.error());
        found_tag = *t;
      } else if (**key == "data") {
        if (found_content) return fail(reader.error(json::duplicate_field("data")));
        auto c = reader.capture();
        if (!c) return fail(c.error());
        found_content = std::move(*c);
      } else if (auto s = reader.skip(); !s) {
        return fail(s.error());
      }
    }
    if (!found_tag) return fail(reader.error(json::missing_field("type")));
    if (!found_content) return fail(reader.error(json::missing_field("data")));
    tag = *found_tag;
    content = std::move(*found_content);
  } else if (*kind == json::Kind::array) {
    reader.enter_array();
    auto more = reader.next_element();
    if (!more) return fail(more.error());
    if (!*more) return fail(reader.error(json::invalid_length(0, "tuple of 2 elements")));
    auto t = json::read_tag_name(reader, event_tags);
    if (!t) return fail(t.error());
    tag = *t;
    more = reader.next_element();
    if (!more) return fail(more.error());
    if (!*more) return fail(reader.error(json::invalid_length(1, "tuple of 2 elements")));
    auto c = reader.capture();
    if (!c) return fail(c.error());
    content = std::move(*c);
    more = reader.next_element();
    if (!more) return fail(more.error());
    if (*more) return fail(reader.extra_elements(2));
  } else {
    return fail(reader.invalid_type("adjacently tagged enum Event"));
  }
  if (auto end = reader.finish(); !end) return fail(end.error());
  json::Reader fields = json::Reader::from_fragment(std::move(content));
  return read_content(tag, fields);
}

// The shortest decimal text of the single-precision value, read back as a double, which the
// JSON writer then prints the same way (0.7, 1.0).
nlohmann::ordered_json shortest_temperature(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

}  // namespace

nlohmann::ordered_json proxy_body(const Request& request) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["model"] = request.model;
  body["system"] = request.system;
  body["messages"] = nlohmann::ordered_json::array();
  for (const auto& message : request.messages) body["messages"].push_back(message_json(message));
  body["tools"] = nlohmann::ordered_json::array();
  for (const auto& tool : request.tools) {
    nlohmann::ordered_json t = nlohmann::ordered_json::object();
    t["name"] = tool.name;
    t["description"] = tool.description;
    t["schema"] = nlohmann::ordered_json(tool.schema);
    body["tools"].push_back(std::move(t));
  }
  if (request.json_schema) body["jsonSchema"] = nlohmann::ordered_json(*request.json_schema);
  body["maxTokens"] = request.max_tokens;
  if (request.temperature) body["temperature"] = shortest_temperature(*request.temperature);
  return body;
}

Result<ProviderEvent, std::string> read_proxy_event(std::string_view data) {
  auto event = read_event(data);
  if (event) return std::move(*event);
  auto document = contracts::ApiError::deserialize(data);
  if (document) return fail(std::move(document->error.message));
  return fail("event is not JSON: " + document.error().message());
}

runtime::asio::awaitable<void> read_proxy_events(SseReader events, std::string name, ProviderSink sink) {
  bool answered = false;  // the server passed on an item of the model's
  bool ended = false;     // the closing marker came
  for (;;) {
    Pulled pulled = co_await pull_event(events, sink);
    if (pulled.failed) co_return;
    if (!pulled.event) break;
    std::string_view data = pulled.event->data;
    if (is_done_marker(data)) {
      ended = true;
      break;
    }
    auto event = read_proxy_event(data);
    if (!event) {
      ProviderEvent item_out = protocol_error(name, events.outside_text(event.error()));
      co_await send_event(sink, std::move(item_out));
      co_return;
    }
    const bool done = std::holds_alternative<ProviderEvent::Done>(event->value);
    answered = true;
    const bool sent = co_await send_event(sink, std::move(*event));
    if (!sent || done) co_return;
  }
  // The server ends a whole answer with its Done; a stream that stops short of it was cut.
  if (answered && !ended) {
    co_await send_event(sink, cut_short(name));
    co_return;
  }
  ProviderEvent item_out = {ProviderEvent::Done{{}, answered ? std::nullopt : std::optional(events.came_back())}};
  co_await send_event(sink, std::move(item_out));
}

}  // namespace nimbrel::agent
