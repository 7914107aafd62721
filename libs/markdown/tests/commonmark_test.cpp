// Headings outside containers, fenced and indented code (inside block quotes and list
// items too), HTML blocks and code spans: cmark's reading of the same text is the reference. The texts
// are taken from CommonMark's own examples, with a few of the containers people write.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <tuple>

#include "libs/markdown/lines.h"
#include "libs/markdown/scan.h"
#include "platform/unicode/white_space.h"
#include "libs/markdown/tests/cmark_xml.h"
#include "testing/run_program.h"

namespace nimbrel::markdown {
namespace {

using HeadingAt = std::tuple<std::size_t, int, std::string>;  // line, level, text

using test::unescape_xml;

// Both readers fill this one type, so the test can compare them field by field. Lines count from
// 1. Headings and code spans are kept in document order with repeats, while the two sets of lines
// ignore the order in which blocks were found.
struct CmarkReading {
  std::vector<HeadingAt> headings;
  std::set<std::size_t> code_lines;  // lines inside code blocks that are not blank
  std::set<std::size_t> html_lines;  // lines of HTML blocks
  std::vector<std::string> code_spans;
};

// Runs the cmark program with source positions in its XML and picks the blocks out with regular
// expressions, one pass per field. The result is none when program_output yields nothing, which
// the test reports as a failure.
std::optional<CmarkReading> cmark(const std::string& text) {
  auto xml = testing::program_output({"cmark", "--to", "xml", "--sourcepos"}, {.input = text});
  if (!xml) return std::nullopt;
  CmarkReading reading;
  const std::vector<SourceLine> lines = split_lines(text);

  // Headings of the page itself, not those inside a block quote or a list item.
  static const std::regex heading(R"re(\n  <heading sourcepos="(\d+):\d+-\d+:\d+" level="(\d)"(?: />|>([\s\S]*?)</heading>))re");
  static const std::regex text_node(R"re(<text[^>]*>([^<]*)</text>|<softbreak />)re");
  for (std::sregex_iterator it(xml->begin(), xml->end(), heading), end; it != end; ++it) {
    // A heading without text is written as a self-closing element, as for "#" alone. Group 3 is
    // then unmatched and converts to an empty string, so the heading still counts, with empty
    // text.
    const std::string inner = (*it)[3];
    std::string heading_text;
    for (std::sregex_iterator t(inner.begin(), inner.end(), text_node); t != end; ++t) {
      // A soft break matches the second alternative and leaves group 1 unmatched. It becomes one
      // space, so "Para line one\npara line two\n---" gives (1, 2, "Para line one para line two").
      heading_text += (*t)[1].matched ? std::string((*t)[1]) : std::string(" ");
    }
    reading.headings.emplace_back(std::stoul((*it)[1]), std::stoi((*it)[2]), unescape_xml(heading_text));
  }

  static const std::regex block(R"re(<code_block sourcepos="(\d+):\d+-(\d+):(\d+)")re");
  for (std::sregex_iterator it(xml->begin(), xml->end(), block), end; it != end; ++it) {
    std::size_t last = std::stoul((*it)[2]);
    if (std::stoul((*it)[3]) == 0) --last;  // "n:0" ends with the line before
    for (std::size_t line = std::stoul((*it)[1]); line <= last && line <= lines.size(); ++line) {
      // Blank lines are left out here and in ours(), so the two readers may differ on whether a
      // blank line belongs to the code around it.
      if (!unicode::trim(lines[line - 1].text).empty()) reading.code_lines.insert(line);
    }
  }

  // An HTML block that its end condition closes ends a line later than cmark's position
  // says: its content gives its lines.
  static const std::regex html(R"re(<html_block sourcepos="(\d+):\d+-\d+:\d+" xml:space="preserve">([^<]*)</html_block>)re");
  for (std::sregex_iterator it(xml->begin(), xml->end(), html), end; it != end; ++it) {
    const std::string content = (*it)[2];
    const std::size_t first = std::stoul((*it)[1]);
    const auto count = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    for (std::size_t line = first; line < first + count; ++line) reading.html_lines.insert(line);
  }

  static const std::regex span(R"re(<code [^>]*>([^<]*)</code>)re");
  // The space after "code" in the pattern keeps code_block elements out. A "<" inside a span is
  // escaped in the XML, so the content runs up to the closing tag.
  for (std::sregex_iterator it(xml->begin(), xml->end(), span), end; it != end; ++it) {
    reading.code_spans.push_back(unescape_xml((*it)[1]));
  }
  return reading;
}

// Builds the same reading from read_body, which takes the lines without their endings and hands
// back the code spans through the pointer. Its line indexes start at 0, hence the + 1 on what is
// stored.
CmarkReading ours(const std::string& text) {
  CmarkReading reading;
  const std::vector<SourceLine> lines = split_lines(text);
  std::vector<std::string_view> texts;
  for (const SourceLine& line : lines) texts.push_back(line.text);
  const ReadableBody body = read_body(texts, &reading.code_spans);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The heading is recorded on the line that carries heading_text. For a Setext heading that
    // must be the first line of its text, where cmark places it: "Foo bar\n=========" is (1, 1,
    // "Foo bar").
    if (body.lines[i].heading_text) reading.headings.emplace_back(i + 1, body.lines[i].level, *body.lines[i].heading_text);
    if (body.lines[i].kind == LineKind::code && !unicode::trim(texts[i]).empty()) reading.code_lines.insert(i + 1);
    if (body.lines[i].kind == LineKind::html) reading.html_lines.insert(i + 1);
  }
  return reading;
}

// Inputs without expected results: cmark supplies those, so a new case is just a new string. All
// four fields are compared for each text, so a heading example also checks that no code or HTML is
// found in it by mistake.
const char* const examples[] = {
    // ATX headings
    "# foo\n## foo\n### foo\n#### foo\n##### foo\n###### foo",
    "####### foo",
    "#5 bolt\n\n#hashtag",
    "#                  foo                     ",
    " ### foo\n  ## foo\n   # foo",
    "    # foo",
    "foo\n    # bar",
    "## foo ##\n  ###   bar    ###",
    "# foo ##################################\n##### foo ##",
    "### foo ###     ",
    "### foo ### b",
    "# foo#",
    "****\n## foo\n****",
    "Foo bar\n# baz\nBar foo",
    "## \n#\n### ###",
    // Setext headings
    "Foo bar\n=========\n\nFoo bar\n---------",
    "Foo\n-------------------------\n\nFoo\n=",
    "   Foo\n---\n\n  Foo\n-----\n\n  Foo\n  ===",
    "    Foo\n    ---\n\n    Foo\n---",
    "Foo\n   ----      ",
    "Foo\n    ---",
    "Foo\n= =\n\nFoo\n--- -",
    "Foo  \n-----",
    "Foo\\\n----",
    "`Foo\n----\n`",
    "> Foo\n---",
    "- Foo\n---",
    "---\nFoo\n---\nBar\n---\nBaz",
    "\n====",
    "- foo\n-----",
    "    foo\n---",
    "> foo\n-----",
    "Foo\n\nbar\n---\nbaz",
    // Fenced code
    "```\n<\n >\n```",
    "~~~\n<\n >\n~~~",
    "```\naaa\n~~~\n```",
    "~~~\naaa\n```\n~~~",
    "````\naaa\n```\n``````",
    "~~~~\naaa\n~~~\n~~~~",
    "```",
    "`````\n\n```\naaa",
    "```\n\n  \n```",
    "```\n```",
    " ```\n aaa\naaa\n```",
    "  ```\naaa\n  aaa\naaa\n  ```",
    "   ```\n   aaa\n    aaa\n  aaa\n   ```",
    "    ```\n    aaa\n    ```",
    "```\naaa\n  ```",
    "   ```\naaa\n  ```",
    "```\naaa\n    ```",
    "``` ```\naaa",
    "~~~~~~\naaa\n~~~ ~~",
    "foo\n```\nbar\n```\nbaz",
    "foo\n---\n~~~\nbar\n~~~\n# baz",
    "```ruby\ndef foo(x)\n  return 3\nend\n```",
    "````;\n````",
    "``` aa ```\nfoo",
    "~~~ aa ``` ~~~\nfoo\n~~~",
    "```\n``` aaa\n```",
    // Indented code
    "    a simple\n      indented code block",
    "  - foo\n\n    bar",
    "1.  foo\n\n    - bar",
    "    <a/>\n    *hi*\n\n    - one",
    "    chunk1\n\n    chunk2\n  \n \n \n    chunk3",
    "    chunk1\n      \n      chunk2",
    "Foo\n    bar",
    "    foo\nbar",
    "# Heading\n    foo\nHeading\n------\n    foo\n----",
    "        foo\n    bar",
    "\n    \n    foo\n    ",
    "    foo  ",
    // Code spans
    "`foo`",
    "`` foo ` bar ``",
    "` `` `",
    "`  ``  `",
    "` a`",
    "` b `",
    "` `",
    "`  `",
    "`foo\\`bar`",
    "``foo`bar``",
    "` foo `` bar `",
    "*foo`*`",
    "[not a `link](/foo`)",
    "`<a href=\"`\">`",
    "```foo``",
    "`foo",
    "`foo``bar``",
    // Over lines, and in containers
    "`foo\nbar` and ``a\n` b``",
    "Para line one\npara line two\n---",
    "Para line one\n  para line two\n===\n\n> Quoted\n> ---\n\n- Item\n  ---",
    "\xEF\xBB\xBF# Title\n\ntext",
    "> ```\n> [[a]]\n> ```\n>\n>     code\n> text",
    "1. Step\n\n    ```\n    code\n    ```\n2. Step",
    "- item\n\n        code\n\n  text\n\n      code",
    "- a\n  - b\n\n        code\n\n     not code",
    "> - a\n>\n>       code\n\n>     code",
    "* a\n*\n\n      code",
    "-\tx\n\n\t\tcode",
    "<div>\n    not code\n</div>\n\n    code",
    "Foo\n<!--\n    x\n-->\n    code",
    "1. a\n1.     code",
    "2. b\n</span>\n  - c\n\n<span>\n  x\n\ny",
    "<pre>\nx\n\n</pre>\n<!-- a\n\n b -->\n<?php\n?>\n<!DOCTYPE html>\n<![CDATA[\n]]>\n<DIV class=\"x\"\n  y\n\n    z",
    "a <span>\n<div>\nb\n</div>",
};

TEST(CommonMark, HeadingsCodeBlocksAndSpansAgreeWithCmark) {
  if (!testing::program_available("cmark")) GTEST_SKIP() << "cmark is not installed";
  for (const char* example : examples) {
    SCOPED_TRACE(example);
    const auto reference = cmark(example);
    // An ASSERT, since the reference is dereferenced below. It ends the whole test, so the
    // examples after this one are not compared.
    ASSERT_TRUE(reference) << "cmark did not run";
    const CmarkReading mine = ours(example);
    EXPECT_EQ(mine.headings, reference->headings);
    EXPECT_EQ(mine.code_lines, reference->code_lines);
    EXPECT_EQ(mine.html_lines, reference->html_lines);
    EXPECT_EQ(mine.code_spans, reference->code_spans);
  }
}

}  // namespace
}  // namespace nimbrel::markdown
