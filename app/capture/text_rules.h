#pragma once
// The texts a capture writes: trims, file-name stems, titles, front-matter values, the
// back-reference line of a linked page and the entries of the daily note. All pure.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nimbrel::app::capture {

// Trims U+0009..U+000D, U+0020, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000 and U+FEFF (not U+0085) at both ends.
std::string trim_text(std::string_view text);
// Trims the Unicode White_Space set (U+0085 included, U+FEFF not).
std::string trim_white_space(std::string_view text);

// A file name for "Sources/": the characters "#*/:<>?[\]^| replaced, white space folded,
// at most 80 UTF-16 code units, "capture" when nothing is left.
std::string source_file_stem(std::string_view text);
// The name, or "file" when there is none.
std::string file_item_name(const std::optional<std::string>& name);
// A readable title from the link's last path segment, else its host.
std::string title_from_url(std::string_view link);
// The text as a JSON string literal (the YAML double-quoted value).
std::string quoted_text(std::string_view text);
// A front-matter value written bare only when it cannot be read as anything else: printable
// ASCII without spaces, starting with a letter or digit. Otherwise quoted_text.
std::string front_matter_value(std::string_view text);
// The path without a final ".md" (any case).
std::string page_link_target(std::string_view path);
std::string add_source_backlink(std::string_view page, std::string_view source_path);
std::string add_captured_entry(std::string_view note, std::string_view line);
std::string fill_date_placeholder(std::string_view text, std::string_view date);
// Today in the local time zone, "%Y-%m-%d".
std::string local_date_text();
// The item's value under that key when the item is an object and the value a JSON string.
std::optional<std::string> item_string(const nlohmann::json& item, const char* key);
// At most six words of the note or the item's name, text or url; "capture" when all are empty.
std::string capture_title(const nlohmann::json& item, std::string_view note);
// The trimmed note, an empty line and the content, trimmed as a whole: an empty note leaves
// the content alone, an empty content the note alone.
std::string note_then_content(std::string_view note, std::string_view content);
// What a chat about the item is about: its text, else its url, else its name (each only when a
// JSON string, an empty text included), else "".
std::string chat_item_content(const nlohmann::json& item);
// Control characters other than white space become spaces: fetched titles must not fail the
// path rules.
std::string without_controls(std::string_view text);

struct SourcePage {
  std::optional<std::string> source;
  std::string title;
  std::vector<std::string> tags;
  std::string captured;
  std::optional<std::string> link;
  std::optional<std::string> channel;
  std::optional<std::string> thumbnail;
  std::optional<std::string> attachment;
  std::string note;
  std::optional<std::string> text;
  std::optional<std::string> copy;
  std::optional<std::string> transcript;
};
std::string source_page_text(const SourcePage& page);

}  // namespace nimbrel::app::capture
