/*
 * Checks the rules that work on the path alone: which paths count as pages, and what title and
 * kind they get.
 */
#include <gtest/gtest.h>

#include <string>

#include "libs/search/page_rules.h"

namespace nimbrel::search {
namespace {

TEST(PageRules, WhichPathsArePages) {
  struct Case {
    std::string path;
    bool page;
  };
  // The ending matches in any letter case, and a component starting with a dot rules the path out
  // at any depth. The last three bytes of "日本x" begin inside a character, so the ending must be
  // compared as bytes without cutting the text there.
  for (const auto& c : std::vector<Case>{{"a.md", true},
                                         {"Notes/B.MD", true},
                                         {"x/y/c.Md", true},
                                         {".nimbrel/x.md", false},
                                         {"notes/.hidden.md", false},
                                         {"a/.git/c.md", false},
                                         {".md", false},
                                         {"x.md.txt", false},
                                         {"notes/naïve", false},
                                         {"日本x", false},
                                         {"folder.md/", true},
                                         {"", false}}) {
    EXPECT_EQ(is_search_page(c.path), c.page) << c.path;
  }
}

TEST(PageRules, TitleAndKindComeFromThePath) {
  EXPECT_EQ(page_title("Projects/Plan.MD"), "Plan");
  EXPECT_EQ(page_title("a/b.md"), "b");
  EXPECT_EQ(page_title("a/readme.txt"), "readme.txt");
  EXPECT_EQ(page_kind("Sources/x.md"), "source");
  EXPECT_EQ(page_kind("x/Sources/y/b.md"), "source");
  // Only a folder named exactly "Sources" makes a source: case counts, and the file name
  // Sources.md does not qualify.
  EXPECT_EQ(page_kind("Source/x.md"), "note");
  EXPECT_EQ(page_kind("sources/x.md"), "note");
  EXPECT_EQ(page_kind("Sources.md"), "note");
}

}  // namespace
}  // namespace nimbrel::search
