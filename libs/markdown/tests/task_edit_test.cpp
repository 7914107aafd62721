// Ticking and opening task lines: the one line changes, every other byte stays.
#include <gtest/gtest.h>

#include "libs/markdown/task_edit.h"

namespace nimbrel::markdown {
namespace {

TEST(SetTaskDone, FlipsTheLine) {
  struct Case {
    std::string_view line;
    std::string_view flipped;
  };
  // A blank, [-] and [é] all count as open and get ticked, with trailing spaces dropped before the
  // date is added. Opening removes the first ✅ and the date after it; a word that is no date, as
  // in "✅ soon", stays, and so does a second dated mark.
  const Case cases[] = {
      {"- [ ] Pay rent 📅 2024-05-01  ", "- [x] Pay rent 📅 2024-05-01 ✅ 2024-05-03"},
      {"- [x] Pay rent ✅ 2024-05-03", "- [ ] Pay rent"},
      {"- [X] Pay rent ✅\xEF\xB8\x8F 2024-05-03", "- [ ] Pay rent"},
      {"- [x] Pay rent ✅ 2024-05-03 → moved", "- [ ] Pay rent → moved"},
      {"- [x] Pay rent ✅ soon", "- [ ] Pay rent soon"},
      {"- [x] Pay rent", "- [ ] Pay rent"},
      {"- [x] A ✅ 2024-05-03 ⏫ ✅ 2024-05-04", "- [ ] A ⏫ ✅ 2024-05-04"},
      {"- [-] dropped", "- [x] dropped ✅ 2024-05-03"},
      {"- [é] wide", "- [x] wide ✅ 2024-05-03"},
      {"> - [ ] quoted", "> - [x] quoted ✅ 2024-05-03"},
      {"  * [ ] indented", "  * [x] indented ✅ 2024-05-03"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string page = "# Tasks\r\n" + std::string(c.line) + "\r\nlast";
    auto flipped = set_task_done(page, 2, "2024-05-03");
    ASSERT_TRUE(flipped);
    EXPECT_EQ(*flipped, "# Tasks\r\n" + std::string(c.flipped) + "\r\nlast");
  }
}

TEST(SetTaskDone, KeepsMixedEndingsAndAMissingLastEnding) {
  auto flipped = set_task_done("a\r\nb\n- [ ] t", 3, "2024-01-02");
  ASSERT_TRUE(flipped);
  EXPECT_EQ(*flipped, "a\r\nb\n- [x] t ✅ 2024-01-02");
}

TEST(SetTaskDone, LineNumbersCountTheFrontMatter) {
  auto flipped = set_task_done("---\na: 1\n---\n- [ ] t\n", 4, "2024-01-02");
  ASSERT_TRUE(flipped);
  EXPECT_EQ(*flipped, "---\na: 1\n---\n- [x] t ✅ 2024-01-02\n");
}

TEST(SetTaskDone, NoTask) {
  const std::string_view page = "# Heading\ntext\n- [ ] task\n```\n- [ ] code\n```\n";
  // 0 and 100 lie outside the page, 1 and 2 are a heading and text, 5 is inside a code fence, and
  // 7 comes after the sixth and last newline.
  for (std::size_t line : {0u, 1u, 2u, 5u, 7u, 100u}) {
    SCOPED_TRACE(line);
    auto flipped = set_task_done(page, line, "2024-01-02");
    ASSERT_FALSE(flipped);
    EXPECT_EQ(flipped.error(), (EditError{{line}}));
  }
  EXPECT_EQ(EditError{{7}}.message(), "no task on line 7");
}

TEST(IsIsoDate, Shapes) {
  // Only the shape counts: month 13 passes, while a full-width digit or a trailing space fails.
  EXPECT_TRUE(is_iso_date("2024-13-45"));
  EXPECT_TRUE(is_iso_date("0000-00-00"));
  for (std::string_view bad : {"2024-5-01", "2024-05-01 ", "2024/05/01", "", "２024-05-01", "2024-05-0a"}) {
    EXPECT_FALSE(is_iso_date(bad)) << bad;
  }
}

}  // namespace
}  // namespace nimbrel::markdown
