// Where the line scanner agrees with CommonMark (ATX and setext headings, fenced and
// indented code, code spans), cmark's reading of the same text is the reference. The
// texts are taken from CommonMark's own examples, leaving out the ones where this
// scanner knowingly differs (lazy and multi-line paragraphs, code inside block quotes,
// thematic breaks, backslash escapes, emphasis, code spans over several lines).
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <tuple>

#include "libs/markdown/code_spans.h"
#include "libs/markdown/lines.h"
#include "libs/markdown/scan.h"
#include "platform/unicode/white_space.h"
#include "testing/run_program.h"

namespace nimbrel::markdown {
namespace {

using HeadingAt = std::tuple<std::size_t, int, std::string>;  // line, level, text

std::string unescape_xml(std::string text) {
  static const std::pair<std::string_view, std::string_view> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, plain] : entities) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + plain.size())) {
      text.replace(at, entity.size(), plain);
    }
  }
  return text;
}

struct CmarkReading {
  std::vector<HeadingAt> headings;
  std::set<std::size_t> code_lines;  // lines inside code blocks that are not blank
  std::vector<std::string> code_spans;
};

std::optional<CmarkReading> cmark(const std::string& text) {
  auto xml = testing::program_output({"cmark", "--to", "xml", "--sourcepos"}, {.input = text});
  if (!xml) return std::nullopt;
  CmarkReading reading;
  const std::vector<SourceLine> lines = split_lines(text);

  static const std::regex heading(R"re(<heading sourcepos="(\d+):\d+-\d+:\d+" level="(\d)"(?: />|>([\s\S]*?)</heading>))re");
  static const std::regex text_node(R"re(<text[^>]*>([^<]*)</text>)re");
  for (std::sregex_iterator it(xml->begin(), xml->end(), heading), end; it != end; ++it) {
    const std::string inner = (*it)[3];
    std::string heading_text;
    for (std::sregex_iterator t(inner.begin(), inner.end(), text_node); t != end; ++t) heading_text += (*t)[1];
    reading.headings.emplace_back(std::stoul((*it)[1]), std::stoi((*it)[2]), unescape_xml(heading_text));
  }

  static const std::regex block(R"re(<code_block sourcepos="(\d+):\d+-(\d+):(\d+)")re");
  for (std::sregex_iterator it(xml->begin(), xml->end(), block), end; it != end; ++it) {
    std::size_t last = std::stoul((*it)[2]);
    if (std::stoul((*it)[3]) == 0) --last;  // "n:0" ends with the line before
    for (std::size_t line = std::stoul((*it)[1]); line <= last && line <= lines.size(); ++line) {
      if (!unicode::trim(lines[line - 1].text).empty()) reading.code_lines.insert(line);
    }
  }

  static const std::regex span(R"re(<code [^>]*>([^<]*)</code>)re");
  for (std::sregex_iterator it(xml->begin(), xml->end(), span), end; it != end; ++it) {
    reading.code_spans.push_back(unescape_xml((*it)[1]));
  }
  return reading;
}

CmarkReading ours(const std::string& text) {
  CmarkReading reading;
  const std::vector<SourceLine> lines = split_lines(text);
  std::vector<std::string_view> texts;
  for (const SourceLine& line : lines) texts.push_back(line.text);
  const std::vector<ScannedLine> scanned = scan_lines(texts);
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    if (scanned[i].heading_text) reading.headings.emplace_back(i + 1, scanned[i].level, *scanned[i].heading_text);
    if (scanned[i].kind == LineKind::code && !unicode::trim(texts[i]).empty()) reading.code_lines.insert(i + 1);
    if (scanned[i].kind != LineKind::text && scanned[i].kind != LineKind::heading) continue;
    for (const CodeSpan& span : find_code_spans(texts[i])) {
      std::size_t run = 0;
      while (texts[i][span.start + run] == '`') ++run;
      std::string content(texts[i].substr(span.start + run, span.end - span.start - 2 * run));
      // CommonMark drops one space at each end when both ends have one and the content
      // is not all spaces.
      if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
          content.find_first_not_of(' ') != std::string::npos) {
        content = content.substr(1, content.size() - 2);
      }
      reading.code_spans.push_back(content);
    }
  }
  return reading;
}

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
};

TEST(CommonMark, HeadingsCodeBlocksAndSpansAgreeWithCmark) {
  if (!testing::program_available("cmark")) GTEST_SKIP() << "cmark is not installed";
  for (const char* example : examples) {
    SCOPED_TRACE(example);
    const auto reference = cmark(example);
    ASSERT_TRUE(reference) << "cmark did not run";
    const CmarkReading mine = ours(example);
    EXPECT_EQ(mine.headings, reference->headings);
    EXPECT_EQ(mine.code_lines, reference->code_lines);
    EXPECT_EQ(mine.code_spans, reference->code_spans);
  }
}

}  // namespace
}  // namespace nimbrel::markdown
