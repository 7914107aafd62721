/*
 * Finds #tags in a line by walking it one code point at a time and appends each new one, without
 * its "#", to the caller's list. Lines that could hold code, HTML or escapes have these blanked
 * out first; InlineTags then keeps a set beside the list to skip duplicates.
 */
#include "libs/markdown/inline_tags.h"
#include "libs/markdown/parsed_page.h"
#include "libs/markdown/scan.h"
#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::markdown {
namespace {

bool tag_character(char32_t c) { return c == '-' || c == '/' || c == '_' || unicode::is_alphanumeric(c); }

}  // namespace

// seen_ starts from the tags already in the list, so one list can be filled line by line without
// repeats.
InlineTags::InlineTags(std::vector<std::string>& tags) : tags_(tags), seen_(tags.begin(), tags.end()) {}

void InlineTags::collect(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return;
  bool after_space = true;  // the line start counts as a boundary
  std::size_t at = 0;
  while (at < line.size()) {
    const auto c = unicode::decode_utf8_char(line, at);
    if (c.code_point != U'#' || !after_space) {
      after_space = unicode::is_white_space(c.code_point);
      at += c.length;
      continue;
    }
    const std::size_t start = at + 1;
    std::size_t end = start;
    bool only_numbers = true;
    while (end < line.size()) {
      const auto t = unicode::decode_utf8_char(line, end);
      if (!t.valid || !tag_character(t.code_point)) break;
      // A slash proves nothing either way: "#12/5" is no tag, while "#12-5" is one thanks to its
      // hyphen.
      if (t.code_point != U'/' && !unicode::is_numeric(t.code_point)) only_numbers = false;
      end += t.length;
    }
    if (end > start && !only_numbers) {
      const std::string_view tag = line.substr(start, end - start);
      if (seen_.find(tag) == seen_.end()) {
        seen_.emplace(tag);
        tags_.emplace_back(tag);
      }
    }
    // Scanning goes on after the tag; a lone "#" is an ordinary character.
    after_space = false;
    // In "#a#b" the scan resumes at the second "#" with no space before it, so only "a" is found.
    at = end > start ? end : start;
  }
}

void collect_inline_tags(std::string_view line, std::vector<std::string>& tags) {
  if (line.find('#') == std::string_view::npos) return;
  // A tag in code, in HTML or after a backslash is none.
  if (line.find_first_of("`<\\") != std::string_view::npos) {
    InlineTags(tags).collect(hide_inline_markup(line));
    return;
  }
  InlineTags(tags).collect(line);
}

}  // namespace nimbrel::markdown
