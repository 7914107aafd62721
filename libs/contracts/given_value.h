#pragma once
// Decoders for records that callers fill loosely: a value of the wrong type reads as absent
// (or false, or no element) instead of failing, as the commands that take such records have
// always read them. Each describes the type it stands for, so a record's schema stays typed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json/decoders.h"
#include "platform/json/output.h"
#include "platform/json/reader.h"
#include "platform/json/schema.h"

namespace nimbrel::contracts {

// A string; any other value is none.
struct TextIfGiven {
  Result<std::optional<std::string>, json::Error> decode(json::Reader& reader) const;
  void encode(const std::optional<std::string>& value, json::Output& out) const;
  nlohmann::json json_schema() const { return {{"type", "string"}}; }
};
inline constexpr TextIfGiven text_if_given{};

// true only for true.
struct TrueIfGiven {
  Result<bool, json::Error> decode(json::Reader& reader) const;
  void encode(bool value, json::Output& out) const { out.boolean(value); }
  nlohmann::json json_schema() const { return {{"type", "boolean"}}; }
};
inline constexpr TrueIfGiven true_if_given{};

// The strings of an array, any other element dropped; none for a value that is no array.
struct TextsIfGiven {
  Result<std::optional<std::vector<std::string>>, json::Error> decode(json::Reader& reader) const;
  void encode(const std::optional<std::vector<std::string>>& value, json::Output& out) const;
  nlohmann::json json_schema() const { return {{"items", {{"type", "string"}}}, {"type", "array"}}; }
};
inline constexpr TextsIfGiven texts_if_given{};

// An object whose every value is a string; none for any other value, or when one value is
// not a string.
struct TextMapIfGiven {
  Result<std::optional<std::map<std::string, std::string>>, json::Error> decode(json::Reader& reader) const;
  void encode(const std::optional<std::map<std::string, std::string>>& value, json::Output& out) const;
  nlohmann::json json_schema() const {
    return {{"additionalProperties", {{"type", "string"}}}, {"type", "object"}};
  }
};
inline constexpr TextMapIfGiven text_map_if_given{};

// An object taken whole; none for any other value.
struct ObjectIfGiven {
  Result<std::optional<nlohmann::json>, json::Error> decode(json::Reader& reader) const;
  void encode(const std::optional<nlohmann::json>& value, json::Output& out) const;
  nlohmann::json json_schema() const { return {{"additionalProperties", nlohmann::json::object()}, {"type", "object"}}; }
};
inline constexpr ObjectIfGiven object_if_given{};

// Any JSON value taken whole, described as the record T reads. For an argument that is
// handed on unchanged (to a server, to a file) and read as T where it is used.
template <class T>
struct ValueShapedAs {
  Result<nlohmann::json, json::Error> decode(json::Reader& reader) const { return reader.read_value(); }
  void encode(const nlohmann::json& value, json::Output& out) const { out.value(value); }
  nlohmann::json json_schema(json::SchemaForm form) const {
    return json::spec_schema(json_record(json::tag_t<T>{}), 1, form);
  }
};
template <class T>
inline constexpr ValueShapedAs<T> value_shaped_as{};

// T read from `value` by its record; a value that is no object reads as the empty record.
template <class T>
T read_given(const nlohmann::json& value) {
  static const nlohmann::json no_keys = nlohmann::json::object();
  // Every field's decoder takes any value, so only a malformed text could fail, and a parsed
  // value is never one.
  auto read = json::from_value<T>(value.is_object() ? value : no_keys);
  return read ? std::move(*read) : T{};
}

}  // namespace nimbrel::contracts
