/*
 * Reads loosely typed JSON values by testing the kind before converting. The text and boolean
 * decoders peek and then read or skip, while the list, map and object decoders read the whole
 * value first. An error from the reader is still passed on; only a wrong type turns into none or
 * false. Encoding writes none as null, which decodes to none again.
 */
#include "libs/contracts/given_value.h"

namespace nimbrel::contracts {

Result<std::optional<std::string>, json::Error> TextIfGiven::decode(json::Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind == json::Kind::string) return std::optional<std::string>(reader.read_string());
  // The unwanted value must still be consumed, or the reader would stay in front of it.
  if (auto skipped = reader.skip(); !skipped) return fail(skipped.error());
  return std::optional<std::string>();
}

void TextIfGiven::encode(const std::optional<std::string>& value, json::Output& out) const {
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

Result<bool, json::Error> TrueIfGiven::decode(json::Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind == json::Kind::boolean) return reader.read_bool();
  if (auto skipped = reader.skip(); !skipped) return fail(skipped.error());
  return false;
}

Result<std::optional<std::vector<std::string>>, json::Error> TextsIfGiven::decode(json::Reader& reader) const {
  auto value = reader.read_value();
  if (!value) return fail(value.error());
  if (!value->is_array()) return std::optional<std::vector<std::string>>();
  std::vector<std::string> out;
  // Bad elements are dropped one by one: ["a", 1, "b"] gives a and b, and [1] gives an empty list,
  // which is not the same as none.
  for (const auto& element : *value)
    if (element.is_string()) out.push_back(element.get<std::string>());
  return std::optional(std::move(out));
}

void TextsIfGiven::encode(const std::optional<std::vector<std::string>>& value, json::Output& out) const {
  if (!value) return out.null();
  json::encode_with(json::list_of(json::as_string), *value, out);
}

Result<std::optional<std::map<std::string, std::string>>, json::Error> TextMapIfGiven::decode(
    json::Reader& reader) const {
  auto value = reader.read_value();
  if (!value) return fail(value.error());
  using Map = std::map<std::string, std::string>;
  if (!value->is_object()) return std::optional<Map>();
  Map out;
  for (const auto& [key, element] : value->items()) {
    // Unlike the list, one bad value discards everything: {"a": "x", "b": 1} gives none, not a map
    // with a alone.
    if (!element.is_string()) return std::optional<Map>();
    out[key] = element.get<std::string>();
  }
  return std::optional(std::move(out));
}

void TextMapIfGiven::encode(const std::optional<std::map<std::string, std::string>>& value,
                            json::Output& out) const {
  if (!value) return out.null();
  out.value(nlohmann::json(*value));
}

Result<std::optional<nlohmann::json>, json::Error> ObjectIfGiven::decode(json::Reader& reader) const {
  auto value = reader.read_value();
  if (!value) return fail(value.error());
  if (!value->is_object()) return std::optional<nlohmann::json>();
  return std::optional(std::move(*value));
}

void ObjectIfGiven::encode(const std::optional<nlohmann::json>& value, json::Output& out) const {
  if (!value) return out.null();
  out.value(*value);
}

}  // namespace nimbrel::contracts
