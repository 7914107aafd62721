#include "app/errors/store_errors.h"

#include <utility>

#include "platform/codec/rfc3339.h"
#include "platform/fs/last_error.h"
#include "platform/json/record.h"

namespace nimbrel::app {

FileEntry file_entry(const contracts::Entry& entry) {
  return {entry.path, entry.size, codec::format_rfc3339(entry.mod_time), std::string(entry.hash.as_str()), entry.rev,
          entry.is_dir};
}

nlohmann::json entry_json(const contracts::Entry& entry) {
  // Strings and numbers: nothing here can fail to be written.
  return *json::to_value(file_entry(entry));
}

ShellError from_path_error(const contracts::PathError& error) {
  return ShellError::make(ErrorCode::invalid_path, error.message());
}

ShellError from_store_error(contracts::StoreError error) {
  using E = contracts::StoreError;
  if (auto* conflict = std::get_if<E::Conflict>(&error.value)) {
    // A name taken says what stands in the way; any other conflict is a change meanwhile.
    std::string text = conflict->name_taken.empty() ? "the file changed since you read it" : conflict->name_taken;
    return ShellError::make(ErrorCode::conflict, std::move(text),
                            nlohmann::json{{"entry", entry_json(conflict->current)}});
  }
  if (error.is<E::NotFound>()) return ShellError::not_found("no such file");
  if (auto* invalid = std::get_if<E::InvalidPath>(&error.value)) return from_path_error(invalid->error);
  if (auto* io = std::get_if<E::Io>(&error.value)) {
    if (fs::is_disk_full(io->code)) return disk_full();
    // The store's own refusal to share a copy folder (open_store's lock) is not a fault here.
    if (io->code == std::errc::device_or_resource_busy && !io->text.empty()) return ShellError::unavailable(io->text);
    // A copy another data folder keeps: its text says what to do instead.
    if (io->code == std::errc::operation_not_permitted && !io->text.empty()) return ShellError::bad_request(io->text);
    // Outside the program, and what the user can change: a folder on a medium mounted read-only.
    if (io->code == std::errc::read_only_file_system) return ShellError::unavailable("the copy's folder is read-only");
  }
  if (error.is<E::HashMismatch>()) return ShellError::bad_request("the bytes did not hash as promised");
  if (auto* bad = std::get_if<E::InvalidHash>(&error.value)) return ShellError::bad_request("invalid hash: " + bad->text);
  return ShellError::internal(error.message());
}

ShellError from_search_error(contracts::SearchError error) {
  using E = contracts::SearchError;
  if (auto* store = std::get_if<E::Store>(&error.value)) return from_store_error(std::move(store->error));
  if (auto* bad = std::get_if<E::BadQuery>(&error.value)) return ShellError::bad_request("search query: " + bad->text);
  if (auto* mode = std::get_if<E::Unavailable>(&error.value)) {
    return ShellError::bad_request("search mode not supported: " + mode->kind);
  }
  return ShellError::internal("search: " + error.message());
}

}  // namespace nimbrel::app
