#pragma once
// Writers of the application's own JSON files. Pretty: two spaces per level, `": "` after
// keys, every member and element on its own line, `[]` and `{}` for empty ones, non-ASCII
// characters as UTF-8, no line ending after the last bracket. Compact: no whitespace at all.
// Records are written in their declared key order (record.h's to_text); numbers are
// written so that they read back as the same value, integers as integers.
// Fails only on a string that is not valid UTF-8, unless the options replace its bytes.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/output.h"

namespace nimbrel::json {

Result<std::string, Error> write_text(const nlohmann::ordered_json& value, TextOptions options);
Result<std::string, Error> write_text(const nlohmann::json& value, TextOptions options);
Result<std::string, Error> write_pretty(const nlohmann::ordered_json& value);
Result<std::string, Error> write_pretty(const nlohmann::json& value);
Result<std::string, Error> write_compact(const nlohmann::ordered_json& value);
Result<std::string, Error> write_compact(const nlohmann::json& value);

}  // namespace nimbrel::json
