#pragma once
// One task of the task list: a task line of a Markdown page or the to-do of a calendar
// file, and its JSON form in both directions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/records/ids.h"
#include "libs/tasks/task_files.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/error.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"

namespace nimbrel::app {

// The vault path rule that readers apply to a path field: the path normalised (NFC) and
// checked, or the text of the rule it breaks.
using VaultPathRule = Result<std::string, std::string> (*)(std::string_view path);

struct TaskItem {
  codec::Ulid vault;
  std::string path;
  std::uint64_t line = 0;  // counted from 1; 0 for a calendar to-do
  std::string raw;
  std::string text;
  // Free texts, kept as read: "line" or "todo"; "open", "done" or "cancelled".
  std::string kind;
  std::string state;
  std::optional<std::string> due;
  std::optional<std::string> scheduled;
  std::optional<std::string> priority;  // "high", "medium", "low" as written by producers
  std::optional<std::string> done_date;
  std::optional<std::string> heading;
  std::vector<std::string> tags;
  std::optional<std::string> uid;

  // An array with one object per item, in list order; absent fields are left out.
  static nlohmann::json serialize(const std::vector<TaskItem>& items);
  // The same array as a written answer (its text), for a listing of thousands.
  static nlohmann::json written(const std::vector<TaskItem>& items);
  // One item from an object (by key) or an array of exactly fourteen elements (by position).
  static Result<TaskItem, json::Error> deserialize(const nlohmann::json& value, VaultPathRule path_rule);

  friend bool operator==(const TaskItem&, const TaskItem&) = default;
};

// The task as an answer writes it (and as its schema describes it). Tasks from outside are
// read with TaskItemDecoder, which also checks the path.
constexpr auto json_record(json::tag_t<TaskItem>) {
  using T = TaskItem;
  return json::record("TaskItem", json::required("vault", &T::vault, as_ulid).describe("The id of the task's vault"),
                      json::required("path", &T::path).describe("The vault path of the task's page or calendar file"),
                      json::required("line", &T::line).describe("The task's line in its page, from 1; 0 for a calendar to-do"),
                      json::required("raw", &T::raw).describe("The whole line as written; a to-do's summary"),
                      json::required("text", &T::text).describe("The task's text, as the task list shows it"),
                      json::required("kind", &T::kind).describe("\"line\" for a page's task line, \"todo\" for a calendar to-do"),
                      json::required("state", &T::state).describe("\"open\", \"done\" or \"cancelled\""),
                      json::optional("due", &T::due).describe("The due date (YYYY-MM-DD); absent when none"),
                      json::optional("scheduled", &T::scheduled).describe("The scheduled date (YYYY-MM-DD); absent when none"),
                      json::optional("priority", &T::priority).describe("\"high\", \"medium\" or \"low\"; absent when none"),
                      json::optional("doneDate", &T::done_date).describe("The date it was done (YYYY-MM-DD); absent when none"),
                      json::optional("heading", &T::heading).describe("The heading the task sits under; absent when none"),
                      json::required("tags", &T::tags).describe("Its own tags, then those of its page it does not hold yet"),
                      json::optional("uid", &T::uid).describe("A calendar to-do's UID; absent for a task line"));
}

// The reader of one item, for either road (text shows repeated keys, a parsed value does not).
struct TaskItemDecoder {
  VaultPathRule path_rule;
  Result<TaskItem, json::Error> decode(json::Reader& reader) const;
};

// A JSON array of items; any other value, or the first item that fails, fails the list.
Result<std::vector<TaskItem>, json::Error> read_task_items(const nlohmann::json& value, VaultPathRule path_rule);
// The `tasks` member of a server's answer; an answer that is not an object or lacks the
// member fails.
Result<std::vector<TaskItem>, json::Error> task_items_from_answer(const nlohmann::json& answer,
                                                                  VaultPathRule path_rule);

// The item of one scanned task: kind "todo" exactly when it has a uid; as tags its own tags,
// then each of the file's tags it does not hold yet.
TaskItem collect_task_items(const codec::Ulid& vault, std::string_view path, const std::vector<std::string>& file_tags,
                            const tasks::TaskLine& line);

// The task list's order (for a stable sort): open tasks first, by due date (none last) and
// priority; then the others, latest done date first (none last); then vault, path, line.
bool task_order(const TaskItem& a, const TaskItem& b);

}  // namespace nimbrel::app
