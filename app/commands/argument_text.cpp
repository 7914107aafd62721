/*
 * Reads one JSON value, then insists that the text ends there.
 */
#include "app/commands/argument_text.h"

#include "platform/json/reader.h"

namespace nimbrel::app::commands {

Result<nlohmann::json, json::Error> parse_argument_text(std::string_view text) {
  json::Reader reader = json::Reader::from_text(text);
  auto value = reader.read_value();
  if (!value) return fail(std::move(value.error()));
  // Without this step `{} 1` would pass as an empty object and the 1 would be lost.
  if (auto end = reader.finish(); !end) return fail(std::move(end.error()));
  return std::move(*value);
}

}  // namespace nimbrel::app::commands
