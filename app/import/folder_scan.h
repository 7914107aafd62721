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
  bool renamed = false;              // a name on its path was not UTF-8 (read as windows-1252)
};

struct FolderScan {
  std::vector<ScanFile> files;       // by path, byte order
  std::vector<ImportIssue> skipped;  // in the walk's order
  // Each file whose vault path differs from its name, by path: the name as a person reads it and
  // why.
  std::vector<ImportIssue> renamed;
};

// "io: {}" with the operating system's text for an errno value.
ShellError io_error(int error);

// A name that is not UTF-8 is read as windows-1252, the code page of the zips made on Windows
// that such folders mostly come from (the five bytes it leaves undefined read as U+FFFD).
// Several files of the folder may become one vault path (a "\\" read as "/", a name in
// another normal form): the first by walk order is the file, each other
// is skipped with the name it has in the folder and the one it meets.
// Blocking. bad_request "that folder does not exist"; internal "io: …" for a folder of the
// walk that cannot be listed.
Result<FolderScan, ShellError> import_scan_folder(const std::filesystem::path& root);

}  // namespace nimbrel::app::import_
