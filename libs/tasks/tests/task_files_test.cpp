// Which files feed the task list and what one file contributes; the shared cache.
#include <gtest/gtest.h>

#include "libs/tasks/task_cache.h"
#include "libs/tasks/task_files.h"

namespace nimbrel::tasks {
namespace {

// `props` is pasted in directly before END:VTODO, so each property in it must bring its own CRLF.
std::string todo_file(std::string_view props) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VTODO\r\nUID:u-1\r\n" + std::string(props) +
         "END:VTODO\r\nEND:VCALENDAR\r\n";
}

TEST(TaskFiles, PathTests) {
  struct Case {
    std::string_view path;
    bool page;
    bool calendar;
  };
  // Case matters in folder names and endings alike. "Templates" excludes a page only at the top
  // level, while a hidden folder excludes at any depth. A name that is nothing but ".md" is no
  // page, and a page inside "Calendar" is still a page.
  const Case cases[] = {
      {"Projects/plan.md", true, false},        {"Templates/daily.md", false, false},
      {"Notes/Templates/x.md", true, false},    {".trash/a.md", false, false},
      {"a/.hidden/b.md", false, false},         {"notes.MD", false, false},
      {"Calendar/Personal/x.ics", false, true}, {"Work/Calendar/x.ics", false, true},
      {"calendar/x.ics", false, false},         {"Calendar/.cache/x.ics", false, false},
      {"Calendar/x.ICS", false, false},         {"Agenda/x.ics", false, false},
      {"Calendar/notes.md", true, false},       {".md", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_task_page(c.path), c.page);
    EXPECT_EQ(is_calendar_task_file(c.path), c.calendar);
  }
}

TEST(TaskFiles, PageTagsAreaHeadingsAndRawLines) {
  const std::string page =
      "---\ntags: \"work, #home  urgent\"\narea: \" Ops \"\n---\n# One\n- [ ] first #a #a\n\n"
      "## Two\n- [x] done ⏫ ✅ 2024-05-01  \n- [-] dropped\n";
  const PageTasks tasks = page_area_and_tags(page);
  // A single string of tags is split at commas and white space, and each piece loses its "#".
  EXPECT_EQ(tasks.tags, (std::vector<std::string>{"work", "home", "urgent"}));
  // Unlike the tags, the area keeps its surrounding spaces.
  EXPECT_EQ(tasks.area, " Ops ");
  ASSERT_EQ(tasks.tasks.size(), 3u);
  EXPECT_EQ(tasks.tasks[0].raw, "- [ ] first #a #a");
  EXPECT_EQ(tasks.tasks[0].task.line, 6u);
  // The line repeats "#a", but the tag is listed once.
  EXPECT_EQ(tasks.tasks[0].tags, (std::vector<std::string>{"a"}));
  EXPECT_EQ(tasks.tasks[0].heading, "One");
  EXPECT_EQ(tasks.tasks[1].heading, "Two");
  // The two trailing spaces stay in the raw line.
  EXPECT_EQ(tasks.tasks[1].raw, "- [x] done ⏫ ✅ 2024-05-01  ");
  EXPECT_EQ(task_state(tasks.tasks[0]), "open");
  EXPECT_EQ(task_state(tasks.tasks[1]), "done");
  EXPECT_EQ(task_state(tasks.tasks[2]), "cancelled");
  EXPECT_FALSE(tasks.tasks[0].uid);

  const PageTasks listed = page_area_and_tags("---\ntags: [work, \"#home\", 3]\n---\n- [ ] t\n");
  // A front-matter list is taken item by item: "#home" keeps its "#", and the number 3 is dropped
  // because it is not a string.
  EXPECT_EQ(listed.tags, (std::vector<std::string>{"work", "#home"}));
  EXPECT_FALSE(listed.area);
  // Without a heading above it, a task has none.
  EXPECT_FALSE(page_area_and_tags("- [ ] t\n").tasks[0].heading);
}

TEST(TaskFiles, CalendarTodo) {
  // The status is in lower case, the priority carries a plus sign, the summary has an escaped
  // comma and the categories include blank entries.
  const PageTasks plain = calendar_todo_tasks(todo_file(
      "SUMMARY:Call\\, Bob \r\nSTATUS:cancelled\r\nPRIORITY:+3\r\nDUE;TZID=Europe/Berlin:20240301T233000\r\n"
      "CATEGORIES:work, a\\,b ,,\r\n"));
  ASSERT_EQ(plain.tasks.size(), 1u);
  const TaskLine& line = plain.tasks[0];
  EXPECT_EQ(line.task.text, "Call, Bob ");
  EXPECT_EQ(line.raw, "Call, Bob ");
  EXPECT_EQ(line.task.state, U'-');
  EXPECT_EQ(task_state(line), "cancelled");
  EXPECT_EQ(line.task.priority, markdown::TaskPriority::high);
  // Only the date of the DUE value is kept; its time and zone do not appear.
  EXPECT_EQ(line.task.due, "2024-03-01");
  EXPECT_EQ(line.task.line, 0u);
  EXPECT_FALSE(line.task.done_date);
  EXPECT_EQ(line.uid, "u-1");
  EXPECT_FALSE(line.heading);
  // An escaped comma stays inside its category, while blank entries vanish and surrounding spaces
  // are trimmed.
  EXPECT_EQ(plain.tags, (std::vector<std::string>{"work", "a,b"}));

  const PageTasks done =
      calendar_todo_tasks(todo_file("SUMMARY:x\r\nSTATUS:CANCELLED\r\nCOMPLETED:20240102T100000Z\r\n"));
  ASSERT_EQ(done.tasks.size(), 1u);
  // A COMPLETED property outranks STATUS:CANCELLED and also supplies the done date.
  EXPECT_EQ(task_state(done.tasks[0]), "done");
  EXPECT_EQ(done.tasks[0].task.state, U'x');
  EXPECT_EQ(done.tasks[0].task.done_date, "2024-01-02");

  struct Priority {
    std::string_view value;
    std::optional<markdown::TaskPriority> expected;
  };
  // 5 is medium and 9 is low. Zero, a number above 9 and a value that is no number all leave the
  // task without a priority.
  for (const Priority& p : {Priority{"5", markdown::TaskPriority::medium}, Priority{"9", markdown::TaskPriority::low},
                            Priority{"0", std::nullopt}, Priority{"12", std::nullopt}, Priority{"x", std::nullopt}}) {
    SCOPED_TRACE(p.value);
    const auto t = calendar_todo_tasks(todo_file("SUMMARY:x\r\nPRIORITY:" + std::string(p.value) + "\r\n"));
    ASSERT_EQ(t.tasks.size(), 1u);
    EXPECT_EQ(t.tasks[0].task.priority, p.expected);
  }
}

TEST(TaskFiles, CalendarFilesWithoutATask) {
  const std::string event =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e\r\nSUMMARY:x\r\nDTSTART:20240101T100000Z\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n";
  // A blank summary, a missing one, an event and text that is no calendar at all give the same
  // empty result, with no tags or area either.
  for (const std::string& text : {todo_file("SUMMARY:   \r\n"), todo_file(""), event, std::string("not ical")}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(calendar_todo_tasks(text), PageTasks{});
  }
  EXPECT_EQ(file_tasks("Calendar/a.ics", std::nullopt), PageTasks{});
  // The same path with text does hold a task, so the empty result above comes from the missing
  // text.
  EXPECT_EQ(file_tasks("Calendar/a.ics", todo_file("SUMMARY:x\r\n")).tasks.size(), 1u);
  EXPECT_EQ(file_tasks("a.md", "- [ ] t").tasks.size(), 1u);
}

TEST(TaskCache, HitsOnlyOnTheStoredHash) {
  TaskCache cache;
  const auto vault = codec::Ulid::parse("01HZZZZZZZZZZZZZZZZZZZZZZZ");
  ASSERT_TRUE(vault);
  EXPECT_EQ(cache.find(*vault, "a.md", "h1"), nullptr);
  // What store returns is what a later find with the same vault, path and hash must return.
  const auto stored = cache.store(*vault, "a.md", "h1", page_area_and_tags("- [ ] t"));
  EXPECT_EQ(cache.find(*vault, "a.md", "h1"), stored);
  EXPECT_EQ(cache.find(*vault, "a.md", "h2"), nullptr);
  EXPECT_EQ(cache.find(*vault, "b.md", "h1"), nullptr);
  // A page has one record whatever its hash: storing h2 replaces h1, so h1 now misses and the size
  // stays 1.
  cache.store(*vault, "a.md", "h2", PageTasks{});
  EXPECT_EQ(cache.find(*vault, "a.md", "h1"), nullptr);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(TaskCache, AFullCacheIsEmptiedBeforeTheNextStore) {
  TaskCache cache;
  const auto vault = codec::Ulid::parse("01HZZZZZZZZZZZZZZZZZZZZZZZ");
  ASSERT_TRUE(vault);
  for (std::size_t i = 0; i < TaskCache::max_entries; ++i) cache.store(*vault, std::to_string(i), "h", {});
  // Filling the cache exactly to the limit drops nothing; only the store after that empties it,
  // leaving the new record alone.
  EXPECT_EQ(cache.size(), TaskCache::max_entries);
  cache.store(*vault, "last.md", "h", {});
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_NE(cache.find(*vault, "last.md", "h"), nullptr);
}

}  // namespace
}  // namespace nimbrel::tasks
