#pragma once
// The moves of one rename, and which files take part in relinking.
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::markdown {

struct Move {
  std::string from;  // old vault path
  std::string to;    // new vault path

  friend bool operator==(const Move&, const Move&) = default;
};

// Renaming `from` to `to`: the one move of a listed file, else one move per listed file
// below the folder `from` (in list order), else none.
std::vector<Move> moves_for_rename(const std::vector<std::string>& files, std::string_view from, std::string_view to);

// A Markdown page outside hidden files and folders: ends with ".md" (case-sensitive).
bool is_page_path(std::string_view path);

// A file whose extension is "md" or "txt" in any ASCII case (a name that is only the
// extension, such as ".md", does not count).
bool is_text_page(std::string_view path);

// Whether a non-empty "/"-separated component begins with ".".
bool has_hidden_component(std::string_view path);

}  // namespace nimbrel::markdown
