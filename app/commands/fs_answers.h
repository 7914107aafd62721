#pragma once
// Answer records of the file commands. A file's entry is app/errors' FileEntry.
#include <optional>
#include <string>

#include "app/errors/store_errors.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands {

// fs_read: a text file's text, any other file's bytes in base64.
struct FileView {
  std::optional<std::string> bytes_base64;
  FileEntry entry;
  std::string mime;
  std::optional<std::string> text;
};
constexpr auto json_record(json::tag_t<FileView>) {
  return json::record(
      "FileView",
      json::optional("bytesBase64", &FileView::bytes_base64)
          .describe("The file's bytes in base64; absent when `text` holds them"),
      json::required("entry", &FileView::entry).describe("The file as the vault lists it"),
      json::required("mime", &FileView::mime).describe("Its media type, from the path's extension"),
      json::optional("text", &FileView::text)
          .describe("The file's text, for a text type whose bytes are UTF-8; absent otherwise"));
}

// fs_os_path.
struct OsPath {
  std::string path;
};
constexpr auto json_record(json::tag_t<OsPath>) {
  return json::record("OsPath",
                      json::required("path", &OsPath::path).describe("Where the file is on this device's disk"));
}

// path_check.
struct NormalPath {
  std::string path;
};
constexpr auto json_record(json::tag_t<NormalPath>) {
  return json::record("NormalPath", json::required("path", &NormalPath::path)
                                        .describe("The path in its normal form, as the vault stores it"));
}

}  // namespace nimbrel::app::commands
