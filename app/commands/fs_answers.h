/*
 * Shapes the answers of the file commands that return a file's content, a disk path, a normalised
 * path or a page of changes. Each record stands beside a constexpr json_record overload that ties
 * its members to their JSON names and marks them required or optional. Absence is written in two
 * ways: FileView and FileChange leave an empty optional out, while FileChanges writes null.
 */
#pragma once
// Answer records of the file commands. A file's entry is app/errors' FileEntry.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/errors/store_errors.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands {

// fs_read: a text file's text, any other file's bytes in base64.
struct FileView {
  // fs_read fills exactly one of this and `text`: base64 when the media type is not a text type,
  // or when it is one but the bytes are not valid UTF-8.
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
  // Unlike the vault's own paths, this one begins with the local copy's root folder.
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

// The values json_record allows for `op`. A fourth name needs the array's size raised to 4, or it
// does not compile.
inline constexpr std::array<std::string_view, 3> change_op_names{"put", "delete", "rename"};

// fs_changes: one entry of the vault's change journal.
struct FileChange {
  std::uint64_t rev = 0;
  std::string op;
  std::string path;
  std::optional<std::string> from_path;
  std::optional<std::string> hash;
  std::uint64_t size = 0;
  std::string at;
  // Kept as raw JSON because its shape varies between a string, an object and null. A
  // default-constructed value is null, which is also how an unknown origin is written.
  nlohmann::json origin;
};
constexpr auto json_record(json::tag_t<FileChange>) {
  using C = FileChange;
  return json::record(
      "FileChange", json::required("rev", &C::rev).describe("The journal's revision of this change"),
      json::required("op", &C::op).one_of(change_op_names).describe("What happened to the file"),
      json::required("path", &C::path).describe("Vault-relative path; for a rename, the new one"),
      json::optional("fromPath", &C::from_path).describe("For a rename, the old path; absent otherwise"),
      json::optional("hash", &C::hash).describe("The content's hash after the change; absent for a delete"),
      json::required("size", &C::size).describe("The file's size in bytes after the change (0 for a delete)"),
      json::required("at", &C::at).describe("When the change was made, RFC 3339 in UTC"),
      json::required("origin", &C::origin)
          .describe("Who made it: a bare kind (\"replica\", \"local\", \"access\") or an object whose one key, "
                    "\"device\", \"peer\" or \"job\", holds the id or the job's name; null when unknown"));
}

// fs_changes: a page of the journal.
struct FileChanges {
  // Optional so that an empty list, meaning no changes after the revision asked for, stays
  // distinct from null.
  std::optional<std::vector<FileChange>> changes;
  std::optional<std::uint64_t> latest_rev;
};
constexpr auto json_record(json::tag_t<FileChanges>) {
  return json::record(
      "FileChanges",
      json::optional("changes", &FileChanges::changes)
          .null_if_absent()
          .describe("The changes after `sinceRev`, oldest first; null when a server's manifest has none"),
      json::optional("latestRev", &FileChanges::latest_rev)
          .null_if_absent()
          .describe("The journal's newest revision; null when a server's manifest does not say"));
}

}  // namespace nimbrel::app::commands
