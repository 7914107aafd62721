/*
 * Picks the part of the answer that holds the record, by pointer, and decodes that.
 */
#include "app/remote/remote_entry.h"

#include "libs/contracts/wire_records.h"
#include "platform/json/record.h"

namespace nimbrel::app {

Result<contracts::Entry, ShellError> parse_remote_entry(const nlohmann::json& answer) {
  const nlohmann::json* record = &answer;
  if (answer.is_object()) {
    // Presence decides: {"entry": null} fails instead of falling back to the whole answer.
    if (const auto inner = answer.find("entry"); inner != answer.end()) record = &*inner;
  }
  auto entry = json::from_value(*record, contracts::as_entry);
  if (!entry) return fail(ShellError::internal("the server's entry did not parse"));
  return std::move(*entry);
}

}  // namespace nimbrel::app
