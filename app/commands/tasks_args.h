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
#include "platform/json/schema.h"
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
  return json::record("SetArgs", json::required("vault", &SetArgs::vault).describe("The vault's id"),
                      json::required("path", &SetArgs::path).describe("Vault-relative path of the page"),
                      json::defaulted("line", &SetArgs::line, json::as_usize).describe("The task's line number, as tasks_list reports it"),
                      json::required("text", &SetArgs::text).describe("The task's whole line as tasks_list gives it in `raw` (a calendar to-do: its summary); a task changed since is not touched"),
                      json::required("done", &SetArgs::done).describe("true ticks the task, false opens it again"),
                      json::optional("today", &SetArgs::today).describe("YYYY-MM-DD for the done date; absent or another form: the local date"));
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
  return json::record("TaskFilter", json::defaulted("state", &TaskFilter::state).describe("Which tasks; absent: open"),
                      json::optional("folder", &TaskFilter::folder).describe("Only pages at this vault path or below it; absent or blank: everywhere"),
                      json::optional("tag", &TaskFilter::tag).describe("Only tasks with this tag (leading \"#\" and ASCII case ignored)"),
                      json::optional("priority", &TaskFilter::priority).describe("Only this priority: \"high\", \"medium\", \"low\" or \"none\""),
                      json::optional("limit", &TaskFilter::limit, json::as_usize).describe("Most tasks answered, counted after ordering; absent: all"));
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
  // The filter's keys beside `vaults`.
  template <class J = nlohmann::json>
  J json_schema() const;
};
constexpr ListArgsReader json_record(json::tag_t<ListArgs>) { return {}; }

template <class J>
J ListArgsReader::json_schema() const {
  J schema = json::schema_of<TaskFilter>();
  schema["properties"]["vaults"] = {{"type", "array"},
                                    {"items", {{"type", "string"}}},
                                    {"description", "Vault ids to list from; absent: every registered vault"}};
  return schema;
}

}  // namespace nimbrel::app::commands::tasks_args
