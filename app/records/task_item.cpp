/*
 * Reads task items from JSON, writes them back, builds them from parsed task lines and defines
 * their sort order. Reading accepts an object or an array for each item and picks the matching
 * record by looking at the next value. Writing has two routes, one through the keyed record and
 * one field by field, which have to agree on keys and on leaving out absent fields. The path rule
 * travels from the caller into the decoder of the path field and is applied there.
 */
#include "app/records/task_item.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/records/ids.h"
#include "libs/tasks/task_list.h"
#include "platform/json/answer.h"
#include "platform/json/record.h"

namespace nimbrel::app {

namespace {

constexpr auto text_decoder = json::as_string;
// Used on required elements: the element has to be there, but it may be null.
constexpr auto optional_text = json::optional_of(json::as_string);
constexpr auto tags_decoder = json::list_of(json::as_string);

// The rule is called when a path is read, not when the spec is built. A spec built with a null
// rule, as serialize does, may therefore write but must never decode.
auto path_decoder(VaultPathRule rule) {
  return json::string_then([rule](std::string text) { return rule(text); });
}

// By key: the optional fields may be missing or null. Written the same way, absent fields
// left out.
auto keyed_spec(VaultPathRule rule) {
  return json::record("TaskItem", json::required("vault", &TaskItem::vault, as_ulid),
                      json::required("path", &TaskItem::path, path_decoder(rule)),
                      json::required("line", &TaskItem::line), json::required("raw", &TaskItem::raw),
                      json::required("text", &TaskItem::text), json::required("kind", &TaskItem::kind),
                      json::required("state", &TaskItem::state), json::optional("due", &TaskItem::due),
                      json::optional("scheduled", &TaskItem::scheduled),
                      json::optional("priority", &TaskItem::priority),
                      json::optional("doneDate", &TaskItem::done_date),
                      json::optional("heading", &TaskItem::heading),
                      json::required("tags", &TaskItem::tags, tags_decoder), json::optional("uid", &TaskItem::uid));
}

// By position: all fourteen elements must be there, null standing for an absent field.
auto positional_spec(VaultPathRule rule) {
  // The order of these entries is the format itself, from vault to uid: moving one changes which
  // element fills which field.
  return json::record("TaskItem", json::required("vault", &TaskItem::vault, as_ulid),
                      json::required("path", &TaskItem::path, path_decoder(rule)),
                      json::required("line", &TaskItem::line), json::required("raw", &TaskItem::raw, text_decoder),
                      json::required("text", &TaskItem::text, text_decoder),
                      json::required("kind", &TaskItem::kind, text_decoder),
                      json::required("state", &TaskItem::state, text_decoder),
                      json::required("due", &TaskItem::due, optional_text),
                      json::required("scheduled", &TaskItem::scheduled, optional_text),
                      json::required("priority", &TaskItem::priority, optional_text),
                      json::required("doneDate", &TaskItem::done_date, optional_text),
                      json::required("heading", &TaskItem::heading, optional_text),
                      json::required("tags", &TaskItem::tags, tags_decoder),
                      json::required("uid", &TaskItem::uid, optional_text));
}

}  // namespace

Result<TaskItem, json::Error> TaskItemDecoder::decode(json::Reader& reader) const {
  // Peeking leaves the value in the reader, so the chosen spec still decodes it from its start.
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind == json::Kind::object) return keyed_spec(path_rule).decode(reader);
  if (*kind == json::Kind::array) return positional_spec(path_rule).decode(reader);
  return fail(reader.invalid_type("struct TaskItem"));
}

Result<TaskItem, json::Error> TaskItem::deserialize(const nlohmann::json& value, VaultPathRule path_rule) {
  return json::from_value(value, TaskItemDecoder{path_rule});
}

Result<std::vector<TaskItem>, json::Error> read_task_items(const nlohmann::json& value, VaultPathRule path_rule) {
  // The decoder chooses the form anew for each element, so one list may mix objects and arrays.
  return json::from_value(value, json::list_of(TaskItemDecoder{path_rule}));
}

Result<std::vector<TaskItem>, json::Error> task_items_from_answer(const nlohmann::json& answer,
                                                                  VaultPathRule path_rule) {
  if (answer.is_object()) {
    if (const auto it = answer.find("tasks"); it != answer.end()) return read_task_items(*it, path_rule);
  }
  // An answer that is no object, or has no "tasks", is read as null, so the list decoder decides
  // the outcome and words any error.
  return read_task_items(nullptr, path_rule);
}

nlohmann::json TaskItem::serialize(const std::vector<TaskItem>& items) {
  // The path rule only reads; nothing a writer meets can fail.
  return *json::to_value(items, json::list_of(keyed_spec(nullptr)));
}

// This route does not consult keyed_spec, so a field added there must be added here by hand, at
// its sorted place: "uid", for example, stands between "text" and "vault".
nlohmann::json TaskItem::written(const std::vector<TaskItem>& items) {
  // The keys in ascending byte order, as serialize's objects keep them.
  json::TextWriter w(items.size() * 256);
  codec::Ulid vault;  // the items come a vault at a time: its text is written once each
  std::string vault_text;
  w.begin_array();
  for (const TaskItem& item : items) {
    w.begin_object();
    w.optional_string("doneDate", item.done_date);
    w.optional_string("due", item.due);
    w.optional_string("heading", item.heading);
    w.key("kind");
    w.string(item.kind);
    w.key("line");
    w.unsigned_integer(item.line);
    w.key("path");
    w.string(item.path);
    w.optional_string("priority", item.priority);
    w.key("raw");
    w.string(item.raw);
    w.optional_string("scheduled", item.scheduled);
    w.key("state");
    w.string(item.state);
    w.key("tags");
    w.begin_array();
    for (const std::string& tag : item.tags) w.string(tag);
    w.end_array();
    w.key("text");
    w.string(item.text);
    w.optional_string("uid", item.uid);
    w.key("vault");
    // The empty text marks the first item. Without that test, a first vault equal to the default
    // id would be written as "". Vaults in the order A, A, B cost two conversions; an A coming
    // back later costs one more but is still written correctly.
    if (vault_text.empty() || item.vault != vault) {
      vault = item.vault;
      vault_text = vault.to_string();
    }
    w.string(vault_text);
    w.end_object();
  }
  w.end_array();
  return std::move(w).answer();
}

TaskItem collect_task_items(const codec::Ulid& vault, std::string_view path, const std::vector<std::string>& file_tags,
                            const tasks::TaskLine& line) {
  TaskItem item;
  item.vault = vault;
  item.path = std::string(path);
  item.line = line.task.line;
  item.raw = line.raw;
  item.text = line.task.text;
  item.kind = line.uid ? "todo" : "line";
  item.state = std::string(tasks::task_state(line));
  item.due = line.task.due;
  item.scheduled = line.task.scheduled;
  item.priority = tasks::priority_name(line.task.priority);
  item.done_date = line.task.done_date;
  item.heading = line.heading;
  item.uid = line.uid;
  item.tags = line.tags;
  // File tags follow the line's own, without repeats: line tags a, b and file tags b, c give a, b,
  // c. The search covers tags already added, so a tag listed twice for the file goes in once.
  for (const std::string& tag : file_tags) {
    if (std::ranges::find(item.tags, tag) == item.tags.end()) item.tags.push_back(tag);
  }
  return item;
}

namespace {

// No priority ranks between medium and low, so a task marked low sorts after an unmarked one. Any
// unknown text ranks the same as none.
int priority_rank(const std::optional<std::string>& priority) {
  if (priority == "high") return 0;
  if (priority == "medium") return 1;
  if (priority == "low") return 3;
  return 2;
}

// -1 when a sorts first, 1 when b does, 0 on a tie; a missing date sorts last.
int by_date(const std::optional<std::string>& a, const std::optional<std::string>& b, bool latest_first) {
  // When just one side has a date, that side wins whatever latest_first says, so undated items
  // stay last in both directions.
  if (a.has_value() != b.has_value()) return a ? -1 : 1;
  if (!a || *a == *b) return 0;
  // Dates are compared as text and are known to differ here. The != flips the result for
  // latest_first: with "2025-01-02" against "2025-01-03" it gives -1 normally and 1 when the
  // latest goes first.
  return (*a < *b) != latest_first ? -1 : 1;
}

}  // namespace

// Open tasks come first, by due date and then priority; all others go by done date, newest first.
// Vault, path and line settle what is left, so the result does not depend on the input order
// unless all of these match. An item compared with itself gives false, as std::sort requires.
bool task_order(const TaskItem& a, const TaskItem& b) {
  const bool a_open = a.state == "open";
  const bool b_open = b.state == "open";
  if (a_open != b_open) return a_open;
  if (a_open) {
    // Zero means a tie and falls through to the priority. The date outweighs it: a low task with a
    // due date sorts before a high one without.
    if (const int due = by_date(a.due, b.due, false)) return due < 0;
    const int rank_a = priority_rank(a.priority);
    const int rank_b = priority_rank(b.priority);
    if (rank_a != rank_b) return rank_a < rank_b;
  } else if (const int done = by_date(a.done_date, b.done_date, true)) {
    return done < 0;
  }
  // The ULID text orders as the id's bytes do.
  if (a.vault != b.vault) return a.vault.to_string() < b.vault.to_string();
  if (a.path != b.path) return a.path < b.path;
  return a.line < b.line;
}

}  // namespace nimbrel::app
