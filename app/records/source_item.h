#pragma once
// The item handed to capture_source: read only, from an object by key or an array by
// position (kind, text, url, path, name, mime). Which keys a kind needs is the capture
// command's to check.
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/json/record.h"

namespace nimbrel::app {

struct SourceItem {
  std::string kind;  // "text", "url" or "file"
  std::optional<std::string> text;
  std::optional<std::string> url;
  std::optional<std::string> path;
  std::optional<std::string> name;
  std::optional<std::string> mime;

  static Result<SourceItem, json::Error> deserialize(const nlohmann::json& value);

  friend bool operator==(const SourceItem&, const SourceItem&) = default;
};

constexpr auto json_record(json::tag_t<SourceItem>) {
  return json::record("SourceItem", json::required("kind", &SourceItem::kind),
                      json::optional("text", &SourceItem::text), json::optional("url", &SourceItem::url),
                      json::optional("path", &SourceItem::path), json::optional("name", &SourceItem::name),
                      json::optional("mime", &SourceItem::mime));
}

}  // namespace nimbrel::app
