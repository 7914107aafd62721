/*
 * Checks how a page is cut into section rows and how their words are counted. Page texts go
 * through the Markdown parser and then split_sections, so the tests cover both working together,
 * and most compare whole rows or word counts. Rows follow the headings, and a section of more than
 * 800 words is cut further between blocks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/markdown/lines.h"
#include "libs/markdown/parsed_page.h"
#include "libs/search/sections.h"

namespace nimbrel::search {
namespace {

// The rows of a page text, as the indexer cuts them.
std::vector<SectionRow> rows_of(const std::string& text) {
  // The lines of the whole page are passed on, front matter included, with the line where the body
  // starts. That keeps start_line and end_line counted from the top of the page.
  const auto page = markdown::parse_markdown(text);
  std::vector<std::string_view> lines;
  for (const auto& line : markdown::split_lines(text)) lines.push_back(line.text);
  std::vector<SectionHeading> headings;
  for (const auto& h : page.headings) headings.push_back({h.text, h.level, h.line});
  return split_sections(lines, headings, page.body_start_line);
}

// A one-line paragraph of n words.
std::string words(std::size_t n) {
  // words(3) gives "w0 w1 w2", with no line break at the end.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += (i ? " w" : "w") + std::to_string(i);
  return out;
}

std::vector<std::size_t> word_counts(const std::vector<SectionRow>& rows) {
  std::vector<std::size_t> out;
  for (const auto& r : rows) out.push_back(r.words);
  return out;
}

TEST(Sections, CountsWordsBetweenUnicodeWhiteSpace) {
  // Only white space separates words, so the dash and both brackets count too.
  EXPECT_EQ(count_words("- [ ] Pay"), 4u);
  EXPECT_EQ(count_words(""), 0u);
  EXPECT_EQ(count_words(" \t "), 0u);
  EXPECT_EQ(count_words("a\u3000b\u00A0c\u2028d"), 4u);
  EXPECT_EQ(count_words("naïve café"), 2u);
}

TEST(Sections, WorkedExample) {
  std::string text = "# A\n" + words(500) + "\n\n" + words(500) + "\n\n\n\n\n\n## B\n\n\n";
  const auto rows = rows_of(text);
  ASSERT_EQ(rows.size(), 3u);
  const std::string para = words(500);
  // The fields are body, heading, first line, last line, words, part and heading level. Together
  // the paragraphs make 1000 words, so "A" is cut in two. The heading line belongs to the first
  // part's range but not to its body.
  EXPECT_EQ(rows[0], (SectionRow{para + "\n", "A", 1, 3, 500, 0, 1}));
  EXPECT_EQ(rows[1], (SectionRow{para + "\n\n\n\n\n", "A", 4, 9, 500, 1, 1}));
  EXPECT_EQ(rows[2], (SectionRow{"\n", "B", 10, 12, 0, 0, 2}));
}

TEST(Sections, LongSectionsAreCutAtBlocks) {
  struct Case {
    std::vector<std::size_t> paragraphs;
    std::vector<std::size_t> parts;
  };
  // A part takes blocks while its sum stays within 800: four times 200 fits, and so does 799 + 1,
  // but 800 + 1 does not. A single block of 1000 words stays whole.
  for (const auto& c : std::vector<Case>{{std::vector<std::size_t>(10, 200), {800, 800, 400}},
                                         {{1000}, {1000}},
                                         {{10, 900}, {10, 900}},
                                         {{800, 1}, {800, 1}},
                                         {{799, 1}, {800}}}) {
    std::string text = "# H\n";
    for (std::size_t n : c.paragraphs) text += words(n) + "\n\n";
    const auto rows = rows_of(text);
    EXPECT_EQ(word_counts(rows), c.parts);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].part, i);
  }
}

TEST(Sections, PartsEndWithTheBlankLinesBeforeTheNext) {
  // Lines: 1 "# H", 2 para(700), 3 blank, 4 para(200), 5 blank.
  const auto rows = rows_of("# H\n" + words(700) + "\n\n" + words(200) + "\n\n");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].start_line, 1u);
  EXPECT_EQ(rows[0].end_line, 3u);
  EXPECT_EQ(rows[1].start_line, 4u);
  EXPECT_EQ(rows[1].end_line, 5u);
  EXPECT_EQ(rows[1].body, words(200) + "\n");
}

TEST(Sections, PreambleRowsHoldWords) {
  const auto no_headings = rows_of("one two\nthree\n\nfour\n");
  ASSERT_EQ(no_headings.size(), 1u);
  EXPECT_EQ(no_headings[0], (SectionRow{"one two\nthree\n\nfour", std::nullopt, 1, 4, 4, 0, 0}));

  // Text before the first heading gets a row only if it has words; blank lines alone give none.
  EXPECT_TRUE(rows_of("---\ntitle: x\n---\n\n   \n").empty());
  const auto after_front_matter = rows_of("---\ntitle: x\n---\nbody words\n# H\n");
  ASSERT_EQ(after_front_matter.size(), 2u);
  EXPECT_EQ(after_front_matter[0], (SectionRow{"body words", std::nullopt, 4, 4, 2, 0, 0}));
  EXPECT_EQ(after_front_matter[1], (SectionRow{"", "H", 5, 5, 0, 0, 1}));
}

TEST(Sections, HeadingFollowedByHeadingIsAnEmptyRow) {
  const auto rows = rows_of("# One\n## Two\ntext\n");
  ASSERT_EQ(rows.size(), 2u);
  // Unlike an empty preamble, a heading without text keeps its row, with an empty body and zero
  // words.
  EXPECT_EQ(rows[0], (SectionRow{"", "One", 1, 1, 0, 0, 1}));
  EXPECT_EQ(rows[1], (SectionRow{"text", "Two", 2, 3, 1, 0, 2}));
}

TEST(Sections, UnderlinedHeadingsSkipTheirUnderline) {
  const auto rows = rows_of("Title\n=====\nbody here\n");
  ASSERT_EQ(rows.size(), 1u);
  // The range covers all three lines, but the underline is neither in the body nor among the two
  // words.
  EXPECT_EQ(rows[0], (SectionRow{"body here", "Title", 1, 3, 2, 0, 1}));

  // Starts with "#" although it is underlined: the underline counts as the body's first word.
  const auto tagged = rows_of("#tag\n===\nmore\n");
  ASSERT_EQ(tagged.size(), 1u);
  EXPECT_EQ(tagged[0].heading, "#tag");
  EXPECT_EQ(tagged[0].body, "===\nmore");
  EXPECT_EQ(tagged[0].words, 2u);
}

TEST(Sections, CrlfPagesGiveBodiesWithoutCarriageReturns) {
  const auto rows = rows_of("# H\r\nfirst line\r\nsecond\r\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].body, "first line\nsecond");
}

}  // namespace
}  // namespace nimbrel::search
