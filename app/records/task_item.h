#pragma once
// One task of the task list: a task line of a Markdown page or the to-do of a calendar
// file, and its JSON form in both directions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "libs/tasks/task_files.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/json/error.h"
#include "platform/json/reader.h"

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
