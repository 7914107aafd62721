/*
 * Reads, writes and checks message bodies, and finds the people a text names with '@'. Reading and
 * writing do not apply the limits, so a caller that needs them has to run the validation itself.
 * The mention search is separate from both and works on the bare text and a list of user ids.
 */
#include "libs/e2e/message_body.h"

#include <algorithm>

#include "platform/base/ascii.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::e2e {

std::string Body::serialize() const { return *json::to_text(*this, json::compact_replacing); }

Result<Body, E2eError> Body::deserialize(std::string_view text) {
  auto body = json::from_text<Body>(text);
  if (!body) return fail(E2eError::from_json(body.error()));
  return std::move(*body);
}

Result<void, E2eError> validate_body(const Body& body) {
  if (body.text.size() > max_body_text_bytes) return fail(E2eError::invalid("text is over 16 KB"));
  if (body.refs.size() > max_body_refs) {
    return fail(E2eError::invalid("a message carries at most " + std::to_string(max_body_refs) + " refs"));
  }
  // Blank text is accepted as soon as there is one ref.
  if (unicode::trim(body.text).empty() && body.refs.empty()) {
    return fail(E2eError::invalid("a message needs text or a ref"));
  }
  return {};
}

namespace {

bool opens_mention(char32_t c) {
  return unicode::is_white_space(c) || std::u32string_view(U"([{<\"'").find(c) != std::u32string_view::npos;
}

bool ends_name(char32_t c) {
  return unicode::is_white_space(c) || std::u32string_view(U",;:!?()[]{}<>\"'").find(c) != std::u32string_view::npos;
}

// The part of a user id before its first '@', cut again before its first '·'.
std::string_view short_name(std::string_view id) {
  // A missing separator gives npos and leaves the id whole; "ann·x@host" becomes "ann·x", then
  // "ann".
  id = id.substr(0, id.find('@'));
  return id.substr(0, id.find("\u00B7"));
}

}  // namespace

std::vector<std::string> mentions_in_text(std::string_view text, const std::vector<std::string>& people) {
  std::vector<std::string> out;
  if (people.empty()) return out;
  std::optional<char32_t> previous;
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Utf8Char c = unicode::decode_utf8_char(text, pos);
    const std::size_t next = pos + c.length;
    // The character before decides: "(@ann" is a mention, "mail@host" is not, because its '@'
    // follows a letter.
    if (c.code_point == U'@' && (!previous || opens_mention(*previous))) {
      std::size_t end = next;
      while (end < text.size()) {
        const unicode::Utf8Char n = unicode::decode_utf8_char(text, end);
        if (ends_name(n.code_point)) break;
        end += n.length;
      }
      // Closing punctuation is not part of the name: "@ann.-" names "ann", while the inner dot of
      // "@a.b" stays.
      std::string_view name = text.substr(next, end - next);
      while (!name.empty() && (name.back() == '.' || name.back() == '-')) name.remove_suffix(1);
      if (!name.empty()) {
        for (const std::string& person : people) {
          if (!equals_ignore_ascii_case(short_name(person), name) && person != name) continue;
          if (std::find(out.begin(), out.end(), person) == out.end()) out.push_back(person);
          // The first match in `people` wins, so of two ids with the same short name only the
          // earlier one can be meant by it.
          break;
        }
      }
    }
    previous = c.code_point;
    pos = next;
  }
  return out;
}

}  // namespace nimbrel::e2e
