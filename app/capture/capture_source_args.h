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
  return json::record("SourceArgs", json::required("item", &SourceArgs::item).describe("The captured item"),
                      json::required("vault", &SourceArgs::vault).describe("The vault's id"),
                      json::defaulted("note", &SourceArgs::note).describe("A note on the new page; absent or empty: none"),
                      json::defaulted("tags", &SourceArgs::tags).describe("Front matter tags of the new page; absent: none"),
                      json::optional("link", &SourceArgs::link).describe("A page the new page links to; absent: none"),
                      json::defaulted("keep", &SourceArgs::keep).describe("\"copy\" keeps the readable content in the page; absent: the default capture mode"),
                      json::defaulted("daily", &SourceArgs::daily).describe("Link the new page from today's daily note; absent: true"),
                      json::optional("transcript", &SourceArgs::transcript).describe("A transcript kept with the page; absent: none"));
}

}  // namespace nimbrel::app::capture::capture_source_args
