#pragma once
// A message's references resolved for display, and the message view the commands answer:
// each reference shows its target's title and snippet read from the vault file now, or
// {"kind", "unavailable": true} when the target cannot be read.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.h"
#include "libs/e2e/message_records.h"
#include "platform/json/record.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

// A message may name a file of any size: only this much of it is read for a preview, and
// only the first preview_chars characters of that take part.
inline constexpr std::size_t preview_read_bytes = 256 * 1024;
inline constexpr std::size_t preview_chars = 65'536;

struct RefPreview {
  std::string title;
  std::string snippet;
  friend bool operator==(const RefPreview&, const RefPreview&) = default;
};

// Title and snippet by kind: "event" (the VEVENT of the uid, else the first), "task" (the
// line), "file" (its name, no snippet), anything else a page (front-matter title or the file
// stem; the body made compact, at most 200 characters and "…").
RefPreview ref_preview(std::string_view kind, std::string_view path, std::optional<std::uint64_t> line,
                       const std::optional<std::string>& uid, std::string_view text);

// A reference as shown: a target that could be read has vault, path, title and snippet (and
// line and uid as the reference gave them); one that could not has only kind and unavailable.
struct MessageRef {
  std::string kind;
  std::optional<std::string> vault;
  std::optional<std::string> path;
  std::optional<std::string> title;
  std::optional<std::string> snippet;
  std::optional<nlohmann::json> line;
  std::optional<nlohmann::json> uid;
  bool unavailable = false;
};
constexpr auto json_record(json::tag_t<MessageRef>) {
  return json::record(
      "MessageRef",
      json::required("kind", &MessageRef::kind)
          .describe("What the reference points at, as it gave it: \"note\" (a page, also when it named none), "
                    "\"task\", \"event\" or \"file\""),
      json::optional("vault", &MessageRef::vault).describe("The target's vault id; absent when unavailable"),
      json::optional("path", &MessageRef::path).describe("The target's path in its vault; absent when unavailable"),
      json::optional("title", &MessageRef::title)
          .describe("The target's title as read now: a page's front matter title, an event's summary, or else "
                    "the file's name without extension (with it for a file); absent when unavailable"),
      json::optional("snippet", &MessageRef::snippet)
          .describe("A page's text or a task's line made compact (at most 200 characters), an event's start, "
                    "empty for a file; absent when unavailable"),
      json::optional("line", &MessageRef::line)
          .describe("A task's line (1 is the first), passed on as the reference gave it, of any type; absent "
                    "when it gave none or when unavailable"),
      json::optional("uid", &MessageRef::uid)
          .describe("An event's UID, passed on as the reference gave it, of any type; absent when it gave none or "
                    "when unavailable"),
      json::defaulted("unavailable", &MessageRef::unavailable)
          .omit_if_default()
          .describe("true when the target cannot be read here; absent otherwise"));
}

// A message as this device keeps it.
struct MessageView {
  std::string at;
  std::string conversation;
  std::optional<std::string> edited_at;
  std::string id;
  std::vector<std::string> mentions;
  std::optional<nlohmann::json> notice;
  std::vector<MessageRef> refs;
  std::string sender;
  std::string text;
  bool unreadable = false;
};
constexpr auto json_record(json::tag_t<MessageView>) {
  return json::record(
      "MessageView", json::required("at", &MessageView::at).describe("When the server took the message (RFC 3339)"),
      json::required("conversation", &MessageView::conversation).describe("The conversation's id"),
      json::optional("editedAt", &MessageView::edited_at)
          .describe("When the message was last edited (RFC 3339); absent when never edited"),
      json::required("id", &MessageView::id).describe("The message's id"),
      json::required("mentions", &MessageView::mentions).describe("User ids the message mentions"),
      json::optional("notice", &MessageView::notice)
          .describe("For a notice in place of a message (a changed key, say), its record as it was kept, "
                    "free-form; absent for a message"),
      json::required("refs", &MessageView::refs).describe("The message's references, in order"),
      json::required("sender", &MessageView::sender).describe("The sender's user id"),
      json::required("text", &MessageView::text).describe("The message's text"),
      json::defaulted("unreadable", &MessageView::unreadable)
          .omit_if_default()
          .describe("true when this device cannot open the message; absent otherwise"));
}

// Never fails.
runtime::asio::awaitable<MessageRef> resolve_message_ref(SharedState state, nlohmann::json ref);
// The references one after another, in order.
runtime::asio::awaitable<std::vector<MessageRef>> resolve_message_refs(SharedState state,
                                                                        std::vector<nlohmann::json> refs);
runtime::asio::awaitable<MessageView> message_view(SharedState state, e2e::LocalMessage message);

}  // namespace nimbrel::app::messages
