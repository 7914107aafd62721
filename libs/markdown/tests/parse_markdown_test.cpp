// Pages through the parser: front matter detection, headings, and line numbers that
// count the front matter's lines.
#include <gtest/gtest.h>

#include "libs/markdown/parsed_page.h"

namespace nimbrel::markdown {
namespace {

TEST(FrontMatterDetection, BlockAtTheTopIsReadAndNumberedIn) {
  const ParsedPage page = parse_markdown("---\ntitle: A\n---\n# H\n");
  ASSERT_TRUE(page.front_matter);
  EXPECT_EQ(page.front_matter->at("title"), "A");
  EXPECT_EQ(page.front_matter_keys, std::vector<std::string>{"title"});
  EXPECT_FALSE(page.front_matter_error);
  EXPECT_EQ(page.body_start_line, 4u);
  EXPECT_EQ(page.headings, (std::vector<Heading>{{"H", 1, 4}}));
}

TEST(FrontMatterDetection, EmptyBlock) {
  const ParsedPage page = parse_markdown("---\n---\nx");
  ASSERT_TRUE(page.front_matter);
  EXPECT_TRUE(page.front_matter->empty());
  EXPECT_EQ(page.front_matter_keys, std::vector<std::string>{});
  EXPECT_FALSE(page.front_matter_error);
  EXPECT_EQ(page.body_start_line, 3u);
}

TEST(FrontMatterDetection, NoBlock) {
  struct Case {
    const char* name;
    std::string_view text;
  };
  const Case cases[] = {
      {"unclosed", "---\n# H\n"},
      {"single line", "---"},
      {"leading space", " ---\na: 1\n---\n# H\n"},
      {"byte-order mark", "\xEF\xBB\xBF---\na: 1\n---\n# H\n"},
      {"dots do not close", "---\na: 1\n...\n# H\n"},
      {"empty page", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedPage page = parse_markdown(c.text);
    EXPECT_FALSE(page.front_matter);
    EXPECT_FALSE(page.front_matter_keys);
    EXPECT_FALSE(page.front_matter_error);
    EXPECT_EQ(page.body_start_line, 1u);
  }
  // The dashes of an unclosed block are an ordinary line; the lines keep their numbers.
  EXPECT_EQ(parse_markdown("---\n# H\n").headings, (std::vector<Heading>{{"H", 1, 2}}));
}

TEST(FrontMatterDetection, TrailingWhiteSpaceAndCrLfDelimiters) {
  const ParsedPage page = parse_markdown("---  \r\na: 1\r\n--- \t\r\n# H\r\n");
  ASSERT_TRUE(page.front_matter);
  EXPECT_EQ(page.front_matter->at("a"), 1);
  EXPECT_EQ(page.headings, (std::vector<Heading>{{"H", 1, 4}}));
}

TEST(FrontMatterDetection, BrokenBlockKeepsKeysAndTheRestParses) {
  const ParsedPage page = parse_markdown("---\ntitle: [unclosed\narea: Home\n---\n# H\n");
  ASSERT_TRUE(page.front_matter);
  EXPECT_TRUE(page.front_matter->empty());
  EXPECT_EQ(page.front_matter_keys, (std::vector<std::string>{"title", "area"}));
  EXPECT_TRUE(page.front_matter_error);
  EXPECT_EQ(page.headings, (std::vector<Heading>{{"H", 1, 5}}));
}

TEST(Headings, AtxAndSetext) {
  struct Case {
    const char* text;
    std::vector<Heading> headings;
  };
  const Case cases[] = {
      {"# Title ##", {{"Title", 1, 1}}},
      {"# Title#", {{"Title#", 1, 1}}},
      {"# ##", {{"", 1, 1}}},
      {"#", {{"", 1, 1}}},
      {"###### Six", {{"Six", 6, 1}}},
      {"####### x", {}},
      {"#x", {}},
      {"   ## Indented three", {{"Indented three", 2, 1}}},
      {"#\tTab", {{"Tab", 1, 1}}},
      {"> # Quoted", {}},
      {"Title\n===", {{"Title", 1, 1}}},
      {"  Sub title  \n---", {{"Sub title", 2, 1}}},
      {"Para\n-", {{"Para", 2, 1}}},
      {"- item\n---", {}},
      {"> quoted\n===", {}},
      {"\n---", {}},
      {"a\n\n===", {}},
      {"```\n# not\n```\n# yes", {{"yes", 1, 4}}},
      {"    # code", {}},
      {"text\n    # still text", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_markdown(c.text).headings, c.headings);
  }
}

}  // namespace
}  // namespace nimbrel::markdown
