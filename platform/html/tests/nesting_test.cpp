/*
 * Checks nesting_depth(), which tells from the markup how deep its elements would nest, then the
 * depth limit and the tree of parse_document(). Many inputs repeat a tag thousands of times, to
 * tell siblings from real levels.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/html/dom.h"

namespace nimbrel::html {
namespace {

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(NestingDepth, CountsAsTreeBuildingNests) {
  struct Case {
    std::string html;
    std::size_t depth;
  };
  // Only elements written in the markup count: fifty bare <div> give 50, with nothing added for
  // html or body. In the table case each <tr> closes the open cell and row, which leaves table, tr
  // and td, so 3.
  const Case cases[] = {
      {"<html><body><div><div></div></div></body></html>", 4},
      {repeat("<div>", 50), 50},
      {repeat("<p>x", 3000), 1},                        // each <p> closes the one before
      {"<ul>" + repeat("<li>x", 3000) + "</ul>", 2},     // so does each <li>
      {"<table>" + repeat("<tr><td>x", 3000) + "</table>", 3},
      {repeat("<br><img src=x><hr>", 3000), 0},          // void elements
      {"<svg>" + repeat("<path d='m'/>", 3000) + "</svg>", 1},
      {"<script>" + repeat("<div>", 3000) + "</script><div>", 1},  // script text is not markup
      {"<!--" + repeat("<div>", 3000) + "--><b>", 1},
      {repeat("<div/>", 40), 40},                        // "/>" means nothing on HTML elements
      {"<div title='a>b'><span>", 2},
      {repeat("<DIV>", 5) + repeat("</div>", 5) + "<i>", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(nesting_depth(c.html), c.depth) << c.html.substr(0, 60);
}

TEST(ParseDocument, RefusesDeepNestingBeforeParsing) {
  // The limit lies between the 1990 levels accepted below and this million.
  const std::string deep = repeat("<div>", 1'000'000);
  auto parsed = parse_document(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "the page nests too deeply");
  EXPECT_TRUE(parse_document(repeat("<div>", 1990)));
}

TEST(ParseDocument, BuildsTheTree) {
  auto doc = parse_document("<title>T &amp; U</title><p class=x>one<b>two</b></p>");
  ASSERT_TRUE(doc);
  auto ps = (*doc)->descendants("p");
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0]->attribute("class"), "x");
  EXPECT_EQ(ps[0]->text_content(), "onetwo");
  // The entity is decoded in the tree, so text_content() gives a plain "&".
  EXPECT_EQ((*doc)->descendants("title")[0]->text_content(), "T & U");
}

}  // namespace
}  // namespace nimbrel::html
