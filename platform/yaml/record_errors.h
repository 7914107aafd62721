#pragma once
// The messages with which readers of records stored as YAML refuse a document
// that parses but does not hold the record, in the wording of the JSON record
// readers ("invalid type: string \"x\", expected struct LayoutFile").
#include <span>
#include <string>
#include <string_view>

#include "platform/yaml/value.h"
#include "platform/yaml/yaml_error.h"

namespace nimbrel::yaml {

// "unit value", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence" or "map"; a tag is looked through.
std::string describe(const Value& value);

// "invalid type: {describe(found)}, expected {expected}", at the found value.
YamlError invalid_type(const Value& found, std::string_view expected);

// "invalid length {length}, expected {expected}", at the sequence.
YamlError invalid_length(const Value& sequence, std::string_view expected);

// "missing field `{name}`", at the mapping that lacks it.
YamlError missing_field(const Value& mapping, std::string_view name);

// "unknown variant `{name}`, expected `a` or `b`" (three or more: "one of `a`, `b`, `c`"), at the
// value.
YamlError unknown_variant(const Value& found, std::string_view name,
                          std::span<const std::string_view> expected);

// Any other refusal of a value ("invalid length" of an id), at the value.
YamlError invalid_value(const Value& found, std::string message);

}  // namespace nimbrel::yaml
