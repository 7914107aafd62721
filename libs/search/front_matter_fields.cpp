#include "libs/search/front_matter_fields.h"

#include <vector>

namespace nimbrel::search {

namespace {

const nlohmann::json* find_field(const std::optional<markdown::JsonObject>& front_matter, std::string_view key) {
  if (!front_matter) return nullptr;
  auto found = front_matter->find(std::string(key));
  return found == front_matter->end() ? nullptr : &found->second;
}

// Compact JSON; text that is not UTF-8 (never expected here) is replaced, not thrown on.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace

std::optional<std::string> front_matter_text(const std::optional<markdown::JsonObject>& front_matter,
                                             std::string_view key) {
  const nlohmann::json* value = find_field(front_matter, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return compact(*value);
}

std::string tags_json(const std::optional<markdown::JsonObject>& front_matter) {
  std::vector<std::string> tags;
  if (const nlohmann::json* value = find_field(front_matter, "tags")) {
    if (value->is_string()) {
      tags.push_back(value->get<std::string>());
    } else if (value->is_array()) {
      for (const auto& element : *value) {
        if (element.is_null()) continue;
        tags.push_back(element.is_string() ? element.get<std::string>() : compact(element));
      }
    }
  }
  std::string out = "[";
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ',';
    append_quoted(out, tags[i]);
  }
  out += ']';
  return out;
}

}  // namespace nimbrel::search
