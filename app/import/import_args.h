#pragma once
// The argument record of import_run. The area's namespace carries a trailing underscore:
// `import` is an identifier with a special meaning for modules.
#include <optional>
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::import_::import_args {

struct ImportArgs {
  std::string source;  // "folder", "calendars" or "contacts"; the command judges it
  std::string path;
  std::optional<std::string> vault;  // may be none only for a dry run
  bool dry_run = false;

  friend bool operator==(const ImportArgs&, const ImportArgs&) = default;
};
constexpr auto json_record(json::tag_t<ImportArgs>) {
  return json::record("ImportArgs", json::required("source", &ImportArgs::source),
                      json::required("path", &ImportArgs::path),
                      json::optional("vault", &ImportArgs::vault),
                      json::defaulted("dryRun", &ImportArgs::dry_run));
}

}  // namespace nimbrel::app::import_::import_args
