#pragma once
// Argument records of the file commands.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands::fs_args {

// fs_write. In the array form the content comes before the revision.
struct WriteArgs {
  std::string vault;
  std::string path;
  std::optional<std::string> text{};
  std::optional<std::string> bytes_base64{};  // used when `text` is none
  std::optional<std::uint64_t> parent_rev{};  // 0: the file is to be created
  friend bool operator==(const WriteArgs&, const WriteArgs&) = default;
};
constexpr auto json_record(json::tag_t<WriteArgs>) {
  return json::record("WriteArgs", json::required("vault", &WriteArgs::vault),
                      json::required("path", &WriteArgs::path),
                      json::optional("text", &WriteArgs::text),
                      json::optional("bytesBase64", &WriteArgs::bytes_base64),
                      json::optional("parentRev", &WriteArgs::parent_rev));
}

// fs_read, fs_mkdir, fs_os_path.
struct PathArgs {
  std::string vault;
  std::string path;
  friend bool operator==(const PathArgs&, const PathArgs&) = default;
};
constexpr auto json_record(json::tag_t<PathArgs>) {
  return json::record("PathArgs", json::required("vault", &PathArgs::vault),
                      json::required("path", &PathArgs::path));
}

// fs_tree.
struct TreeArgs {
  std::string vault;
  std::optional<std::string> prefix{};
  std::optional<std::size_t> depth{};
  friend bool operator==(const TreeArgs&, const TreeArgs&) = default;
};
constexpr auto json_record(json::tag_t<TreeArgs>) {
  return json::record("TreeArgs", json::required("vault", &TreeArgs::vault),
                      json::optional("prefix", &TreeArgs::prefix),
                      json::optional("depth", &TreeArgs::depth, json::as_usize));
}

// fs_rename.
struct RenameArgs {
  std::string vault;
  std::string from;
  std::string to;
  std::optional<std::uint64_t> parent_rev{};
  friend bool operator==(const RenameArgs&, const RenameArgs&) = default;
};
constexpr auto json_record(json::tag_t<RenameArgs>) {
  return json::record("RenameArgs", json::required("vault", &RenameArgs::vault),
                      json::required("from", &RenameArgs::from),
                      json::required("to", &RenameArgs::to),
                      json::optional("parentRev", &RenameArgs::parent_rev));
}

// fs_delete.
struct DeleteArgs {
  std::string vault;
  std::string path;
  std::optional<std::uint64_t> parent_rev{};
  friend bool operator==(const DeleteArgs&, const DeleteArgs&) = default;
};
constexpr auto json_record(json::tag_t<DeleteArgs>) {
  return json::record("DeleteArgs", json::required("vault", &DeleteArgs::vault),
                      json::required("path", &DeleteArgs::path),
                      json::optional("parentRev", &DeleteArgs::parent_rev));
}

// fs_changes.
struct ChangesArgs {
  std::string vault;
  std::uint64_t since_rev = 0;
  std::optional<std::size_t> limit{};
  friend bool operator==(const ChangesArgs&, const ChangesArgs&) = default;
};
constexpr auto json_record(json::tag_t<ChangesArgs>) {
  return json::record("ChangesArgs", json::required("vault", &ChangesArgs::vault),
                      json::required("sinceRev", &ChangesArgs::since_rev),
                      json::optional("limit", &ChangesArgs::limit, json::as_usize));
}

// path_check.
struct CheckArgs {
  std::string path;
  friend bool operator==(const CheckArgs&, const CheckArgs&) = default;
};
constexpr auto json_record(json::tag_t<CheckArgs>) {
  return json::record("CheckArgs", json::required("path", &CheckArgs::path));
}

}  // namespace nimbrel::app::commands::fs_args
