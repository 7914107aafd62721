/*
 * Joins the block's lines, parses them as YAML and turns the top-level mapping into JSON fields
 * plus a list of key texts. When parsing fails or the document is no plain mapping, each line is
 * scanned by itself for a key instead, and the fields stay empty. Top-level and nested keys get
 * their text from the same function, which itself falls back on the JSON conversion for keys that
 * are not simple scalars.
 */
#include "libs/markdown/front_matter.h"

#include <cmath>
#include <exception>

#include "platform/unicode/char_class.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"
#include "platform/yaml/reader.h"
#include "platform/yaml/scalar.h"

namespace nimbrel::markdown {
namespace {

namespace uc = nimbrel::unicode;

constexpr std::string_view not_a_mapping = "frontmatter is not a mapping";

std::string join(const std::vector<std::string_view>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text.append(lines[i]);
  }
  return text;
}

bool is_white_space_at(std::string_view text, std::size_t at) {
  return uc::is_white_space(uc::decode_utf8_char(text, at).code_point);
}

// A colon inside a word belongs to the key: in "a:b: c" the colon at 1 is passed over and the one
// at 3 ends the key "a:b".
bool colon_ends_key(std::string_view line, std::size_t colon) {
  return colon + 1 == line.size() || line[colon + 1] == ' ' || line[colon + 1] == '\t';
}

}  // namespace

nlohmann::json yaml_to_json(const yaml::Value& value) {
  switch (value.kind()) {
    case yaml::Kind::null: return nullptr;
    case yaml::Kind::boolean: return *value.as_bool();
    case yaml::Kind::integer:
      // Unsigned comes first so that values above the signed 64-bit range stay exact. The signed
      // read is dereferenced unchecked and relies on the integer fitting one of the two.
      if (auto u = value.as_uint64()) return *u;
      return *value.as_int64();
    case yaml::Kind::floating: {
      const double d = *value.as_double();
      // JSON has no infinity or NaN, so both become null.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case yaml::Kind::string: return *value.as_string();
    case yaml::Kind::sequence: {
      nlohmann::json array = nlohmann::json::array();
      for (const yaml::Value& item : *value.as_sequence()) array.push_back(yaml_to_json(item));
      return array;
    }
    case yaml::Kind::mapping: {
      nlohmann::json object = nlohmann::json::object();
      for (const yaml::MappingEntry& entry : *value.as_mapping()) {
        // Keys that differ in YAML but have the same text share one field, and the later value
        // wins.
        object[yaml_value_text(entry.key)] = yaml_to_json(entry.value);
      }
      return object;
    }
  }
  return nullptr;
}

// Untagged scalars give their plain text; whatever is left is written as compact JSON. Bytes that
// are not UTF-8 are replaced rather than thrown on, and an exception from the conversion gives an
// empty text.
std::string yaml_value_text(const yaml::Value& value) {
  if (value.tag().empty()) {
    if (auto text = yaml::scalar_text(value)) return std::move(*text);
  }
  try {
    return yaml_to_json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};
  }
}

// Starts at 1 because the caller has already seen the opening quote at 0. Single quotes escape
// themselves by doubling: "'it''s': 1" gives the key "it's" and the rest ": 1".
std::optional<std::pair<std::string, std::string_view>> parse_quoted_key(std::string_view line, char quote) {
  std::string key;
  std::size_t i = 1;
  while (i < line.size()) {
    const char c = line[i];
    if (c == quote) {
      if (quote == '\'' && i + 1 < line.size() && line[i + 1] == '\'') {
        key += '\'';
        i += 2;
        continue;
      }
      return std::pair{std::move(key), line.substr(i + 1)};
    }
    if (quote == '"' && c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      const char next = line[i + 1];
      if (next == 'n') {
        key += '\n';
        i += 2;
      } else if (next == 't') {
        key += '\t';
        i += 2;
      } else {
        // Any other character, several bytes long or not, stands for itself.
        const std::size_t length = uc::decode_utf8_char(line, i + 1).length;
        key.append(line.substr(i + 1, length));
        i += 1 + length;
      }
      continue;
    }
    key += c;
    ++i;
  }
  return std::nullopt;
}

// Indented lines are left out because they belong to a nested value, and "#" and "-" because they
// start a comment or a list item.
std::optional<std::string> front_matter_line_key(std::string_view line) {
  if (line.empty() || is_white_space_at(line, 0)) return std::nullopt;
  if (line.front() == '#' || line.front() == '-') return std::nullopt;
  const std::string_view trimmed = uc::trim_end(line);
  if (trimmed == "---" || trimmed == "...") return std::nullopt;
  if (line.front() == '"' || line.front() == '\'') {
    auto quoted = parse_quoted_key(line, line.front());
    if (!quoted) return std::nullopt;
    std::string_view rest = quoted->second;
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty() || rest.front() != ':' || !colon_ends_key(rest, 0)) return std::nullopt;
    return std::move(quoted->first);
  }
  for (std::size_t colon = line.find(':'); colon != std::string_view::npos; colon = line.find(':', colon + 1)) {
    if (!colon_ends_key(line, colon)) continue;
    const std::string_view key = uc::trim(line.substr(0, colon));
    // An empty key ends the search instead of trying a later colon, so ": a: b" has no key.
    if (key.empty()) return std::nullopt;
    return std::string(key);
  }
  return std::nullopt;
}

FrontMatter front_matter_fallback(const std::vector<std::string_view>& lines, std::string error) {
  FrontMatter out;
  for (std::string_view line : lines) {
    if (auto key = front_matter_line_key(line)) out.keys.push_back(std::move(*key));
  }
  out.error = std::move(error);
  return out;
}

FrontMatter parse_front_matter(const std::vector<std::string_view>& lines) {
  const std::string text = join(lines);
  // Must come before the mapping test: a blank block is front matter without fields, not an error.
  if (uc::trim(text).empty()) return {};
  auto document = yaml::parse_document(text);
  if (!document) return front_matter_fallback(lines, document.error().message());
  const yaml::Mapping* mapping = document->as_mapping();
  // A tagged mapping is refused like a list or a scalar, but its keys are still gathered by the
  // line scan.
  if (mapping == nullptr || !document->tag().empty()) return front_matter_fallback(lines, std::string(not_a_mapping));
  FrontMatter out;
  for (const yaml::MappingEntry& entry : *mapping) {
    std::string key = yaml_value_text(entry.key);
    // Copied, not moved, since the next line still needs the key.
    out.keys.push_back(key);
    out.fields[std::move(key)] = yaml_to_json(entry.value);
  }
  return out;
}

}  // namespace nimbrel::markdown
