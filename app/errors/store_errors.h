#pragma once
// ShellError from the vault store's, the path rules' and the search index's failures.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "libs/contracts/search_error.h"
#include "libs/contracts/store_error.h"
#include "platform/json/record.h"

namespace nimbrel::app {

// A vault's file or folder as answers and conflict details carry it.
struct FileEntry {
  std::string path{};
  std::uint64_t size = 0;
  std::string mod_time{};
  std::string hash{};
  std::uint64_t rev = 0;
  bool is_dir = false;
};
constexpr auto json_record(json::tag_t<FileEntry>) {
  return json::record(
      "FileEntry", json::required("path", &FileEntry::path).describe("The vault path"),
      json::required("size", &FileEntry::size).describe("Its size in bytes (0 for a folder)"),
      json::required("modTime", &FileEntry::mod_time).describe("When it last changed, RFC 3339 in UTC"),
      json::required("hash", &FileEntry::hash).describe("The BLAKE3 digest of its bytes, 64 lower-case hex digits"),
      json::required("rev", &FileEntry::rev).describe("The vault's revision that last changed it"),
      json::required("isDir", &FileEntry::is_dir).describe("Whether it is a folder"));
}
FileEntry file_entry(const contracts::Entry& entry);

// The same as a JSON value (keys in byte order), as conflict details carry it.
nlohmann::json entry_json(const contracts::Entry& entry);

ShellError from_store_error(contracts::StoreError error);
ShellError from_path_error(const contracts::PathError& error);
ShellError from_search_error(contracts::SearchError error);

}  // namespace nimbrel::app
