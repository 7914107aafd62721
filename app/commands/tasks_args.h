#pragma once
// The argument records of the task commands. The task list's filter keys sit beside
// `vaults` in one JSON object, so tasks_args::ListArgs is read by a reader of its own and has
// no array form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"
#include "platform/json/variant.h"

namespace nimbrel::app::commands::tasks_args {

struct SetArgs {
  std::string vault;
  std::string path;
  std::size_t line = 0;  // as the task list reports it
  std::string text;      // the task as the caller last saw it
  bool done = false;
  std::optional<std::string> today;  // YYYY-MM-DD; none or any other form: the local date

  friend bool operator==(const SetArgs&, const SetArgs&) = default;
};
constexpr auto json_record(json::tag_t<SetArgs>) {
  return json::record("SetArgs", json::required("vault", &SetArgs::vault),
                      json::required("path", &SetArgs::path),
                      json::defaulted("line", &SetArgs::line, json::as_usize),
                      json::required("text", &SetArgs::text),
                      json::required("done", &SetArgs::done),
                      json::optional("today", &SetArgs::today));
}

enum class TaskStateFilter : std::uint8_t { open, done, all };
inline constexpr std::array<std::string_view, 3> task_state_filter_names{"open", "done", "all"};
constexpr auto json_enum(json::tag_t<TaskStateFilter>) {
  return json::enumeration<TaskStateFilter>(task_state_filter_names);
}

struct TaskFilter {
  TaskStateFilter state = TaskStateFilter::open;
  std::optional<std::string> folder;  // this vault path or below it
  std::optional<std::string> tag;
  std::optional<std::string> priority;
  std::optional<std::size_t> limit;  // counted after ordering

  friend bool operator==(const TaskFilter&, const TaskFilter&) = default;
};
constexpr auto json_record(json::tag_t<TaskFilter>) {
  return json::record("TaskFilter", json::defaulted("state", &TaskFilter::state),
                      json::optional("folder", &TaskFilter::folder),
                      json::optional("tag", &TaskFilter::tag),
                      json::optional("priority", &TaskFilter::priority),
                      json::optional("limit", &TaskFilter::limit, json::as_usize));
}

struct ListArgs {
  std::optional<std::vector<std::string>> vaults;  // none: every vault of the registry
  TaskFilter filter;

  friend bool operator==(const ListArgs&, const ListArgs&) = default;
};

// An object only: `vaults` is read where it stands, every other key is kept and then read
// as the filter, so a fault in `vaults` is reported before any fault of the filter.
struct ListArgsReader {
  Result<ListArgs, json::Error> decode(json::Reader& reader) const;
};
constexpr ListArgsReader json_record(json::tag_t<ListArgs>) { return {}; }

}  // namespace nimbrel::app::commands::tasks_args
