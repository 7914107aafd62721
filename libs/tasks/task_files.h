#pragma once
// Which vault files feed the task list, and the tasks, tags and area one file holds: the task
// lines of a Markdown page, or the one to-do of a calendar file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/markdown/parsed_page.h"

namespace nimbrel::tasks {

struct TaskLine {
  // For a calendar to-do: text, due, done date, box ('x', '-' or ' '), done and priority;
  // line 0.
  markdown::PageTask task;
  std::string raw;                    // the line without its ending; a to-do's summary
  std::vector<std::string> tags;      // the line's own tags; none for a to-do
  std::optional<std::string> heading;  // the nearest heading above the line
  std::optional<std::string> uid;      // a to-do's UID; none for a page task

  friend bool operator==(const TaskLine&, const TaskLine&) = default;
};

// Immutable once built; shared between the task cache and its readers.
struct PageTasks {
  std::vector<std::string> tags;  // front-matter tags, or a to-do's categories
  std::vector<TaskLine> tasks;    // in line order
  std::optional<std::string> area;

  friend bool operator==(const PageTasks&, const PageTasks&) = default;
};

// "done", "cancelled" (box "-") or "open".
std::string_view task_state(const TaskLine& line);

// A ".md" page outside a top-level "Templates" folder and outside any hidden folder.
bool is_task_page(std::string_view path);
// An ".ics" file with a "Calendar" segment at any depth, outside any hidden folder.
bool is_calendar_task_file(std::string_view path);

// Never fail: what does not read contributes no tasks.
PageTasks page_area_and_tags(std::string_view text);
PageTasks calendar_todo_tasks(std::string_view text);

// The extractor the path calls for; a file that vanished (no text) holds nothing.
PageTasks file_tasks(std::string_view path, const std::optional<std::string>& text);

}  // namespace nimbrel::tasks
