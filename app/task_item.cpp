/*
 * Reads task items from JSON and writes them back. Each item may come as an object with named
 * fields or as an array in a fixed order, and the decoder picks the layout from the kind of the
 * next value. The path of an item being read goes through a rule supplied by the caller. Lists are
 * read directly or out of a server's answer, while writing uses the named form only.
 */
#include "app/task_item.h"

#include <nlohmann/json.hpp>

#include "app/ids.h"
#include "platform/json/record.h"

namespace nimbrel::app {

namespace {

constexpr auto text_decoder = json::as_string;
constexpr auto optional_text = json::optional_of(json::as_string);
constexpr auto tags_decoder = json::list_of(json::as_string);

// The rule is captured by value, so the decoder does not depend on the caller's variable. The rule
// returns the path or a failure, so it can rewrite a path as well as refuse it. A null rule must
// not be used for reading, because the call here would go through it.
auto path_decoder(VaultPathRule rule) {
  return json::string_then([rule](std::string text) { return rule(text); });
}

// By key: the optional fields may be missing or null. Written the same way, absent fields
// left out.
auto keyed_spec(VaultPathRule rule) {
  // The key names are the outside format and differ from the members where the case does, as
  // doneDate and done_date. Renaming one breaks the exchange with whoever reads or writes these
  // records.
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
  // The order of these entries is the format: vault is element 0, due is element 7, uid is element
  // 13. Moving or inserting one shifts the meaning of what follows it.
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

// Peeking leaves the value unread, so the chosen layout decodes it from its start. A value that is
// neither object nor array, such as a string, is a type error.
Result<TaskItem, json::Error> TaskItemDecoder::decode(json::Reader& reader) const {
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
  return json::from_value(value, json::list_of(TaskItemDecoder{path_rule}));
}

// When the answer is no object or has no "tasks" member, a null goes through the same list
// decoder, so the caller gets that decoder's verdict on a null.
Result<std::vector<TaskItem>, json::Error> task_items_from_answer(const nlohmann::json& answer,
                                                                  VaultPathRule path_rule) {
  if (answer.is_object()) {
    if (const auto it = answer.find("tasks"); it != answer.end()) return read_task_items(*it, path_rule);
  }
  return read_task_items(nullptr, path_rule);
}

nlohmann::json TaskItem::serialize(const std::vector<TaskItem>& items) {
  // The path rule only reads; nothing a writer meets can fail.
  return *json::to_value(items, json::list_of(keyed_spec(nullptr)));
}

}  // namespace nimbrel::app
