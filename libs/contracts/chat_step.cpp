/*
 * Maps each kind of chat step to and from JSON through one field table per alternative. Reading
 * first separates the "kind" tag from the other fields, then lets the tag choose which
 * alternative's table reads them; writing takes the tag from the alternative the variant holds.
 * The list of kind names and the variant must therefore stay in the same order.
 */
#include "libs/contracts/chat_step.h"

#include "libs/contracts/wire_records.h"
#include "platform/json/record.h"
#include "platform/json/tagged.h"

namespace nimbrel::contracts {

namespace {

// Works both ways: the call operator parses a ULID when reading, with the failure as text, and
// format gives the text when writing.
struct StepIdFromText {
  Result<codec::Ulid, std::string> operator()(std::string text) const {
    auto id = codec::Ulid::parse(text);
    if (!id) return fail(std::string(codec::message(id.error())));
    return *id;
  }
  std::string format(const codec::Ulid& id) const { return id.to_string(); }
};
constexpr auto as_step_id = json::string_then(StepIdFromText{});

// Each name stands at the index of its alternative in ChatStep::kind: "text" is 0, "done" 4,
// "toolResult" 6. A new kind goes at the end of both, since an insertion would shift the numeric
// tags after it.
constexpr std::array<std::string_view, 7> step_kinds{"text", "toolCall", "citation", "confirm", "done", "error",
                                                     "toolResult"};
constexpr json::Tagging step_tagging{"kind", "ChatStep", step_kinds, true};

}  // namespace

// These overloads are found through the alternative's type in the tag argument, so they sit in the
// type's own namespace and not in the unnamed one above.
constexpr auto json_record(json::tag_t<ChatStep::Text>) {
  return json::variant_record("ChatStep::Text", json::required("text", &ChatStep::Text::text));
}
constexpr auto json_record(json::tag_t<ChatStep::ToolCall>) {
  return json::variant_record("ChatStep::ToolCall", json::required("name", &ChatStep::ToolCall::name),
                              json::required("arguments", &ChatStep::ToolCall::arguments));
}
constexpr auto json_record(json::tag_t<ChatStep::Citation>) {
  return json::variant_record("ChatStep::Citation", json::required("vault", &ChatStep::Citation::vault, as_step_id),
                              json::required("path", &ChatStep::Citation::path, as_normalized_path),
                              json::optional("anchor", &ChatStep::Citation::anchor));
}
// Both paths, the required "path" and the optional "to", go through the same path codec, so a
// target is held to the same rules as the source.
constexpr auto json_record(json::tag_t<ChatStep::Confirm>) {
  return json::variant_record("ChatStep::Confirm", json::required("id", &ChatStep::Confirm::id),
                              json::required("action", &ChatStep::Confirm::action),
                              json::required("vault", &ChatStep::Confirm::vault, as_step_id),
                              json::required("path", &ChatStep::Confirm::path, as_normalized_path),
                              json::optional("to", &ChatStep::Confirm::to, as_normalized_path),
                              json::optional("rewrites", &ChatStep::Confirm::rewrites));
}
constexpr auto json_record(json::tag_t<ChatStep::Done>) {
  return json::variant_record("ChatStep::Done", json::required("usage", &ChatStep::Done::usage));
}
constexpr auto json_record(json::tag_t<ChatStep::Error>) {
  return json::variant_record("ChatStep::Error", json::required("message", &ChatStep::Error::message));
}

// A result without "failed" reads as a success, as the member starts out false; "message" may be
// missing whether or not the call failed.
constexpr auto json_record(json::tag_t<ChatStep::ToolResult>) {
  return json::variant_record("ChatStep::ToolResult", json::required("name", &ChatStep::ToolResult::name),
                              json::defaulted("failed", &ChatStep::ToolResult::failed),
                              json::optional("message", &ChatStep::ToolResult::message));
}

void ChatStepCodec::encode(const ChatStep& step, json::Output& out) const {
  json::write_tagged(out, step_tagging, step.kind);
}

// An error from either stage, the split or the chosen alternative's fields, is passed on
// unchanged.
Result<ChatStep, json::Error> ChatStep::read(json::Reader& reader) {
  auto parts = json::split_tagged(reader, step_tagging);
  if (!parts) return fail(parts.error());
  auto kind = json::read_alternative<decltype(ChatStep::kind)>(std::move(*parts));
  if (!kind) return fail(kind.error());
  return ChatStep{std::move(*kind)};
}

// Reads an already parsed value with the same code as read, but keeps only the message of a
// failure. The step is moved into a new result because the two error types differ.
Result<ChatStep, std::string> ChatStep::deserialize(const nlohmann::json& value) {
  json::Reader reader = json::Reader::from_value(value);
  auto step = read(reader);
  if (!step) return fail(step.error().message());
  return std::move(*step);
}

// A parsed value holds its keys in byte order; nothing here can fail to be written.
nlohmann::json ChatStep::serialize() const { return *json::to_value(*this, ChatStepCodec{}); }

}  // namespace nimbrel::contracts
