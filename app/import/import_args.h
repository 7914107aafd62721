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
  return json::record("ImportArgs", json::required("source", &ImportArgs::source).describe("What is imported: \"folder\" (a folder of notes and files), \"calendars\" or \"contacts\" (a Radicale storage's collections)"),
                      json::required("path", &ImportArgs::path).describe("The folder on this device to import from"),
                      json::optional("vault", &ImportArgs::vault).describe("The id of the vault imported into; it needs a local copy. Absent: only a dry run may go without"),
                      json::defaulted("dryRun", &ImportArgs::dry_run).describe("true counts what would be imported and writes nothing; absent: false"));
}

}  // namespace nimbrel::app::import_::import_args
