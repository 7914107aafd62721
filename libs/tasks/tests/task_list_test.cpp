// The task filter and ticking a task in its file's text.
#include <gtest/gtest.h>

#include "libs/tasks/task_list.h"
#include "libs/ical/calendar_object.h"

namespace nimbrel::tasks {
namespace {

using namespace std::chrono;
// 13:45:02 UTC on 2 May 2024. Each part of the time differs, so a swapped field would show in the
// stamp 20240502T134502Z.
const system_clock::time_point noon = sys_days{2024y / May / 2} + 13h + 45min + 2s;

// at(0) throws when the line does not parse as a task, so a bad fixture fails the test at once.
TaskLine task(std::string_view line) { return page_area_and_tags(line).tasks.at(0); }

TEST(TaskMatches, StateFolderTagPriority) {
  const TaskLine open = task("- [ ] a #work");
  const TaskLine high = task("- [ ] a ⏫");
  const TaskLine done = task("- [x] a");
  const TaskLine cancelled = task("- [-] a");
  const std::vector<std::string> none;
  const std::vector<std::string> page_work{"WORK"};
  struct Case {
    std::string_view name;
    TaskFilter filter;
    std::optional<std::string> folder;
    std::string_view path;
    // This and `line` refer to the locals above, which outlive the table.
    const std::vector<std::string>& page_tags;
    const TaskLine& line;
    bool kept;
  };
  const auto state = [](TaskStateFilter s) { return TaskFilter{s, std::nullopt, std::nullopt}; };
  // The tag and priority filters use `all`, so the default of open tasks only cannot drop a line
  // before the condition under test is reached.
  const auto tag = [](std::string t) { return TaskFilter{TaskStateFilter::all, std::move(t), std::nullopt}; };
  const auto prio = [](std::string p) { return TaskFilter{TaskStateFilter::all, std::nullopt, std::move(p)}; };
  // Each row sets one condition. "tag on page" uses a line with no tags of its own, so only the
  // page's "WORK" can match "#work". "##Work" shows that all leading hashes go, and "#" alone
  // filters nothing. Tags ignore case, whereas "High" must not match "high".
  const Case cases[] = {
      {"open keeps open", state(TaskStateFilter::open), {}, "a.md", none, open, true},
      {"open drops done", state(TaskStateFilter::open), {}, "a.md", none, done, false},
      {"open drops cancelled", state(TaskStateFilter::open), {}, "a.md", none, cancelled, false},
      {"done keeps cancelled", state(TaskStateFilter::done), {}, "a.md", none, cancelled, true},
      {"done drops open", state(TaskStateFilter::done), {}, "a.md", none, open, false},
      {"folder below", state(TaskStateFilter::all), "Projects", "Projects/x/b.md", none, open, true},
      {"folder itself", state(TaskStateFilter::all), "Projects", "Projects", none, open, true},
      {"folder sibling", state(TaskStateFilter::all), "Projects", "Projects2/c.md", none, open, false},
      {"empty folder", state(TaskStateFilter::all), "", "x.md", none, open, true},
      {"tag on line", tag("##Work"), {}, "a.md", none, open, true},
      {"tag on page", tag("#work"), {}, "a.md", page_work, done, true},
      {"tag missing", tag("home"), {}, "a.md", page_work, open, false},
      {"bare hash", tag("#"), {}, "a.md", none, done, true},
      {"none keeps unprioritised", prio("none"), {}, "a.md", none, open, true},
      {"none drops high", prio("none"), {}, "a.md", none, high, false},
      {"high", prio("high"), {}, "a.md", none, high, true},
      {"High is exact", prio("High"), {}, "a.md", none, high, false},
      {"unprioritised never low", prio("low"), {}, "a.md", none, open, false},
      {"empty priority", prio(""), {}, "a.md", none, open, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(task_matches(c.filter, c.folder, c.path, c.page_tags, c.line), c.kept);
  }
}

TEST(SetTaskState, Pages) {
  // Seven lines that mix CRLF and LF, with no ending after the last one. An edit has to leave all
  // other lines byte for byte as they were.
  const std::string page = "# T\r\n\r\n  - [ ] Indented task  \r\n- [x] Buy milk ✅ 2024-05-01 #home\r\n```\n- [ ] code\n```";
  struct Case {
    std::string_view name;
    std::uint64_t line;
    std::string_view expected;
    bool done;
    // The first three alternatives stand in the order of TaskEdit, with a string in the place of
    // NewText, because the indexes are compared below.
    std::variant<std::string, NoChange, TaskChanged> outcome;
  };
  // Ticking replaces the two trailing spaces with the done mark and keeps the CRLF. Reopening
  // takes out the mark and its date but leaves the tag after it. The expected text of "reopen"
  // ends in a space the file lacks, which is forgiven; missing indentation is not.
  const Case cases[] = {
      {"tick", 3, "  - [ ] Indented task", true,
       "# T\r\n\r\n  - [x] Indented task ✅ 2024-05-09\r\n- [x] Buy milk ✅ 2024-05-01 #home\r\n```\n- [ ] code\n```"},
      {"reopen", 4, "- [x] Buy milk ✅ 2024-05-01 #home ", false,
       "# T\r\n\r\n  - [ ] Indented task  \r\n- [ ] Buy milk #home\r\n```\n- [ ] code\n```"},
      {"already done", 4, "- [x] Buy milk ✅ 2024-05-01 #home", true, NoChange{}},
      {"leading space counts", 3, "- [ ] Indented task", true, TaskChanged{}},
      {"line 0", 0, "", true, TaskChanged{}},
      {"past the end", 9, "```", true, TaskChanged{}},
      {"inside a fence", 6, "- [ ] code", true, TaskChanged{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TaskEdit edit = set_task_state("Notes/a.md", page, c.line, c.expected, c.done, "2024-05-09", noon);
    if (const auto* text = std::get_if<std::string>(&c.outcome)) {
      ASSERT_TRUE(std::holds_alternative<NewText>(edit));
      EXPECT_EQ(std::get<NewText>(edit).text, *text);
    } else {
      // Neither outcome carries data, so the same index means the same result.
      EXPECT_EQ(edit.index(), c.outcome.index()) << "outcome";
    }
  }
}

TEST(SetTaskState, OtherPathsAreRefusedByName) {
  // None of these has a route: a wrong ending, an ".ics" without a "Calendar" segment, an
  // upper-case ".MD" and an empty path. The message is the path itself.
  for (std::string_view path : {"Notes/a.txt", "Other/a.ics", "Notes/a.MD", ""}) {
    const TaskEdit edit = set_task_state(path, "- [ ] a", 1, "- [ ] a", true, "2024-05-09", noon);
    ASSERT_TRUE(std::holds_alternative<Invalid>(edit)) << path;
    EXPECT_EQ(std::get<Invalid>(edit).message, path);
  }
}

// `item` names both the BEGIN and the END line, so one builder makes to-dos and events. `props`
// must end in CRLF when it is not empty.
std::string calendar(std::string_view item, std::string_view props) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:" + std::string(item) + "\r\nUID:u-1\r\n" +
         std::string(props) + "END:" + std::string(item) + "\r\nEND:VCALENDAR\r\n";
}

const ical::Component& todo_of(const std::string& text) {
  // Static, so the component outlives the call. The next call overwrites it, and a reference
  // returned earlier must not be used after that. The text must parse, since neither result is
  // checked.
  static ical::CalendarObject object;
  object = *ical::parse_calendar_object(text);
  return *ical::master_component(object.calendar.components);
}

TEST(SetTaskState, CalendarTodo) {
  // X-KEEP is a property the edit knows nothing of, with a parameter and an escaped comma; it has
  // to come through parsing and writing unchanged.
  const std::string open = calendar("VTODO", "SUMMARY:Call  \r\nX-KEEP;A=b:kept\\, as read\r\nSTATUS:NEEDS-ACTION\r\n");
  const TaskEdit ticked = set_task_state("Calendar/t.ics", open, 0, "Call", true, "ignored", noon);
  ASSERT_TRUE(std::holds_alternative<NewText>(ticked));
  const std::string& text = std::get<NewText>(ticked).text;
  EXPECT_NE(text.find("X-KEEP;A=b:kept\\, as read\r\n"), std::string::npos);
  const auto& props = todo_of(text).properties;
  EXPECT_EQ(ical::property_text(props, "STATUS"), "COMPLETED");
  EXPECT_EQ(ical::property_text(props, "COMPLETED"), "20240502T134502Z");
  EXPECT_EQ(ical::property_text(props, "PERCENT-COMPLETE"), "100");
  EXPECT_EQ(ical::property_text(props, "LAST-MODIFIED"), "20240502T134502Z");
  EXPECT_EQ(ical::property_text(props, "DTSTAMP"), "20240502T134502Z");
  // A second tick finds the to-do done and reports NoChange instead of stamping it again. The line
  // number 7 makes no difference for a calendar file.
  EXPECT_TRUE(std::holds_alternative<NoChange>(set_task_state("Calendar/t.ics", text, 7, "Call", true, "", noon)));

  // A COMPLETED property counts as done whatever STATUS says; reopening clears it.
  const std::string marked = calendar("VTODO", "SUMMARY:Call\r\nCOMPLETED:20240101T000000Z\r\nPERCENT-COMPLETE:100\r\n"
                                               "PERCENT-COMPLETE:90\r\n");
  const TaskEdit reopened = set_task_state("Calendar/t.ics", marked, 0, "Call", false, "", noon);
  ASSERT_TRUE(std::holds_alternative<NewText>(reopened));
  const auto& back = todo_of(std::get<NewText>(reopened).text).properties;
  EXPECT_EQ(ical::property_text(back, "STATUS"), "NEEDS-ACTION");
  EXPECT_EQ(ical::find_property(back, "COMPLETED"), nullptr);
  // The file held PERCENT-COMPLETE twice, so removal has to take out each occurrence and not just
  // the first.
  EXPECT_EQ(ical::find_property(back, "PERCENT-COMPLETE"), nullptr);
  EXPECT_EQ(ical::property_text(back, "DTSTAMP"), "20240502T134502Z");
}

TEST(SetTaskState, CalendarRefusals) {
  const auto outcome = [](const std::string& text, std::string_view expected) {
    // A "Calendar" folder below another one leads to the calendar route as well.
    return set_task_state("Work/Calendar/t.ics", text, 0, expected, true, "", noon);
  };
  const TaskEdit event = outcome(calendar("VEVENT", "SUMMARY:x\r\nDTSTART:20240101T100000Z\r\n"), "x");
  ASSERT_TRUE(std::holds_alternative<Invalid>(event));
  EXPECT_EQ(std::get<Invalid>(event).message, "no to-do in this file");
  const TaskEdit broken = outcome("BEGIN:VCALENDAR\r\nno colon\r\n", "x");
  ASSERT_TRUE(std::holds_alternative<Invalid>(broken));
  // The parser's own message is passed on to the caller.
  EXPECT_TRUE(std::get<Invalid>(broken).message.starts_with("syntax: ")) << std::get<Invalid>(broken).message;
  // The summary must match as a whole; "Call" being the start of "Called" is not enough.
  EXPECT_TRUE(std::holds_alternative<TaskChanged>(outcome(calendar("VTODO", "SUMMARY:Call\r\n"), "Called")));
  // With no SUMMARY the text counts as empty, so an empty expectation matches and the to-do is
  // ticked.
  EXPECT_TRUE(std::holds_alternative<NewText>(outcome(calendar("VTODO", ""), "")));
}

}  // namespace
}  // namespace nimbrel::tasks
