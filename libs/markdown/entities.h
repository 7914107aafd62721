#pragma once
// CommonMark's entity and numeric character references ("&eacute;", "&#233;", "&#xE9;"),
// which a link's destination is read through as its text is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::markdown {

// The UTF-8 text of a named character reference, by its name without "&" and ";".
std::optional<std::string_view> named_entity(std::string_view name);

struct CharacterReference {
  std::string text;        // what it stands for, in UTF-8
  std::size_t length = 0;  // the bytes it takes in the source, "&" and ";" included
};

// The reference starting with the "&" at `at`, when one does.
std::optional<CharacterReference> character_reference(std::string_view text, std::size_t at);

// A link destination as written, read as CommonMark reads it: backslash escapes and
// character references resolved in one pass (so "\&amp;" stays "&amp;"). `path` is what it
// reads up to its first "#", `fragment` where that "#" is written (the size when none).
struct DestinationText {
  std::string path;
  std::size_t fragment = 0;
};
DestinationText read_destination(std::string_view written);

}  // namespace nimbrel::markdown
