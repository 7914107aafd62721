/*
 * Decides by path which files may hold tasks and turns their text into PageTasks. Markdown pages
 * and calendar files go through separate parsers but fill the same TaskLine, so task_state reads
 * both alike. file_tasks picks the parser; text that yields no task gives an empty list rather
 * than an error.
 */
#include "libs/tasks/task_files.h"

#include <algorithm>
#include <cstdio>

#include "libs/ical/calendar_object.h"
#include "libs/ical/date_value.h"
#include "libs/markdown/lines.h"
#include "platform/base/ascii.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::tasks {
namespace {

// The non-empty "/"-pieces of a path.
std::vector<std::string_view> pieces(std::string_view path) {
  // "/a//b" gives "a" and "b". The pieces are views into path, so they must not outlive it.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool any_hidden(const std::vector<std::string_view>& parts) {
  // A leading dot in a folder name hides the file just as one in its own name does.
  return std::ranges::any_of(parts, [](std::string_view p) { return p.starts_with('.'); });
}

std::vector<std::string> front_matter_tags(const nlohmann::json& value) {
  std::vector<std::string> out;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t start = 0;
    while (start <= text.size()) {
      // Splits at a comma or a space, so "#work, home" gives "work" and "home"; the empty piece
      // between the two separators is dropped below.
      const std::size_t end = std::min(text.find_first_of(", ", start), text.size());
      std::string_view piece = unicode::trim(std::string_view(text).substr(start, end - start));
      while (piece.starts_with('#')) piece.remove_prefix(1);
      if (!piece.empty()) out.emplace_back(piece);
      start = end + 1;
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (element.is_string()) out.push_back(element.get<std::string>());
    }
  }
  return out;
}

std::optional<markdown::TaskPriority> todo_priority(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  std::string_view text = unicode::trim(*value);
  if (text.starts_with('+')) text.remove_prefix(1);
  // At most three digits are read, so number cannot overflow. "+5" gives medium and "007" low,
  // while "0" and "10" give no priority.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number >= 1 && number <= 4) return markdown::TaskPriority::high;
  if (number == 5) return markdown::TaskPriority::medium;
  if (number >= 6 && number <= 9) return markdown::TaskPriority::low;
  return std::nullopt;
}

// The calendar date as written (no zone conversion), "YYYY-MM-DD".
std::optional<std::string> property_date(const ical::Property* property) {
  if (!property) return std::nullopt;
  auto value = ical::property_time(*property);
  if (!value) return std::nullopt;
  const ical::Ymd ymd = ical::ymd_from_days(value->time.days);
  char text[16];
  // A day such as 5 March 2024 becomes "2024-03-05", padded so that dates of four-digit years sort
  // as text.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", ymd.year, ymd.month, ymd.day);
  return std::string(text);
}

}  // namespace

std::string_view task_state(const TaskLine& line) {
  // Tested first, so a done task never counts as cancelled, whatever its state character.
  if (line.task.done) return "done";
  if (line.task.state == U'-') return "cancelled";
  return "open";
}

bool is_task_page(std::string_view path) {
  if (path.size() < 3 || !path.ends_with(".md")) return false;
  const auto parts = pieces(path);
  // Only a top-level Templates folder is left out: "Notes/Templates/a.md" is still a task page.
  if (!parts.empty() && parts.front() == "Templates") return false;
  return !any_hidden(parts);
}

bool is_calendar_task_file(std::string_view path) {
  if (path.size() < 4 || !path.ends_with(".ics")) return false;
  const auto parts = pieces(path);
  // The folder may stand at any depth, but the name must match exactly, case included.
  if (std::ranges::find(parts, std::string_view("Calendar")) == parts.end()) return false;
  return !any_hidden(parts);
}

// Fills the tasks as well as the area and tags. The parser gives each task's line number, and the
// text is split again to fetch that line as written.
PageTasks page_area_and_tags(std::string_view text) {
  const markdown::ParsedPage page = markdown::parse_markdown(text);
  PageTasks out;
  if (page.front_matter) {
    if (const auto area = page.front_matter->find("area");
        area != page.front_matter->end() && area->second.is_string()) {
      out.area = area->second.get<std::string>();
    }
    if (const auto tags = page.front_matter->find("tags"); tags != page.front_matter->end()) {
      out.tags = front_matter_tags(tags->second);
    }
  }
  const auto lines = markdown::split_lines(text);
  out.tasks.reserve(page.tasks.size());
  for (const markdown::PageTask& task : page.tasks) {
    TaskLine line{task, {}, {}, std::nullopt, std::nullopt};
    if (task.line >= 1 && task.line <= lines.size()) line.raw = std::string(lines[task.line - 1].text);
    markdown::collect_inline_tags(line.raw, line.tags);
    for (const markdown::Heading& heading : page.headings) {
      if (heading.line >= task.line) break;
      line.heading = heading.text;
    }
    out.tasks.push_back(std::move(line));
  }
  return out;
}

PageTasks calendar_todo_tasks(std::string_view text) {
  auto object = ical::parse_calendar_object(text);
  if (!object) return {};
  const auto& items = object->calendar.components;
  const ical::Component* todo = ical::master_component(items);
  // Only a VTODO as the master component counts; an event gives no tasks.
  if (!todo || todo->name != "VTODO") return {};
  const auto& props = todo->properties;

  std::string summary = ical::property_text(props, "SUMMARY").value_or("");
  if (unicode::trim(summary).empty()) return {};
  const std::string status = ascii_upper(ical::property_text(props, "STATUS").value_or(""));
  const ical::Property* completed = ical::find_property(props, "COMPLETED");
  // A COMPLETED property is enough for done, even when STATUS says CANCELLED; cancelled is
  // therefore tested after it.
  const bool done = status == "COMPLETED" || completed != nullptr;
  const bool cancelled = !done && status == "CANCELLED";

  TaskLine line;
  line.task.text = summary;
  line.task.done = done;
  line.task.state = done ? U'x' : cancelled ? U'-' : U' ';
  line.task.priority = todo_priority(ical::property_text(props, "PRIORITY"));
  line.task.due = property_date(ical::find_property(props, "DUE"));
  // With STATUS alone, completed is null and property_date leaves the date unset.
  if (done) line.task.done_date = property_date(completed);
  // Page tasks count lines from 1, so 0 stands for no line.
  line.task.line = 0;
  // The move must come after task.text has taken its copy.
  line.raw = std::move(summary);
  line.uid = ical::component_uid(items);

  PageTasks out;
  // Split at the separators the file wrote, so an escaped comma stays inside its category.
  if (const ical::Property* categories = ical::find_property(props, "CATEGORIES")) {
    for (const std::string& piece : ical::split_text_list(categories->value, ',')) {
      // Unescaping after the split turns "a\,b,c" into "a,b" and "c"; the other way round it would
      // give three tags.
      const std::string value = ical::unescape_text(piece);
      const std::string_view trimmed = unicode::trim(value);
      if (!trimmed.empty()) out.tags.emplace_back(trimmed);
    }
  }
  out.tasks.push_back(std::move(line));
  return out;
}

PageTasks file_tasks(std::string_view path, const std::optional<std::string>& text) {
  if (!text) return {};
  // Any path that is not a calendar task file is parsed as Markdown; is_task_page is not asked
  // here.
  return is_calendar_task_file(path) ? calendar_todo_tasks(*text) : page_area_and_tags(*text);
}

}  // namespace nimbrel::tasks
