#pragma once
// Typing of scalars by the YAML 1.2 core schema, and the texts of typed scalars.
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/yaml/value.h"

namespace nimbrel::yaml {

// The prefix of the YAML core schema's tags ("!!int" resolves to it plus "int").
inline constexpr std::string_view core_tag_prefix = "tag:yaml.org,2002:";

// The value of a plain (unquoted, untagged) scalar:
//   null     "", "~", "null", "Null", "NULL"
//   boolean  "true", "True", "TRUE", "false", "False", "FALSE"
//   integer  [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+
//   float    [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf/.Inf/.INF, .nan/.NaN/.NAN
//   string   everything else, the YAML 1.1 words (yes, no, on, off, y, n) included.
// A decimal with a leading zero (0777, -012) stays a string: YAML 1.1 reads it
// as octal and 1.2 as decimal, so no reader can be sure what was meant.
// An integer beyond 64 bits becomes the nearest float.
Value resolve_plain_scalar(std::string_view text);

// "0777", "-012": digits with a leading zero and an optional sign.
bool is_leading_zero_decimal(std::string_view text);

// The value of a scalar with the tag that yaml-cpp reports for it: "?" for a
// plain scalar, "!" for a quoted one (or the bare "!" tag), else the resolved tag.
// The standard tags str, null, bool, int and float are applied and dropped;
// any other tag is kept on a string. Fails with a message when a standard tag
// refuses the text ("!!int abc").
Result<Value, std::string> resolve_tagged_scalar(std::string_view tag, std::string_view text);

// Shortest decimal text that reads back as the same float, always with a
// point ("1.0", "1.0e+20"); ".nan", ".inf" and "-.inf" for the others.
std::string format_float(double value);

// The text of a scalar: "null", "true"/"false", decimal integers, format_float,
// or the string itself. None for a sequence or a mapping.
std::optional<std::string> scalar_text(const Value& value);

}  // namespace nimbrel::yaml
