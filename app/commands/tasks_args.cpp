#include "app/commands/tasks_args.h"

#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/json/decoders.h"
#include "platform/json/messages.h"

namespace nimbrel::app::commands::tasks_args {

Result<ListArgs, json::Error> ListArgsReader::decode(json::Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind != json::Kind::object) return fail(reader.invalid_type(json::struct_text("ListArgs")));

  ListArgs out;
  // The filter is read afresh from a parsed value, so that its enumeration takes null and
  // nothing else as a unit payload; keys it does not name never matter and are not kept.
  nlohmann::json kept = nlohmann::json::object();
  reader.enter_object();
  for (;;) {
    auto key = reader.next_key();
    if (!key) return fail(key.error());
    if (!*key) break;
    const std::string_view name = **key;
    if (name == "vaults") {
      static constexpr auto vaults = json::optional_of(json::list_of(json::as_string));
      auto read = vaults.decode(reader);
      if (!read) return fail(read.error());
      out.vaults = std::move(*read);
      continue;
    }
    if (!json::names_field<TaskFilter>(name)) {
      if (auto skipped = reader.skip(); !skipped) return fail(skipped.error());
      continue;
    }
    if (auto read = reader.read_value_into(kept[std::string(name)]); !read) {
      return fail(read.error());
    }
  }
  auto filter = json::from_value<TaskFilter>(kept);
  if (!filter) return fail(reader.error(std::move(filter.error().reason)));
  out.filter = std::move(*filter);
  return out;
}

}  // namespace nimbrel::app::commands::tasks_args
