#pragma once
// One step of an assistant's turn as servers and the local run both send it, tagged by
// "kind" (its text, or its position in an array), and the state of a job's run. Both travel
// inside server events and are made by the local run, so they live below either.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "libs/contracts/usage.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/error.h"
#include "platform/json/output.h"
#include "platform/json/variant.h"

namespace nimbrel::json {
class Reader;
}

namespace nimbrel::contracts {

struct ChatStep {
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct ToolCall {
    std::string name;
    nlohmann::json arguments;
    friend bool operator==(const ToolCall&, const ToolCall&) = default;
  };
  struct Citation {
    codec::Ulid vault;
    std::string path;
    std::optional<std::string> anchor;
    friend bool operator==(const Citation&, const Citation&) = default;
  };
  struct Confirm {
    std::string id;
    std::string action;
    codec::Ulid vault;
    std::string path;
    std::optional<std::string> to;
    std::optional<std::uint32_t> rewrites;
    friend bool operator==(const Confirm&, const Confirm&) = default;
  };
  struct Done {
    Usage usage;
    friend bool operator==(const Done&, const Done&) = default;
  };
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // How the last tool call ended: done, or failed with the text the model was given.
  struct ToolResult {
    std::string name;
    bool failed = false;
    std::optional<std::string> message;  // the failure's text
    friend bool operator==(const ToolResult&, const ToolResult&) = default;
  };
  // In the order of their numeric tags.
  std::variant<Text, ToolCall, Citation, Confirm, Done, Error, ToolResult> kind;

  // The next value of `reader`: an object with "kind" among its keys, or an array led by it.
  static Result<ChatStep, json::Error> read(json::Reader& reader);
  static Result<ChatStep, std::string> deserialize(const nlohmann::json& value);
  // Tagged by "kind" with its text; absent optional fields left out.
  nlohmann::json serialize() const;
  friend bool operator==(const ChatStep&, const ChatStep&) = default;
};

// The step as a field of another record (platform/json/record.h).
struct ChatStepCodec {
  Result<ChatStep, json::Error> decode(json::Reader& reader) const { return ChatStep::read(reader); }
  void encode(const ChatStep& step, json::Output& out) const;
};
inline constexpr ChatStepCodec as_chat_step{};

enum class JobStatus : std::uint8_t { queued, running, ok, failed, over_budget, scope_violation, canceled };
inline constexpr std::array<std::string_view, 7> job_status_names{
    "queued", "running", "ok", "failed", "over_budget", "scope_violation", "canceled"};
constexpr auto json_enum(json::tag_t<JobStatus>) { return json::enumeration<JobStatus>(job_status_names); }

}  // namespace nimbrel::contracts
