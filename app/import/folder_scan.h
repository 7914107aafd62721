#pragma once
// The files of an outside folder as vault paths, and the entries left out with the reason the
// import report shows. Links are never followed and only regular files are files.
#include <filesystem>
#include <string>
#include <vector>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/record.h"

namespace nimbrel::app::import_ {

struct ImportIssue {
  std::string item;
  std::string reason;
};
constexpr auto json_record(json::tag_t<ImportIssue>) {
  return json::record("ImportIssue",
                      json::required("item", &ImportIssue::item)
                          .describe("The entry: a path in the folder, or an item's file name in a collection"),
                      json::required("reason", &ImportIssue::reason).describe("Why it was left out or not written"));
}

struct ScanFile {
  std::string path;                  // normalised vault path
  std::filesystem::path source;      // where to read it
  std::string name;                  // its path in the folder, as a person reads it
};

struct FolderScan {
  std::vector<ScanFile> files;       // by path, byte order
  std::vector<ImportIssue> skipped;  // in the walk's order
};

// "io: {}" with the operating system's text for an errno value.
ShellError io_error(int error);

// Several files of the folder may become one vault path (a "\\" read as "/", bytes that are
// not UTF-8, a name in another normal form): the first by walk order is the file, each other
// is skipped with the name it has in the folder and the one it meets.
// Blocking. bad_request "that folder does not exist"; internal "io: …" for a folder of the
// walk that cannot be listed.
Result<FolderScan, ShellError> import_scan_folder(const std::filesystem::path& root);

}  // namespace nimbrel::app::import_
