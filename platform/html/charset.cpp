/*
 * Finds the encoding an HTML page declares near its start and decodes the page to UTF-8. A scan
 * walks the markup, reads the attributes of each meta tag in lower case, and stops at the first
 * tag that yields a known encoding. The helpers share one position and move it forward, so each
 * goes on where the last one stopped. The declared encoding, or UTF-8 without one, is then passed
 * on with the bytes and the transport's label for the final choice.
 */
#include "platform/html/charset.h"

#include <algorithm>
#include <vector>

#include "platform/base/ascii.h"
#include "platform/unicode/charset.h"

namespace nimbrel::html {

namespace {

// The prescan's white space: no vertical tab.
bool sniff_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct Attribute {
  std::string name, value;
};

// The prescan's reading of one attribute from `at`; none at a ">" or at the end. `at` is left
// where the prescan goes on.
std::optional<Attribute> next_attribute(std::string_view s, std::size_t& at) {
  while (at < s.size() && (sniff_space(s[at]) || s[at] == '/')) ++at;
  if (at >= s.size() || s[at] == '>') return std::nullopt;
  Attribute a;
  for (;; ++at) {
    if (at >= s.size()) return std::nullopt;
    const char c = s[at];
    // A "=" in first place is part of the name: "=a=b" reads as the name "=a" with the value "b".
    if (c == '=' && !a.name.empty()) {
      ++at;
      break;
    }
    if (sniff_space(c)) {
      while (at < s.size() && sniff_space(s[at])) ++at;
      if (at >= s.size()) return std::nullopt;
      // A name followed by space and no "=" has an empty value; `at` already stands on the next
      // attribute.
      if (s[at] != '=') return a;
      ++at;
      break;
    }
    if (c == '/' || c == '>') return a;
    a.name += ascii_lower_char(c);
  }
  while (at < s.size() && sniff_space(s[at])) ++at;
  if (at >= s.size()) return std::nullopt;
  if (s[at] == '"' || s[at] == '\'') {
    const char quote = s[at];
    for (++at; at < s.size(); ++at) {
      if (s[at] == quote) {
        ++at;
        return a;
      }
      a.value += ascii_lower_char(s[at]);
    }
    return std::nullopt;
  }
  if (s[at] == '>') return a;
  for (; at < s.size(); ++at) {
    // A slash does not end an unquoted value, so "charset=utf-8/>" gives "utf-8/".
    if (sniff_space(s[at]) || s[at] == '>') return a;
    a.value += ascii_lower_char(s[at]);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> content_encoding(std::string_view content) {
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = content.find("charset", at);  // the value is lower case already
    if (found == std::string_view::npos) return std::nullopt;
    at = found + 7;
    while (at < content.size() && sniff_space(content[at])) ++at;
    // A "charset" without "=" is passed over and the search goes on behind it: "charset;
    // charset=utf-8" is settled by the second.
    if (at < content.size() && content[at] == '=') break;
  }
  ++at;
  while (at < content.size() && sniff_space(content[at])) ++at;
  if (at >= content.size()) return std::nullopt;
  if (content[at] == '"' || content[at] == '\'') {
    const std::size_t end = content.find(content[at], at + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return unicode::encoding_for_label(content.substr(at + 1, end - at - 1));
  }
  std::size_t end = at;
  while (end < content.size() && !sniff_space(content[end]) && content[end] != ';') ++end;
  return unicode::encoding_for_label(content.substr(at, end - at));
}

namespace {

// One <meta …> from just after its name: the encoding it declares, if it declares one.
std::optional<std::string_view> meta_encoding(std::string_view s, std::size_t& at) {
  std::vector<std::string> seen;
  bool got_pragma = false;
  std::optional<bool> need_pragma;
  // A charset attribute that names no known encoding still counts as the page's say.
  bool charset_given = false;
  std::optional<std::string_view> charset;
  while (auto a = next_attribute(s, at)) {
    // The first of several attributes with the same name counts.
    if (std::find(seen.begin(), seen.end(), a->name) != seen.end()) continue;
    seen.push_back(a->name);
    if (a->name == "http-equiv") {
      got_pragma = got_pragma || a->value == "content-type";
    } else if (a->name == "content") {
      if (auto found = content_encoding(a->value); found && !charset_given) {
        charset = found;
        charset_given = true;
        need_pragma = true;
      }
    } else if (a->name == "charset") {
      // Replaces what a content attribute gave, even when the label is unknown, and the flag keeps
      // a later content from taking over.
      charset = unicode::encoding_for_label(a->value);
      charset_given = true;
      need_pragma = false;
    }
  }
  // Checked after the loop so that the order of attributes does not matter: an encoding from
  // content needs http-equiv="content-type" in the same tag, one from charset does not.
  if (!need_pragma || (*need_pragma && !got_pragma) || !charset) return std::nullopt;
  // The tag was just read byte by byte as ASCII, which UTF-16 text would not allow, so such a
  // claim is taken as UTF-8.
  if (*charset == "UTF-16LE" || *charset == "UTF-16BE") return "UTF-8";
  return charset;
}

}  // namespace

std::optional<std::string_view> declared_encoding(std::string_view bytes) {
  // A declaration beyond this length is not seen, and one cut off by it counts as none.
  const std::string_view s = bytes.substr(0, prescan_length);
  for (std::size_t at = 0; at < s.size(); ++at) {
    if (s[at] != '<') continue;
    const std::string_view rest = s.substr(at);
    if (rest.starts_with("<!--")) {
      // To the first "-->", whose dashes may be those of the opening.
      const std::size_t end = s.find("-->", at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end + 2;
    } else if (rest.size() >= 6 && ascii_lower_char(rest[1]) == 'm' && ascii_lower_char(rest[2]) == 'e' && ascii_lower_char(rest[3]) == 't' &&
               ascii_lower_char(rest[4]) == 'a' && (sniff_space(rest[5]) || rest[5] == '/')) {
      // Lands on the space or slash after the name. Requiring one there sends "<metadata>" to the
      // branch for other tags.
      at += 5;
      if (auto found = meta_encoding(s, at)) return found;
    } else if ((rest.size() >= 2 && ascii_letter(rest[1])) || (rest.size() >= 3 && rest[1] == '/' && ascii_letter(rest[2]))) {
      while (at < s.size() && !sniff_space(s[at]) && s[at] != '>') ++at;
      // Attributes are read and dropped so that a ">" or a "<meta" inside a quoted value is not
      // taken for markup.
      while (next_attribute(s, at)) {
      }
    } else if (rest.size() >= 2 && (rest[1] == '!' || rest[1] == '/' || rest[1] == '?')) {
      const std::size_t end = s.find('>', at + 2);
      if (end == std::string_view::npos) return std::nullopt;
      at = end;
    }
  }
  return std::nullopt;
}

std::string_view page_encoding(std::string_view bytes, std::optional<std::string_view> transport_label) {
  return unicode::text_encoding(bytes, transport_label, declared_encoding(bytes).value_or("UTF-8"));
}

std::string decode_page(std::string_view bytes, std::optional<std::string_view> transport_label) {
  return unicode::decode_to_utf8(bytes, page_encoding(bytes, transport_label));
}

}  // namespace nimbrel::html
