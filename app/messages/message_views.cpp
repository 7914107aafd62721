/*
 * Turns a stored message into the view shown to the user, with a title and snippet for each file
 * it refers to. message_view resolves the references in turn; for each, resolve_message_ref reads
 * a bounded prefix of the target through read_file_prefix, reduces it to valid text and lets
 * ref_preview choose the preview by kind. A target that cannot be read becomes an unavailable
 * reference and does not fail the message. The parsing helpers work on views into the text they
 * are given, so that text must outlive their results.
 */
#include "app/messages/message_views.h"

#include "app/records/ids.h"
#include "app/remote/remote_read.h"
#include "app/vaults/vault_files.h"
#include "libs/vaultstore/store_registry.h"
#include "app/vaults/vault_lookup.h"
#include "platform/json/record.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::messages {
namespace {

using Json = nlohmann::json;

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view file_stem(std::string_view path) {
  // The directory is cut off first, so a dot in a folder name is never taken for the extension:
  // "v1.2/plan.draft.md" gives "plan.draft".
  const std::string_view name = last_component(path);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// A final line break opens no further line: "a\r\n\nb\n" gives "a", "" and "b". The lines are
// views into `text`.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A carriage return is dropped only as part of a line break; one at the very end of the text
    // stays.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// The first `limit` characters (scalar values) of the text.
std::string_view first_chars(std::string_view text, std::size_t limit, bool* cut = nullptr) {
  std::size_t pos = 0;
  // Advancing by whole decoded characters keeps the cut from splitting one, so `limit` counts
  // characters and not bytes.
  for (std::size_t n = 0; n < limit && pos < text.size(); ++n) pos += unicode::decode_utf8_char(text, pos).length;
  if (cut) *cut = pos < text.size();
  return text.substr(0, pos);
}

// Joins the words with single spaces, so line breaks and indentation vanish: "a\n\n  b" becomes "a
// b". The 200-character limit applies to the joined text, and the ellipsis comes on top of it.
std::string compact(std::string_view text) {
  std::string out;
  for (const std::string_view piece : unicode::split_white_space(text)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  bool cut = false;
  std::string shown(first_chars(out, 200, &cut));
  if (cut) shown += "\u2026";
  return shown;
}

// The title is empty when there is no block or no usable title line. The body points into the text
// that was parsed.
struct FrontMatter {
  std::optional<std::string> title;
  std::string_view body;
};

// Removes any number of quotes of either kind from both ends, without asking that they match. A
// value of quotes alone becomes empty, which front_matter treats as no title.
std::string_view strip_quotes(std::string_view value) {
  value = unicode::trim(value);
  while (!value.empty() && (value.front() == '\'' || value.front() == '"')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\'' || value.back() == '"')) value.remove_suffix(1);
  return value;
}

FrontMatter front_matter(std::string_view text) {
  // Until a closing marker is found, the whole text counts as body, so a page that merely begins
  // with a rule loses nothing.
  FrontMatter out{std::nullopt, text};
  std::size_t open = 0;
  if (text.starts_with("---\n")) open = 4;
  else if (text.starts_with("---\r\n")) open = 5;
  else return out;
  // The search starts at the line break that ends the opening marker, so an empty block is closed
  // too: in "---\n---\nHi", open is 4 and close is 3.
  const auto close = text.find("\n---", open - 1);
  if (close == std::string_view::npos) return out;
  // For that empty block close lies before open, and the plain difference would wrap around; the
  // length is 0 instead.
  const std::string_view block = text.substr(open, close >= open ? close - open : 0);
  for (const std::string_view line : lines_of(block)) {
    if (!line.starts_with("title:")) continue;
    const std::string_view value = strip_quotes(line.substr(6));
    // An empty title does not end the search; a later title line in the block may still supply
    // one.
    if (!value.empty()) {
      out.title = std::string(value);
      break;
    }
  }
  // Skips the four bytes of the line break and dashes, then the line breaks after them. In the
  // example above this gives 7, then 8, and the body is "Hi".
  std::size_t body = close + 4;
  while (body < text.size() && (text[body] == '\r' || text[body] == '\n')) ++body;
  out.body = text.substr(std::min(body, text.size()));
  return out;
}

std::optional<std::string_view> property(const std::vector<std::string_view>& event, std::string_view name) {
  for (const std::string_view line : event) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    // Parameters after a semicolon are not part of the name: "DTSTART;VALUE=DATE:X" is found as
    // DTSTART with the value X.
    if (const auto semi = key.find(';'); semi != std::string_view::npos) key = key.substr(0, semi);
    if (key == name) return line.substr(colon + 1);
  }
  return std::nullopt;
}

RefPreview event_preview(std::string_view path, const std::optional<std::string>& uid, std::string_view text) {
  std::vector<std::vector<std::string_view>> events;
  std::optional<std::vector<std::string_view>> open;
  for (std::string_view line : lines_of(text)) {
    while (!line.empty() && unicode::is_white_space(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (line == "BEGIN:VEVENT") {
      // A new BEGIN discards an event that was never closed, and one still open at the end of the
      // text is not kept either, so only complete events can be chosen.
      open.emplace();
    } else if (line == "END:VEVENT") {
      if (open) events.push_back(std::move(*open));
      open.reset();
    } else if (open) {
      open->push_back(line);
    }
  }
  const std::vector<std::string_view>* chosen = nullptr;
  for (const auto& event : events) {
    // Without a uid the first event matches. With one, an event lacking a UID line compares as
    // none and is passed over.
    if (!uid || property(event, "UID") == std::optional<std::string_view>(*uid)) {
      chosen = &event;
      break;
    }
  }
  // These are the fallbacks: if no event matches, the preview keeps the file's stem and an empty
  // snippet. An event without a summary keeps the stem as well.
  RefPreview out{std::string(file_stem(path)), ""};
  if (!chosen) return out;
  if (const auto summary = property(*chosen, "SUMMARY")) out.title = std::string(*summary);
  if (const auto start = property(*chosen, "DTSTART")) out.snippet = std::string(*start);
  return out;
}

RefPreview task_preview(std::string_view path, std::optional<std::uint64_t> line, std::string_view text) {
  const auto all = lines_of(text);
  std::string_view chosen;
  if (line && *line <= all.size()) {
    chosen = all[*line == 0 ? 0 : *line - 1];
  } else {
    // Without a line, or with one past the end, the first line after the front matter stands in.
    const auto body = lines_of(front_matter(text).body);
    if (!body.empty()) chosen = body.front();
  }
  return {std::string(file_stem(path)), compact(chosen)};
}

// The end of the last whole UTF-8 character within the bytes.
std::string_view whole_characters(std::string_view bytes) {
  std::size_t back = 0;
  // Steps back over continuation bytes to the byte that should start the last character.
  while (back < 4 && back < bytes.size() && (static_cast<unsigned char>(bytes[bytes.size() - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back < bytes.size()) {
    const std::size_t lead = bytes.size() - 1 - back;
    const auto c = unicode::decode_utf8_char(bytes, lead);
    // Only a character broken off by the end of the bytes is dropped. For a text ending in E2 80,
    // the start of a three-byte character, back is 1 and both bytes go. Invalid bytes further in
    // are left for the caller's UTF-8 check.
    if (!c.valid && lead + 4 > bytes.size()) return bytes.substr(0, lead);
  }
  return bytes;
}

// At most preview_read_bytes of the file, as fs_read reaches it (path rules, visibility,
// the local copy or the server's); none when it cannot be read.
runtime::asio::awaitable<std::optional<std::string>> read_file_prefix(SharedState state, std::string vault,
                                                                      std::string path) {
  auto target = command_vault(*state, vault);
  if (!target) co_return std::nullopt;
  auto normal = checked_path(path);
  if (!normal) co_return std::nullopt;
  // Visibility is checked on the normalized path and before either kind of read, so a hidden file
  // looks the same as an unreadable one.
  if (!require_visible(*state, target->id, *normal)) co_return std::nullopt;
  std::string bytes;
  if (const auto* remote = std::get_if<ServerCopy>(&target->target)) {
    auto file = co_await remote_read_file(state, remote->server, target->id, *normal, preview_read_bytes);
    if (!file) co_return std::nullopt;
    bytes.assign(file->bytes.begin(), file->bytes.end());
  } else {
    auto answer = co_await state->stores->read(target->id, *normal);
    if (!answer) co_return std::nullopt;
    while (bytes.size() < preview_read_bytes) {
      auto item = co_await answer->bytes->next();
      // An empty item is the end of the stream, while an item holding an error gives up the whole
      // read, including bytes already collected. An empty file thus yields an empty string and not
      // none.
      if (!item) break;
      if (!*item) co_return std::nullopt;
      const std::size_t room = preview_read_bytes - bytes.size();
      const auto& chunk = **item;
      // The last chunk is cut to the room left, so the result never exceeds the limit even when a
      // chunk crosses it.
      bytes.append(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(std::min(room, chunk.size())));
    }
  }
  co_return std::move(bytes);
}

}  // namespace

// An unknown kind is treated as a page. A "file" ignores the text, yet resolve_message_ref has
// read it by then, so an unreadable file still shows as unavailable.
RefPreview ref_preview(std::string_view kind, std::string_view path, std::optional<std::uint64_t> line,
                       const std::optional<std::string>& uid, std::string_view text) {
  if (kind == "event") return event_preview(path, uid, text);
  if (kind == "task") return task_preview(path, line, text);
  if (kind == "file") return {std::string(last_component(path)), ""};
  const FrontMatter matter = front_matter(text);
  return {matter.title.value_or(std::string(file_stem(path))), compact(matter.body)};
}

runtime::asio::awaitable<MessageRef> resolve_message_ref(SharedState state, Json ref) {
  std::string kind = "note";
  if (ref.is_object()) {
    if (const auto it = ref.find("kind"); it != ref.end() && it->is_string()) kind = it->get<std::string>();
  }
  // Prepared first so that each early exit answers with the kind the reference gave, or "note"
  // when it gave none.
  MessageRef unavailable{.kind = kind, .unavailable = true};
  if (!ref.is_object()) co_return unavailable;
  const auto vault = ref.find("vault");
  const auto path = ref.find("path");
  if (vault == ref.end() || !vault->is_string() || path == ref.end() || !path->is_string()) co_return unavailable;
  auto bytes = co_await read_file_prefix(state, vault->get<std::string>(), path->get<std::string>());
  if (!bytes) co_return unavailable;
  // A file that is not text previews as empty, as its fs_read answer has no "text".
  std::string_view text = whole_characters(*bytes);
  if (!unicode::is_valid_utf8(text) || text.find('\0') != std::string_view::npos) text = {};
  text = first_chars(text, preview_chars);

  std::optional<std::uint64_t> line;
  // A line that is negative, fractional or not a number does not steer the preview, though the
  // result still carries it as given.
  if (const auto it = ref.find("line"); it != ref.end() && it->is_number_unsigned()) line = it->get<std::uint64_t>();
  else if (it != ref.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) line = it->get<std::uint64_t>();
  std::optional<std::string> uid;
  if (const auto it = ref.find("uid"); it != ref.end() && it->is_string()) uid = it->get<std::string>();

  RefPreview preview = ref_preview(kind, path->get<std::string>(), line, uid, text);
  // Copies the value whatever its type; null counts as not given.
  const auto given = [&](const char* key) -> std::optional<Json> {
    if (const auto it = ref.find(key); it != ref.end() && !it->is_null()) return *it;
    return std::nullopt;
  };
  co_return MessageRef{.kind = std::move(kind),
                       .vault = vault->get<std::string>(),
                       .path = path->get<std::string>(),
                       .title = std::move(preview.title),
                       .snippet = std::move(preview.snippet),
                       .line = given("line"),
                       .uid = given("uid")};
}

runtime::asio::awaitable<std::vector<MessageRef>> resolve_message_refs(SharedState state, std::vector<Json> refs) {
  std::vector<MessageRef> out;
  out.reserve(refs.size());
  // An unavailable target still adds an entry, so the results match the references in number and
  // order.
  for (Json& ref : refs) out.push_back(co_await resolve_message_ref(state, std::move(ref)));
  co_return out;
}

runtime::asio::awaitable<MessageView> message_view(SharedState state, e2e::LocalMessage message) {
  std::vector<MessageRef> refs = co_await resolve_message_refs(state, std::move(message.refs));
  co_return MessageView{.at = std::move(message.at),
                        .conversation = std::move(message.conversation),
                        .edited_at = std::move(message.edited_at),
                        .id = std::move(message.id),
                        .mentions = std::move(message.mentions),
                        .notice = std::move(message.notice),
                        .refs = std::move(refs),
                        .sender = std::move(message.sender),
                        .text = std::move(message.text),
                        .unreadable = message.unreadable};
}

}  // namespace nimbrel::app::messages
