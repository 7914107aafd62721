/*
 * Declares the arguments the file commands take, each record with the json_record overload that
 * maps its members to their JSON names. Optional members start as none, which is not the same as
 * zero or an empty text, and the commands pass revisions, depths and limits on as they are. Paths
 * are held here as the caller wrote them; the commands normalise them before use.
 */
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
  // An empty text counts as given: with text "" and bytesBase64 "AAAA" the file is written empty,
  // and the base64 is not even decoded.
  std::optional<std::string> text{};
  std::optional<std::string> bytes_base64{};  // used when `text` is none
  // Must stay optional because 0 has a meaning of its own; folding none into 0 would turn plain
  // overwrites into writes that demand a new file.
  std::optional<std::uint64_t> parent_rev{};  // 0: the file is to be created
  friend bool operator==(const WriteArgs&, const WriteArgs&) = default;
};
// Keep text and bytesBase64 ahead of parentRev, as the array form has the content before the
// revision.
constexpr auto json_record(json::tag_t<WriteArgs>) {
  return json::record("WriteArgs", json::required("vault", &WriteArgs::vault).describe("The vault's id"),
                      json::required("path", &WriteArgs::path).describe("Vault-relative path of the file"),
                      json::optional("text", &WriteArgs::text).describe("The whole content as text; takes precedence over bytesBase64"),
                      json::optional("bytesBase64", &WriteArgs::bytes_base64).describe("The whole content in base64, used when text is absent; with neither the file is written empty"),
                      json::optional("parentRev", &WriteArgs::parent_rev).describe("The revision the write replaces (0: the file must not exist yet); absent: written over whatever is there"));
}

// fs_read, fs_mkdir, fs_os_path.
struct PathArgs {
  // Three commands share this record, so a field added for one of them becomes an argument of the
  // other two.
  std::string vault;
  std::string path;
  friend bool operator==(const PathArgs&, const PathArgs&) = default;
};
constexpr auto json_record(json::tag_t<PathArgs>) {
  return json::record("PathArgs", json::required("vault", &PathArgs::vault).describe("The vault's id"),
                      json::required("path", &PathArgs::path).describe("Vault-relative path"));
}

// fs_tree.
struct TreeArgs {
  std::string vault;
  // None and an empty text take different ways: for none fs_tree uses an empty prefix directly,
  // while a given text, even an empty one, goes through checked_path and can be refused there.
  std::optional<std::string> prefix{};
  std::optional<std::size_t> depth{};
  friend bool operator==(const TreeArgs&, const TreeArgs&) = default;
};
constexpr auto json_record(json::tag_t<TreeArgs>) {
  return json::record("TreeArgs", json::required("vault", &TreeArgs::vault).describe("The vault's id"),
                      json::optional("prefix", &TreeArgs::prefix).describe("Only the folder at this path and what is under it; absent: the whole vault"),
                      json::optional("depth", &TreeArgs::depth, json::as_usize).describe("How many levels below prefix to list (1: its direct entries); absent: all"));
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
  return json::record("RenameArgs", json::required("vault", &RenameArgs::vault).describe("The vault's id"),
                      json::required("from", &RenameArgs::from).describe("Vault-relative path of the file or folder now"),
                      json::required("to", &RenameArgs::to).describe("Its new vault-relative path"),
                      json::optional("parentRev", &RenameArgs::parent_rev).describe("The revision the rename expects the file to have; absent: whatever it has"));
}

// fs_delete.
struct DeleteArgs {
  std::string vault;
  std::string path;
  // Handed to delete_vault_file as it is, none included; fs_delete itself compares no revisions.
  std::optional<std::uint64_t> parent_rev{};
  friend bool operator==(const DeleteArgs&, const DeleteArgs&) = default;
};
constexpr auto json_record(json::tag_t<DeleteArgs>) {
  return json::record("DeleteArgs", json::required("vault", &DeleteArgs::vault).describe("The vault's id"),
                      json::required("path", &DeleteArgs::path).describe("Vault-relative path of the file"),
                      json::optional("parentRev", &DeleteArgs::parent_rev).describe("The revision the delete expects the file to have; absent: whatever it has"));
}

// fs_changes.
struct ChangesArgs {
  std::string vault;
  // The bound is exclusive: with 41 here, revision 41 is not answered again and 42 is the first
  // that can be. A caller therefore passes the newest revision it has already seen.
  std::uint64_t since_rev = 0;
  // fs_changes passes none on as none; the default named in the description is not filled in by
  // this record.
  std::optional<std::size_t> limit{};
  friend bool operator==(const ChangesArgs&, const ChangesArgs&) = default;
};
constexpr auto json_record(json::tag_t<ChangesArgs>) {
  return json::record("ChangesArgs", json::required("vault", &ChangesArgs::vault).describe("The vault's id"),
                      json::required("sinceRev", &ChangesArgs::since_rev).describe("Changes after this revision (0: from the start)"),
                      json::optional("limit", &ChangesArgs::limit, json::as_usize).describe("Most changes answered from a local copy; absent: 500"));
}

// path_check.
struct CheckArgs {
  // No vault goes with it, since path_check judges the text of the path alone.
  std::string path;
  friend bool operator==(const CheckArgs&, const CheckArgs&) = default;
};
constexpr auto json_record(json::tag_t<CheckArgs>) {
  return json::record("CheckArgs", json::required("path", &CheckArgs::path).describe("The path to check against the path rules"));
}

}  // namespace nimbrel::app::commands::fs_args
