#pragma once
// The front matter fields the search index keeps beside a page: "type",
// "area" and "updated" as text, "tags" as a JSON array of strings.
#include <optional>
#include <string>
#include <string_view>

#include "libs/markdown/front_matter.h"

namespace nimbrel::search {

// None for a missing key or null; a string as itself; any other value as its
// compact JSON text ("true", "3", "[\"a\",\"b\"]").
std::optional<std::string> front_matter_text(const std::optional<markdown::JsonObject>& front_matter,
                                             std::string_view key);

// "tags" as a compact JSON array of strings: a string is one tag (never split),
// an array gives one tag per element (nulls skipped, other non-strings as their
// JSON text), anything else no tags. Duplicates stay.
std::string tags_json(const std::optional<markdown::JsonObject>& front_matter);

}  // namespace nimbrel::search
