/*
 * Decides whether a task passes a filter, and works out the new text of a file when one of its
 * tasks is ticked or reopened. set_task_state picks the page or the calendar route by path, and
 * both routes answer with a TaskEdit, so storing a NewText is left to the caller. Each route
 * checks that the expected text is still there before it looks at the done state. A stale request
 * is therefore TaskChanged even when the wanted state happens to hold already.
 */
#include "libs/tasks/task_list.h"

#include <algorithm>
#include <cstdio>

#include "libs/ical/calendar_object.h"
#include "libs/markdown/lines.h"
#include "libs/markdown/task_edit.h"
#include "platform/base/ascii.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::tasks {
namespace {

bool has_tag(const std::vector<std::string>& tags, std::string_view tag) {
  return std::ranges::any_of(tags, [&](const std::string& t) { return equals_ignore_ascii_case(t, tag); });
}

// Floors to seconds and then to days, so the remainder is a time of day that is never negative,
// even before 1970. 2024-05-02 13:45:02 UTC gives 20240502T134502Z.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss time{seconds - days};
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

TaskEdit set_page_task(std::string_view file_text, std::uint64_t line, std::string_view expected_text, bool done,
                       std::string_view done_date) {
  const auto lines = markdown::split_lines(file_text);
  // Lines count from 1, so 0 has to be refused before `line - 1` is used as an index.
  if (line == 0 || line > lines.size()) return TaskChanged{};
  if (unicode::trim_end(lines[line - 1].text) != unicode::trim_end(expected_text)) return TaskChanged{};
  // Matching text is not enough: a "- [ ] code" line inside a code fence reads like a task, but
  // the parser lists none there.
  const markdown::ParsedPage page = markdown::parse_markdown(file_text);
  const auto task = std::ranges::find(page.tasks, static_cast<std::size_t>(line), &markdown::PageTask::line);
  if (task == page.tasks.end()) return TaskChanged{};
  if (task->done == done) return NoChange{};
  auto rewritten = markdown::set_task_done(file_text, static_cast<std::size_t>(line), done_date);
  if (!rewritten) return TaskChanged{};
  return NewText{std::move(*rewritten)};
}

TaskEdit set_calendar_task(std::string_view file_text, std::string_view expected_text, bool done,
                           std::chrono::system_clock::time_point now) {
  auto object = ical::parse_calendar_object(file_text);
  if (!object) return Invalid{object.error().message()};
  // Points into `object`, so the edits below show up when object->calendar is written out.
  ical::Component* todo = ical::master_component_mut(object->calendar.components);
  if (!todo || todo->name != "VTODO") return Invalid{"no to-do in this file"};
  // A to-do without a SUMMARY compares as empty text, so it matches an empty `expected_text`.
  const std::string summary = ical::property_text(todo->properties, "SUMMARY").value_or("");
  if (unicode::trim_end(summary) != unicode::trim_end(expected_text)) return TaskChanged{};
  const std::string status = ical::property_text(todo->properties, "STATUS").value_or("");
  // Either mark is enough, which is why reopening must also remove COMPLETED: a new STATUS alone
  // would leave the to-do done.
  const bool is_done =
      equals_ignore_ascii_case(status, "COMPLETED") || ical::find_property(todo->properties, "COMPLETED") != nullptr;
  if (is_done == done) return NoChange{};

  const std::string stamp = utc_stamp(now);
  if (done) {
    ical::set_property(*todo, ical::Property::create("STATUS", "COMPLETED"));
    ical::set_property(*todo, ical::Property::create("COMPLETED", stamp));
    ical::set_property(*todo, ical::Property::create("PERCENT-COMPLETE", "100"));
  } else {
    ical::set_property(*todo, ical::Property::create("STATUS", "NEEDS-ACTION"));
    ical::remove_property(*todo, "COMPLETED");
    ical::remove_property(*todo, "PERCENT-COMPLETE");
  }
  ical::set_property(*todo, ical::Property::create("LAST-MODIFIED", stamp));
  ical::set_property(*todo, ical::Property::create("DTSTAMP", stamp));
  return NewText{ical::write_calendar(object->calendar)};
}

}  // namespace

bool within_folder(std::string_view path, std::string_view folder) {
  // The separator check keeps "Projects2/c.md" out of "Projects", and the size check before it
  // keeps the index in range.
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

std::optional<std::string> priority_name(const std::optional<markdown::TaskPriority>& priority) {
  if (!priority) return std::nullopt;
  switch (*priority) {
    case markdown::TaskPriority::high: return "high";
    case markdown::TaskPriority::medium: return "medium";
    case markdown::TaskPriority::low: return "low";
  }
  return std::nullopt;
}

bool task_matches(const TaskFilter& filter, const std::optional<std::string>& folder, std::string_view path,
                  const std::vector<std::string>& page_tags, const TaskLine& line) {
  const std::string_view state = task_state(line);
  if (filter.state == TaskStateFilter::open && state != "open") return false;
  // Drops only open tasks, so a cancelled one passes the done filter.
  if (filter.state == TaskStateFilter::done && state == "open") return false;
  if (folder && !folder->empty() && !within_folder(path, *folder)) return false;
  if (filter.tag) {
    std::string_view tag = *filter.tag;
    while (tag.starts_with('#')) tag.remove_prefix(1);
    // A filter of "#" alone is empty by now and sets no condition. A tag on the page counts for
    // each of its tasks.
    if (!tag.empty() && !has_tag(line.tags, tag) && !has_tag(page_tags, tag)) return false;
  }
  if (filter.priority && !filter.priority->empty()) {
    const auto name = priority_name(line.task.priority);
    // "none" must be tested before the names are compared, since priority_name has no such name to
    // return.
    if (*filter.priority == "none") return !name;
    return name && *name == *filter.priority;
  }
  return true;
}

TaskEdit set_task_state(std::string_view path, std::string_view file_text, std::uint64_t line,
                        std::string_view expected_text, bool done, std::string_view done_date,
                        std::chrono::system_clock::time_point now) {
  // This route uses neither `line` nor `done_date`, and the page route does not use `now`. An
  // ".ics" path without a "Calendar" segment ends in the Invalid below.
  if (is_calendar_task_file(path)) return set_calendar_task(file_text, expected_text, done, now);
  if (path.ends_with(".md")) return set_page_task(file_text, line, expected_text, done, done_date);
  return Invalid{std::string(path)};
}

}  // namespace nimbrel::tasks
