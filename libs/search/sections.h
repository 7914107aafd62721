#pragma once
// Cutting a page into the rows the search index stores: one section per
// heading (all levels cut; sections do not nest), the text before the first
// heading as a preamble, and sections of more than 800 words cut further into
// parts at blank lines. Line numbers are 1-based and count every line of the
// page, front matter included; `lines` holds the line texts without their
// endings, line n at index n-1.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::search {

inline constexpr std::size_t max_part_words = 800;

struct SectionRow {
  std::string body;                    // the part's lines joined with "\n"
  std::optional<std::string> heading;  // none for the preamble
  std::size_t start_line = 0;
  std::size_t end_line = 0;
  std::size_t words = 0;
  std::uint32_t part = 0;
  std::uint8_t level = 0;  // 0 for the preamble

  friend bool operator==(const SectionRow&, const SectionRow&) = default;
};

// Maximal runs of characters outside Unicode White_Space, Markdown syntax included.
std::size_t count_words(std::string_view line);

// A heading as the page parser gives it (text, level 1 to 6, its line).
struct SectionHeading {
  std::string_view text;
  std::uint8_t level = 1;
  std::size_t line = 0;
};

// Every row of a page: the preamble's parts that hold words, then every part
// of every heading's section in heading order.
std::vector<SectionRow> split_sections(std::span<const std::string_view> lines,
                                       std::span<const SectionHeading> headings, std::size_t body_start_line);

// The parts of one section spanning lines start..end whose content begins at
// content_start: blocks of lines with words, gathered until the next block
// would take a part above 800 words (a block is never split). At least one part.
std::vector<SectionRow> split_section_parts(std::span<const std::string_view> lines,
                                            const std::optional<std::string>& heading, std::uint8_t level,
                                            std::size_t start, std::size_t content_start, std::size_t end);

// One row: the body holds lines max(start, content_start)..end, so a heading
// line and its underline never reach a body.
SectionRow build_section(std::span<const std::string_view> lines, const std::optional<std::string>& heading,
                         std::uint8_t level, std::uint32_t part, std::size_t start, std::size_t content_start,
                         std::size_t end, std::size_t words);

}  // namespace nimbrel::search
