// Line splitting keeps every ending; line classes for the cases the parser depends on.
#include <gtest/gtest.h>

#include "libs/markdown/lines.h"
#include "libs/markdown/scan.h"

namespace nimbrel::markdown {
namespace {

TEST(SplitLines, EndingsAndRoundTrip) {
  struct Case {
    std::string_view text;
    std::vector<std::pair<std::string_view, std::string_view>> lines;
  };
  // Only a carriage return directly before the newline belongs to the ending: "a\r\r\n\r" is "a\r"
  // with "\r\n", then "\r" with no ending. A final newline does not open another line, so "\n" is
  // one line.
  const Case cases[] = {
      {"", {}},
      {"\n", {{"", "\n"}}},
      {"a", {{"a", ""}}},
      {"a\r\nb\nc", {{"a", "\r\n"}, {"b", "\n"}, {"c", ""}}},
      {"a\r\r\n\r", {{"a\r", "\r\n"}, {"\r", ""}}},
      {"\r\n\n", {{"", "\r\n"}, {"", "\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    const auto lines = split_lines(c.text);
    std::vector<std::pair<std::string_view, std::string_view>> got;
    for (const SourceLine& line : lines) got.emplace_back(line.text, line.ending);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(join_lines(lines), c.text);
  }
}

// Turns a scan into one letter per line so that a case fits in a short string. A list item inside
// a quote counts as 'l', because list_item is looked at before quoted.
std::string kinds(const std::vector<std::string_view>& lines) {
  std::string out;
  for (const ScannedLine& line : scan_lines(lines)) {
    switch (line.kind) {
      case LineKind::blank: out += 'b'; break;
      case LineKind::code: out += 'c'; break;
      case LineKind::heading: out += 'h'; break;
      case LineKind::underline: out += 'u'; break;
      case LineKind::html: out += 'x'; break;
      case LineKind::text: out += line.list_item ? 'l' : (line.quoted ? 'q' : 't'); break;
    }
  }
  return out;
}

TEST(ScanLines, Kinds) {
  struct Case {
    std::vector<std::string_view> lines;
    std::string kinds;
  };
  // An indented line after a blank one is code only once the list has been closed, as by "text" in
  // the second row. A number of ten digits starts no list item, nor does "3.x", which lacks the
  // space.
  const Case cases[] = {
      {{"- a", "  more", "", "    still in the list"}, "ltbt"},
      {{"- a", "", "text", "", "    code"}, "lbtbc"},
      {{"- a", "> quoted", "", "    code"}, "lqbc"},
      {{"- a", "```", "```", "", "    code"}, "lccbc"},
      {{"- a", "# h", "", "    code"}, "lhbc"},
      {{"1) a", "22. b", "1234567890. c", "3.x", "*", "+\tx"}, "llttll"},
      {{"> > - a", ">b", "    > c"}, "lqt"},
      {{"\u00A0", "\t"}, "bb"},
      {{"```", "  ```  ", "x"}, "cct"},
      {{"~~~", "~~~~x", "~~~~ ", "x"}, "ccct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.lines));
    EXPECT_EQ(kinds(c.lines), c.kinds);
  }
}

}  // namespace
}  // namespace nimbrel::markdown
