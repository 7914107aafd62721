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

// Never fails.
runtime::asio::awaitable<nlohmann::json> resolve_message_ref(SharedState state, nlohmann::json ref);
// The references one after another, in order.
runtime::asio::awaitable<nlohmann::json> resolve_message_refs(SharedState state, std::vector<nlohmann::json> refs);
// {"at","conversation","editedAt"?,"id","mentions","notice"?,"refs","sender","text","unreadable"?}.
runtime::asio::awaitable<nlohmann::json> message_view(SharedState state, e2e::LocalMessage message);

}  // namespace nimbrel::app::messages
