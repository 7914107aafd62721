#pragma once
// The YAML block at the top of a page, as JSON fields and the keys in written order.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/yaml/value.h"

namespace nimbrel::markdown {

// Keys in ascending byte order.
using JsonObject = nlohmann::json::object_t;

struct FrontMatter {
  JsonObject fields;
  std::vector<std::string> keys;     // document order; a repeated key text is listed again
  std::optional<std::string> error;  // present exactly when the block did not parse
};

// The lines between the two "---" lines, without their endings. Never fails: a block
// that does not parse keeps the keys a line scan finds, and says why.
FrontMatter parse_front_matter(const std::vector<std::string_view>& lines);

FrontMatter front_matter_fallback(const std::vector<std::string_view>& lines, std::string error);

// The top-level key written on one line of a block that did not parse.
std::optional<std::string> front_matter_line_key(std::string_view line);

// A key between quotes at the start of `line` (`quote` is '"' or '\''): the unquoted key
// and the rest of the line after the closing quote; none when the quote is not closed.
std::optional<std::pair<std::string, std::string_view>> parse_quoted_key(std::string_view line, char quote);

std::string yaml_value_text(const yaml::Value& value);
nlohmann::json yaml_to_json(const yaml::Value& value);

}  // namespace nimbrel::markdown
