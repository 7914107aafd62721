/*
 * Cuts a text, given as lines, into rows: a preamble before the first heading, then one or more
 * parts per heading. split_sections works out each section's line range, split_section_parts packs
 * its blocks into parts by word count, and build_section copies the lines of one part. Line
 * numbers start at 1 and ranges include both ends. Headings must come in ascending line order,
 * since each section ends on the line before the next heading.
 */
#include "libs/search/sections.h"

#include <algorithm>

#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"

namespace nimbrel::search {

namespace {

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// A run of lines that each hold a word. Its end is not kept, because a part is closed at the line
// before the next block.
struct Block {
  std::size_t first_line;
  std::size_t words;
};

}  // namespace

// Counts the steps from white space into anything else. A blank line gives 0, which
// split_section_parts takes as the gap between two blocks.
std::size_t count_words(std::string_view line) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < line.size();) {
    const auto byte = static_cast<unsigned char>(line[pos]);
    bool space;
    if (byte < 0x80) {
      space = is_ascii_space(byte);
      ++pos;
    } else {
      const auto c = unicode::decode_utf8_char(line, pos);
      // Bytes that don't decode count as part of a word.
      space = c.valid && unicode::is_white_space(c.code_point);
      pos += c.length;
    }
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

SectionRow build_section(std::span<const std::string_view> lines, const std::optional<std::string>& heading,
                         std::uint8_t level, std::uint32_t part, std::size_t start, std::size_t content_start,
                         std::size_t end, std::size_t words) {
  SectionRow row;
  row.heading = heading;
  row.level = level;
  row.part = part;
  row.start_line = start;
  row.end_line = end;
  row.words = words;
  // In a first part this skips the heading, which stays in the row's line range but not in its
  // body. Later parts begin beyond content_start, so there start decides. A heading on the last
  // line leaves first above last, and the body empty.
  const std::size_t first = std::max({start, content_start, std::size_t{1}});
  const std::size_t last = std::min(end, lines.size());
  for (std::size_t line = first; line <= last; ++line) {
    if (line > first) row.body += '\n';
    row.body += lines[line - 1];
  }
  return row;
}

std::vector<SectionRow> split_section_parts(std::span<const std::string_view> lines,
                                            const std::optional<std::string>& heading, std::uint8_t level,
                                            std::size_t start, std::size_t content_start, std::size_t end) {
  std::vector<Block> blocks;
  bool in_block = false;
  for (std::size_t line = std::max<std::size_t>(content_start, 1); line <= end && line <= lines.size(); ++line) {
    const std::size_t words = count_words(lines[line - 1]);
    if (words == 0) {
      in_block = false;
    } else if (in_block) {
      blocks.back().words += words;
    } else {
      blocks.push_back({line, words});
      in_block = true;
    }
  }

  std::vector<SectionRow> parts;
  std::size_t sum = 0;
  std::uint32_t part = 0;
  std::size_t part_start = start;
  for (const Block& block : blocks) {
    // With a maximum of 100, blocks of 60, 30 and 20 words give parts of 90 and 20. A block is
    // never cut: one above the maximum gets a part to itself, and sum > 0 keeps an empty part from
    // being made before it.
    if (sum > 0 && sum + block.words > max_part_words) {
      parts.push_back(build_section(lines, heading, level, part, part_start, content_start, block.first_line - 1, sum));
      ++part;
      part_start = block.first_line;
      sum = 0;
    }
    sum += block.words;
  }
  // Runs even without blocks, so a heading with nothing under it still gets its row, with 0 words.
  parts.push_back(build_section(lines, heading, level, part, part_start, content_start, end, sum));
  return parts;
}

std::vector<SectionRow> split_sections(std::span<const std::string_view> lines,
                                       std::span<const SectionHeading> headings, std::size_t body_start_line) {
  const std::size_t n = lines.size();
  std::vector<SectionRow> rows;
  const std::size_t preamble_end = headings.empty() ? n : std::max<std::size_t>(headings.front().line, 1) - 1;
  if (preamble_end >= body_start_line) {
    for (auto& row : split_section_parts(lines, std::nullopt, 0, body_start_line, body_start_line, preamble_end)) {
      // Unlike a heading's section, a preamble without words leaves no row.
      if (row.words > 0) rows.push_back(std::move(row));
    }
  }
  for (std::size_t i = 0; i < headings.size(); ++i) {
    const SectionHeading& h = headings[i];
    const std::size_t end = i + 1 < headings.size() ? headings[i + 1].line - 1 : n;
    bool hashed = false;
    if (h.line >= 1 && h.line <= n) {
      const std::string_view text = lines[h.line - 1];
      const std::size_t first = text.find_first_not_of(' ');
      hashed = first != std::string_view::npos && text[first] == '#';
    }
    const std::size_t content_start = hashed ? h.line + 1 : h.line + 2;
    auto parts = split_section_parts(lines, std::string(h.text), h.level, h.line, content_start, end);
    for (auto& row : parts) rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace nimbrel::search
