/*
 * Turns a Request into a Messages API body, and turns the answering event stream into
 * ProviderEvents on a sink. The two halves share one convention: a JSON schema in the request
 * becomes a forced tool named "structured_output", and the reader sends that tool's arguments as
 * text. While reading, text goes out at once, but tool arguments collect by block index until the
 * block stops. The stream finishes with an Error event, a cut_short event or Done, unless the
 * receiver goes away first.
 */
#include "libs/agent/providers/anthropic.h"

#include <limits>
#include <map>

#include "libs/agent/providers/http_call.h"
#include "libs/agent/providers/openai_chat.h"
#include "platform/json/reader.h"

namespace nimbrel::agent {

namespace {

// The cache mark shared by the last message block, the system text and the last tool.
const nlohmann::json ephemeral = {{"type", "ephemeral"}};

// Keeps the parts that suit the message's role and silently drops the rest, such as an image from
// an assistant. The result may be empty, which anthropic_body relies on to leave the message out.
// Empty text survives from a user but not from an assistant.
nlohmann::json blocks_of(const Message& message) {
  nlohmann::json blocks = nlohmann::json::array();
  for (const auto& part : message.content) {
    if (const auto* t = std::get_if<Part::Text>(&part.value)) {
      if (message.role == Role::user || (message.role == Role::assistant && !t->text.empty())) {
        blocks.push_back({{"type", "text"}, {"text", t->text}});
      }
    } else if (const auto* i = std::get_if<Part::Image>(&part.value)) {
      if (message.role == Role::user) {
        blocks.push_back({{"type", "image"},
                          {"source", {{"type", "base64"}, {"media_type", i->mime}, {"data", i->data_base64}}}});
      }
    } else if (const auto* c = std::get_if<ToolCall>(&part.value)) {
      if (message.role == Role::assistant) {
        blocks.push_back({{"type", "tool_use"}, {"id", c->id}, {"name", c->name}, {"input", c->arguments}});
      }
    } else if (const auto* r = std::get_if<Part::ToolResult>(&part.value)) {
      if (message.role == Role::tool) {
        blocks.push_back(
            {{"type", "tool_result"}, {"tool_use_id", r->call_id}, {"content", r->content}, {"is_error", r->is_error}});
      }
    }
  }
  return blocks;
}



// A null pointer or a value that is no string gives the fallback, so the result of json_member can
// be passed straight in.
std::string text_or(const nlohmann::json* value, std::string fallback = {}) {
  return value && value->is_string() ? value->get<std::string>() : std::move(fallback);
}

// A tool call still being received. The arguments are raw JSON text joined from pieces and may not
// parse until the block stops.
struct ToolBlock {
  std::string id;
  std::string name;
  std::string arguments;
};

}  // namespace

// Neighbouring messages that go out under the same role are joined into one. Tool results travel
// as "user", so assistant, tool, tool, user becomes one assistant message and one user message
// holding the blocks of the last three.
nlohmann::json anthropic_body(const Request& request) {
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& message : request.messages) {
    nlohmann::json blocks = blocks_of(message);
    // Skipping here lets the neighbours join: user, an assistant with nothing but empty text, user
    // ends as a single user message.
    if (blocks.empty()) continue;
    const std::string role = message.role == Role::assistant ? "assistant" : "user";
    if (!messages.empty() && messages.back()["role"] == role && messages.back()["content"].is_array()) {
      for (auto& b : blocks) messages.back()["content"].push_back(std::move(b));
    } else {
      messages.push_back({{"role", role}, {"content", std::move(blocks)}});
    }
  }
  // The mark goes on after the joining is finished; set inside the loop, it could end up on a
  // block that later ones follow.
  if (!messages.empty() && !messages.back()["content"].empty()) messages.back()["content"].back()["cache_control"] = ephemeral;
  nlohmann::json body = {{"model", request.model},
                         {"messages", std::move(messages)},
                         {"max_tokens", request.max_tokens},
                         {"stream", true}};
  if (!request.system.empty()) {
    body["system"] = nlohmann::json::array({{{"type", "text"}, {"text", request.system}, {"cache_control", ephemeral}}});
  }
  if (request.temperature) body["temperature"] = widened_temperature(*request.temperature);
  nlohmann::json tools = nlohmann::json::array();
  for (const auto& tool : request.tools) {
    tools.push_back({{"name", tool.name}, {"description", tool.description}, {"input_schema", tool.schema}});
  }
  // The schema becomes one more tool, and tool_choice obliges the model to call it. The name must
  // match the one read_anthropic_events compares with, or the answer would go out as a tool call.
  if (request.json_schema) {
    tools.push_back({{"name", "structured_output"},
                     {"description", "The answer, as JSON matching the schema."},
                     {"input_schema", *request.json_schema}});
    body["tool_choice"] = {{"type", "tool"}, {"name", "structured_output"}};
  }
  // Runs after the schema tool is added, so the mark lands on the final entry. With no tools the
  // member is left out altogether.
  if (!tools.empty()) {
    tools.back()["cache_control"] = ephemeral;
    body["tools"] = std::move(tools);
  }
  return body;
}

// Takes the reader and the sink by value because the coroutine runs detached from the call that
// started it. A failed send means nobody receives any more, and reading stops without a further
// event.
runtime::asio::awaitable<void> read_anthropic_events(SseReader events, std::string name, ProviderSink sink) {
  Usage usage;
  // Tool blocks that have started but not stopped, by the stream's block index, so pieces of
  // interleaved blocks stay apart.
  std::map<std::uint64_t, ToolBlock> open;
  bool answered = false;  // a model spoke: a content block or the message's end
  bool ended = false;     // the message's end came
  for (;;) {
    Pulled pulled = co_await pull_event(events, sink);
    if (pulled.failed) co_return;
    // No event and no failure means the stream has run out; what that amounts to is decided after
    // the loop.
    if (!pulled.event) break;
    SseEvent& event = *pulled.event;
    auto value = data_json(event.data);
    if (!value) continue;
    // The event's own name wins; the "type" member in the data stands in when there is none.
    std::string kind = event.event ? std::move(*event.event) : text_or(json_member(*value, "type"));
    const std::uint64_t index = value->is_object() ? usage_count(*value, "index") : 0;
    if (kind == "error") {
      const nlohmann::json::json_pointer at("/error/message");
      std::string message = "error";
      if (value->contains(at) && value->at(at).is_string()) message = value->at(at).get<std::string>();
      ProviderEvent item_out = protocol_error(name, events.outside_text(message));
      co_await send_event(sink, std::move(item_out));
      co_return;
    } else if (kind == "message_start") {
      const nlohmann::json::json_pointer at("/message/usage");
      if (!value->contains(at)) continue;
      const auto& u = value->at(at);
      // Adds plain, cache-writing and cache-reading input, so 10, 200 and 3000 give 3210. Clamping
      // each count before the addition keeps the 64-bit sum from wrapping, and clamping the sum
      // makes the narrowing below lossless.
      std::uint64_t sum = 0;
      for (const char* key : {"input_tokens", "cache_creation_input_tokens", "cache_read_input_tokens"}) {
        sum = std::min<std::uint64_t>(sum + std::min<std::uint64_t>(usage_count(u, key), UINT32_MAX), UINT32_MAX);
      }
      usage.input_tokens = static_cast<std::uint32_t>(sum);
    } else if (kind == "message_delta") {
      // A later count replaces the earlier one instead of adding to it: 5 and then 12 leaves 12.
      if (const auto* u = json_member(*value, "usage")) {
        usage.output_tokens = static_cast<std::uint32_t>(u->is_object() ? usage_count(*u, "output_tokens") : 0);
      }
    } else if (kind == "content_block_start") {
      // Set before the block is looked at, so even an unusable block counts as an answer having
      // begun.
      answered = true;
      const auto* block = json_member(*value, "content_block");
      if (!block || !block->is_object()) continue;
      if (text_or(json_member(*block, "type")) == "tool_use") {
        // Arguments start empty and grow from the input_json_delta events; an input given in the
        // start event is not read.
        open[index] = ToolBlock{text_or(json_member(*block, "id")), text_or(json_member(*block, "name")), {}};
      } else if (auto text = text_or(json_member(*block, "text")); !text.empty()) {
        ProviderEvent item_out = {ProviderEvent::Text{std::move(text)}};
        const bool sent = co_await send_event(sink, std::move(item_out));
        if (!sent) co_return;
      }
    } else if (kind == "content_block_delta") {
      const auto* delta = json_member(*value, "delta");
      if (!delta || !delta->is_object()) continue;
      const std::string type = text_or(json_member(*delta, "type"));
      if (type == "text_delta") {
        if (auto text = text_or(json_member(*delta, "text")); !text.empty()) {
          ProviderEvent item_out = {ProviderEvent::Text{std::move(text)}};
          const bool sent = co_await send_event(sink, std::move(item_out));
          if (!sent) co_return;
        }
      } else if (type == "input_json_delta") {
        const auto* piece = json_member(*delta, "partial_json");
        const auto it = open.find(index);
        // A piece for an index without an open tool block is dropped.
        if (!piece || !piece->is_string() || it == open.end()) continue;
        const auto& bytes = piece->get_ref<const std::string&>();
        // Checked before appending, so the collected text never grows past the limit; reaching it
        // exactly is allowed.
        if (it->second.arguments.size() + bytes.size() > tool_arguments_limit) {
          ProviderEvent item_out = protocol_error(name, "tool arguments too large");
          co_await send_event(sink, std::move(item_out));
          co_return;
        }
        it->second.arguments += bytes;
      }
    } else if (kind == "content_block_stop") {
      const auto it = open.find(index);
      // Text blocks are never entered in the map, so their stop ends here.
      if (it == open.end()) continue;
      ToolBlock block = std::move(it->second);
      open.erase(it);
      auto arguments = parse_tool_arguments(name, block.arguments);
      if (!arguments) {
        ProviderEvent item_out = {ProviderEvent::Error{std::move(arguments.error())}};
        co_await send_event(sink, std::move(item_out));
        co_return;
      }
      // Arguments are parsed by now, so the schema answer is written out again as compact JSON,
      // not in the model's own spacing.
      ProviderEvent out = block.name == "structured_output"
                              ? ProviderEvent{ProviderEvent::Text{compact_text(*arguments)}}
                              : ProviderEvent{ToolCall{std::move(block.id), std::move(block.name), std::move(*arguments)}};
      const bool sent = co_await send_event(sink, std::move(out));
      if (!sent) co_return;
    } else if (kind == "message_stop") {
      // Leaves the loop, not just this branch. An end without any content block still counts as
      // answered.
      answered = ended = true;
      break;
    }
  }
  // The model began but its end never came, so this must not pass for a complete answer. Tool
  // blocks still open are discarded.
  if (answered && !ended) {
    co_await send_event(sink, cut_short(name));
    co_return;
  }
  // Without a content block or a message end, Done also carries what came_back returns; after a
  // complete message that field is empty.
  ProviderEvent item_out = {ProviderEvent::Done{usage, answered ? std::nullopt : std::optional(events.came_back())}};
  co_await send_event(sink, std::move(item_out));
}

}  // namespace nimbrel::agent
