#pragma once
// Writing typed values as block YAML that reads back as the same values.
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/yaml/value.h"
#include "platform/yaml/yaml_error.h"

namespace nimbrel::yaml {

// The value as one YAML document in block style, ending with a line feed:
// mappings in their entry order, one line per scalar entry ("key: value"),
// empty collections as "{}" and "[]", tags written back. A string is plain
// when it reads back as the same string (needs_quotes), otherwise in single
// quotes, or double quotes when it holds a line break or another character
// that single quotes cannot carry. A tag on a scalar other than a string is
// written, but reads back on a string, as every tagged scalar does. Fails
// (`unrepresentable`) on a string that is not valid UTF-8 or a tag that YAML
// cannot carry.
Result<std::string, YamlError> emit(const Value& value);

// Whether the string must be quoted to read back as itself: empty; typed as
// anything but a string by the core schema (true, null, ~, 123, 1.5, .inf,
// 0x1f), or a decimal with a leading zero; leading or trailing blanks; line
// breaks, tabs or other control characters; ": " or " #" inside, or a final
// ":"; a leading indicator character; a leading "---" or "...".
bool needs_quotes(std::string_view text);

}  // namespace nimbrel::yaml
