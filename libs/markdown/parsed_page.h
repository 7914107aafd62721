#pragma once
// What the program reads from a page: front matter, headings, wiki links, tags and tasks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/markdown/front_matter.h"

namespace nimbrel::markdown {

struct Heading {
  std::string text = {};  // may be empty
  std::uint8_t level = 1;
  std::size_t line = 0;  // 1-based, counting every line of the page

  friend bool operator==(const Heading&, const Heading&) = default;
};

struct WikiLink {
  std::string target = {};  // may be empty: a heading of the same page
  std::optional<std::string> heading = std::nullopt;
  std::optional<std::string> alias = std::nullopt;
  bool embed = false;  // "![[...]]"
  std::size_t line = 0;

  friend bool operator==(const WikiLink&, const WikiLink&) = default;
};

enum class TaskPriority { high, medium, low };

struct PageTask {
  std::string text = {};  // before the first marker, trimmed
  char32_t state = U' ';  // the character in the box; "-" reads as cancelled
  bool done = false;      // state "x" or "X"
  std::optional<TaskPriority> priority = std::nullopt;
  std::optional<std::string> due = std::nullopt;        // YYYY-MM-DD shaped, not checked as a date
  std::optional<std::string> scheduled = std::nullopt;
  std::optional<std::string> done_date = std::nullopt;
  std::optional<std::string> done_note = std::nullopt;  // after "→" following the done marker
  std::optional<std::string> question = std::nullopt;
  std::size_t indent = 0;  // characters of white space before the bullet
  std::size_t line = 0;

  friend bool operator==(const PageTask&, const PageTask&) = default;
};

struct ParsedPage {
  std::optional<JsonObject> front_matter = std::nullopt;  // present exactly when the page has a block
  std::vector<Heading> headings = {};
  std::vector<WikiLink> links = {};
  std::vector<std::string> tags = {};  // without "#", first appearance, each once
  std::vector<PageTask> tasks = {};
  std::optional<std::vector<std::string>> front_matter_keys = std::nullopt;
  std::optional<std::string> front_matter_error = std::nullopt;
  std::size_t body_start_line = 1;
};

// A pure function of the text; never fails.
ParsedPage parse_markdown(std::string_view text);

// Appends the line's tags that the list does not hold yet. (Lines of a whole page
// go through InlineTags, which does not search the list for every tag.)
void collect_inline_tags(std::string_view line, std::vector<std::string>& tags);

}  // namespace nimbrel::markdown
