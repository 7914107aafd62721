/*
 * Looks up single fields in a page's parsed front matter and turns them into text: any field as
 * plain text, the tags as a JSON array.
 */
#include "libs/search/front_matter_fields.h"

#include <vector>

namespace nimbrel::search {

namespace {

// The result points into the map, so it lives no longer than front_matter; a key set to null still
// gives a pointer.
const nlohmann::json* find_field(const std::optional<markdown::JsonObject>& front_matter, std::string_view key) {
  if (!front_matter) return nullptr;
  auto found = front_matter->find(std::string(key));
  return found == front_matter->end() ? nullptr : &found->second;
}

// Compact JSON; text that is not UTF-8 (never expected here) is replaced, not thrown on.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> front_matter_text(const std::optional<markdown::JsonObject>& front_matter,
                                             std::string_view key) {
  const nlohmann::json* value = find_field(front_matter, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return compact(*value);
}

// A lone string is one tag, nulls are dropped, other elements become JSON text: ["a", null, 7]
// gives ["a","7"]. A missing field, a number or an object gives [].
std::string tags_json(const std::optional<markdown::JsonObject>& front_matter) {
  std::vector<std::string> tags;
  if (const nlohmann::json* value = find_field(front_matter, "tags")) {
    if (value->is_string()) {
      tags.push_back(value->get<std::string>());
    } else if (value->is_array()) {
      for (const auto& element : *value) {
        if (element.is_null()) continue;
        tags.push_back(element.is_string() ? element.get<std::string>() : compact(element));
      }
    }
  }
  return compact(nlohmann::json(std::move(tags)));
}

}  // namespace nimbrel::search
