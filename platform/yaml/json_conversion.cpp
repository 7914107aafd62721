/*
 * Converts between the YAML value tree and nlohmann's JSON tree by walking the source recursively,
 * depth first. A failing element or entry value ends the walk at once, so the caller gets a whole
 * tree or an error and not a partial result. One try block in to_json covers the whole of
 * convert's recursion, while from_json calls itself and so has one at each level. An exception
 * caught there becomes an `unrepresentable` error without a position.
 */
#include "platform/yaml/json_conversion.h"

#include <cmath>
#include <exception>
#include <nlohmann/json.hpp>

#include "platform/yaml/scalar.h"

namespace nimbrel::yaml {

namespace {

YamlError unrepresentable(std::string message, Position position = {}) {
  return YamlError{YamlErrorKind::unrepresentable, std::move(message), position};
}

Result<nlohmann::json, YamlError> convert(const Value& value, const ToJsonOptions& options) {
  switch (value.kind()) {
    case Kind::null: return nullptr;
    case Kind::boolean: return *value.as_bool();
    case Kind::integer:
      // The unsigned reading comes first, so 5 is stored as an unsigned JSON number and only a
      // negative such as -5 reaches the signed one.
      if (auto u = value.as_uint64()) return nlohmann::json(*u);
      return nlohmann::json(*value.as_int64());
    case Kind::floating: {
      const double d = *value.as_double();
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case Kind::string: return *value.as_string();
    case Kind::sequence: {
      nlohmann::json array = nlohmann::json::array();
      for (const Value& item : *value.as_sequence()) {
        auto converted = convert(item, options);
        if (!converted) return converted;
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case Kind::mapping: {
      nlohmann::json object = nlohmann::json::object();
      for (const MappingEntry& entry : *value.as_mapping()) {
        std::string key;
        if (auto text = scalar_text(entry.key)) {
          key = std::move(*text);
        } else if (!options.collection_keys_as_text) {
          return fail(
              unrepresentable("a mapping key that is a sequence or a mapping has no JSON form",
                              entry.key.position()));
        } else if (auto converted = convert(entry.key, options)) {
          // The key [a, b] becomes the text ["a","b"]. The replace handler puts U+FFFD where bytes
          // are not UTF-8; dump's default handler would throw instead.
          key = converted->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
        auto converted = convert(entry.value, options);
        if (!converted) return converted;
        // Assigning through operator[] overwrites. The keys 1 and "1" share one text, so they end
        // as a single member with the later value.
        object[key] = std::move(*converted);
      }
      return object;
    }
  }
  return nullptr;
}

}  // namespace

Result<nlohmann::json, YamlError> to_json(const Value& value, ToJsonOptions options) {
  try {
    return convert(value, options);
  } catch (const std::exception& e) {
    return fail(unrepresentable(e.what()));
  }
}

Result<Value, YamlError> from_json(const nlohmann::json& json) {
  try {
    switch (json.type()) {
      case nlohmann::json::value_t::null: return Value();
      case nlohmann::json::value_t::discarded:
        return fail(unrepresentable("a discarded JSON value has no YAML form"));
      case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
      case nlohmann::json::value_t::number_integer: return Value(json.get<std::int64_t>());
      case nlohmann::json::value_t::number_unsigned: return Value(json.get<std::uint64_t>());
      case nlohmann::json::value_t::number_float: return Value(json.get<double>());
      // get_ref borrows the string held by the JSON value, where get would first make a copy.
      case nlohmann::json::value_t::string: return Value(json.get_ref<const std::string&>());
      case nlohmann::json::value_t::array: {
        Sequence items;
        items.reserve(json.size());
        for (const nlohmann::json& item : json) {
          auto converted = from_json(item);
          if (!converted) return converted;
          items.push_back(std::move(*converted));
        }
        return Value(std::move(items));
      }
      case nlohmann::json::value_t::object: {
        Mapping entries;
        for (const auto& [key, item] : json.items()) {
          auto converted = from_json(item);
          if (!converted) return converted;
          // JSON keys are strings and stay so here: a mapping keyed by the integer 1 comes back
          // from a round trip keyed by the string "1".
          entries.append(Value(key), std::move(*converted));
        }
        return Value(std::move(entries));
      }
      case nlohmann::json::value_t::binary:
        return fail(unrepresentable("binary values have no YAML form"));
    }
  } catch (const std::exception& e) {
    return fail(unrepresentable(e.what()));
  }
  return Value();
}

}  // namespace nimbrel::yaml
