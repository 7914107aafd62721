#pragma once
// The argument record of capture_source: a captured item saved as a page of its own.
#include <optional>
#include <string>
#include <vector>

#include "app/records/ids.h"
#include "app/records/source_item.h"
#include "platform/json/record.h"

namespace nimbrel::app::capture::capture_source_args {

struct SourceArgs {
  SourceItem item;
  std::string vault;
  std::string note;               // empty: no note
  std::vector<std::string> tags;  // front matter tags of the new page
  std::optional<std::string> link;  // a page the new page links to
  std::string keep = std::string(default_capture_mode());  // "copy" keeps the readable content
  bool daily = true;  // link the new page from today's daily note
  std::optional<std::string> transcript;

  friend bool operator==(const SourceArgs&, const SourceArgs&) = default;
};
constexpr auto json_record(json::tag_t<SourceArgs>) {
  return json::record("SourceArgs", json::required("item", &SourceArgs::item),
                      json::required("vault", &SourceArgs::vault),
                      json::defaulted("note", &SourceArgs::note),
                      json::defaulted("tags", &SourceArgs::tags),
                      json::optional("link", &SourceArgs::link),
                      json::defaulted("keep", &SourceArgs::keep),
                      json::defaulted("daily", &SourceArgs::daily),
                      json::optional("transcript", &SourceArgs::transcript));
}

}  // namespace nimbrel::app::capture::capture_source_args
