#pragma once
// What a run and a model exchange: the conversation (messages of parts, tool calls), the tools
// offered, and one model call's request. Plain values; their JSON forms are what the chat
// store keeps and what a server's model proxy receives.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "libs/contracts/usage.h"
#include "platform/base/result.h"
#include "platform/json/error.h"

namespace nimbrel::json {
class Reader;
}

namespace nimbrel::agent {

using Usage = contracts::Usage;

enum class Role : std::uint8_t { user, assistant, tool };

struct ToolCall {
  std::string id;
  std::string name;
  nlohmann::json arguments;  // any value, null included, held as the model gave it
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

struct Part {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Image {
    std::string mime;
    std::string data_base64;  // taken as it stands, never decoded here
    friend bool operator==(const Image&, const Image&) = default;
  };
  struct ToolResult {
    std::string call_id;
    std::string content;
    bool is_error = false;
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  std::variant<Text, Image, ToolCall, ToolResult> value;

  static Part text(std::string t) { return Part{Text{std::move(t)}}; }
  friend bool operator==(const Part&, const Part&) = default;
};

struct Message {
  Role role = Role::user;
  std::vector<Part> content;
  friend bool operator==(const Message&, const Message&) = default;
};

struct ToolSpec {
  std::string name;
  std::string description;
  nlohmann::json schema;
  friend bool operator==(const ToolSpec&, const ToolSpec&) = default;
};

// A model may think long before it answers, and a turn may spend all its time in one call;
// silence this long means the stream is dead.
inline constexpr std::chrono::seconds model_idle_limit{180};
inline constexpr std::chrono::seconds model_call_limit{600};

struct Request {
  std::string model;
  std::string system;
  std::vector<Message> messages;
  std::vector<ToolSpec> tools;
  std::optional<nlohmann::json> json_schema;
  std::uint32_t max_tokens = 0;
  std::optional<float> temperature;
  // When the call must be over (the run's deadline); none: model_call_limit from its start.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // A stream that sends nothing for this long ends as timed out.
  std::chrono::seconds idle_limit = model_idle_limit;
  friend bool operator==(const Request&, const Request&) = default;
};

std::string_view role_text(Role role);  // "user", "assistant", "tool"

// Text parts and tool-result contents joined with "\n"; images and tool calls skipped.
std::string message_text(std::span<const Part> parts);

// The JSON forms, keys in declared order ("type" first in a part; "isError" always written).
nlohmann::ordered_json part_json(const Part& part);
nlohmann::ordered_json message_json(const Message& message);

// Strict readers: duplicate keys, a missing required key, a tag or role outside its table or
// a wrong value type fail the whole record. Unknown keys are skipped.
Result<Part, json::Error> read_part(json::Reader& reader);
Result<Message, json::Error> read_message(json::Reader& reader);
Result<ToolCall, json::Error> read_tool_call(json::Reader& reader);
Result<Message, json::Error> message_from_text(std::string_view text);
Result<Part, json::Error> part_from_text(std::string_view text);

// One line for logs: `Request { model: "m", ..., temperature: Some(0.0) }`. Shows all text
// whole, so it goes only to the debug "prompt" event.
std::string debug_text(const Request& request);

// Shortest decimal text of a single-precision value ("0.7", "1.0"); "inf", "NaN" otherwise.
std::string float_text(float value);

}  // namespace nimbrel::agent
