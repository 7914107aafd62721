#pragma once
// The task list's filter, and ticking one task done or open again in its file's text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/tasks/task_files.h"

namespace nimbrel::tasks {

enum class TaskStateFilter : std::uint8_t { open, done, all };

struct TaskFilter {
  TaskStateFilter state = TaskStateFilter::open;
  std::optional<std::string> tag;       // leading "#" ignored; ASCII case ignored
  std::optional<std::string> priority;  // "high", "medium", "low" (exact) or "none"
};

// The path is the folder or lies below it.
bool within_folder(std::string_view path, std::string_view folder);

// `folder` is normalised; an empty one sets no condition. `page_tags` are the file's tags.
bool task_matches(const TaskFilter& filter, const std::optional<std::string>& folder, std::string_view path,
                  const std::vector<std::string>& page_tags, const TaskLine& line);

// The priority's name, or none.
std::optional<std::string> priority_name(const std::optional<markdown::TaskPriority>& priority);

// The outcome of set_task_state.
struct NewText {
  std::string text;
};
struct NoChange {};
struct TaskChanged {};  // the file no longer holds the task the caller saw
struct Invalid {
  std::string message;
};
using TaskEdit = std::variant<NewText, NoChange, TaskChanged, Invalid>;

// Ticks (done) or reopens the task on `line` of a page, or the to-do of a calendar task file,
// after checking that it still reads `expected_text` (trailing white space aside). A page's done
// mark carries `done_date`; calendar edits are stamped with `now`. Writes nothing.
TaskEdit set_task_state(std::string_view path, std::string_view file_text, std::uint64_t line,
                        std::string_view expected_text, bool done, std::string_view done_date,
                        std::chrono::system_clock::time_point now);

}  // namespace nimbrel::tasks
