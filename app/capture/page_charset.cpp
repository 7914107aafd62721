/*
 * Settles which encoding a captured answer's bytes are decoded in, in two stages. Before parsing,
 * the sources are tried from most to least certain and the result says whether it may still
 * change. After parsing, the tree is searched for a declaration; the caller holds the first
 * answer, compares the two names and decodes again if they differ.
 */
#include "app/capture/page_charset.h"

#include "platform/base/ascii.h"
#include "platform/html/charset.h"
#include "platform/unicode/charset.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::app::capture {

namespace {

// Bytes that are not UTF-8 were written in a legacy encoding, which browsers outside the
// East Asian and Cyrillic locales take to be windows-1252.
std::string_view guessed_encoding(std::string_view bytes) {
  return unicode::is_valid_utf8(bytes) ? "UTF-8" : "windows-1252";
}

bool in_template(const html::Node& node) {
  for (const html::Node* up = node.parent; up != nullptr; up = up->parent) {
    if (up->is("template")) return true;
  }
  return false;
}

}  // namespace

FirstEncoding html_first_encoding(std::string_view bytes, std::optional<std::string_view> transport_label) {
  if (auto mark = unicode::byte_order_mark(bytes)) return {mark->encoding, false};
  if (transport_label) {
    // A label that names no known encoding settles nothing: "klingon" falls through to the page's
    // own declaration or its bytes, and the result stays tentative.
    if (auto named = unicode::encoding_for_label(*transport_label)) return {*named, false};
  }
  if (auto declared = html::declared_encoding(bytes)) return {*declared, true};
  return {guessed_encoding(bytes), true};
}

std::string_view text_answer_encoding(std::string_view bytes, std::optional<std::string_view> transport_label) {
  return unicode::text_encoding(bytes, transport_label, guessed_encoding(bytes));
}

std::optional<std::string_view> parsed_meta_encoding(const html::Node& document) {
  for (const html::Node* meta : document.descendants("meta")) {
    if (in_template(*meta)) continue;
    std::optional<std::string_view> found;
    if (auto charset = meta->attribute("charset")) found = unicode::encoding_for_label(*charset);
    // An unknown charset does not end the search. The same tag's http-equiv pair is tried, then
    // the next <meta>: "bogus" followed by koi8-r gives KOI8-R.
    if (!found) {
      const auto pragma = meta->attribute("http-equiv");
      const auto content = meta->attribute("content");
      if (pragma && content && ascii_lower(*pragma) == "content-type") found = html::content_encoding(ascii_lower(*content));
    }
    if (!found) continue;
    if (*found == "UTF-16LE" || *found == "UTF-16BE") return "UTF-8";
    return found;
  }
  return std::nullopt;
}

}  // namespace nimbrel::app::capture
