#include "app/errors/store_errors.h"

#include <utility>

#include "platform/codec/rfc3339.h"
#include "platform/fs/last_error.h"
#include "platform/json/record.h"

namespace nimbrel::app {

namespace {

struct EntryView {
  std::string path{};
  std::uint64_t size = 0;
  std::string mod_time{};
  std::string hash{};
  std::uint64_t rev = 0;
  bool is_dir = false;
};
constexpr auto json_record(json::tag_t<EntryView>) {
  return json::record("EntryView", json::required("path", &EntryView::path), json::required("size", &EntryView::size),
                      json::required("modTime", &EntryView::mod_time), json::required("hash", &EntryView::hash),
                      json::required("rev", &EntryView::rev), json::required("isDir", &EntryView::is_dir));
}

}  // namespace

nlohmann::json entry_json(const contracts::Entry& entry) {
  const EntryView view{entry.path, entry.size,     codec::format_rfc3339(entry.mod_time), entry.hash.as_str(),
                       entry.rev,  entry.is_dir};
  // Strings and numbers: nothing here can fail to be written.
  return *json::to_value(view);
}

ShellError from_path_error(const contracts::PathError& error) {
  return ShellError::make(ErrorCode::invalid_path, error.message());
}

ShellError from_store_error(contracts::StoreError error) {
  using E = contracts::StoreError;
  if (auto* conflict = std::get_if<E::Conflict>(&error.value)) {
    return ShellError::make(ErrorCode::conflict, "the file changed since you read it",
                            nlohmann::json{{"entry", entry_json(conflict->current)}});
  }
  if (error.is<E::NotFound>()) return ShellError::not_found("no such file");
  if (auto* invalid = std::get_if<E::InvalidPath>(&error.value)) return from_path_error(invalid->error);
  if (auto* io = std::get_if<E::Io>(&error.value)) {
    if (fs::is_disk_full(io->code)) return disk_full();
    // The store's own refusal to share a copy folder (open_store's lock) is not a fault here.
    if (io->code == std::errc::device_or_resource_busy && !io->text.empty()) return ShellError::unavailable(io->text);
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
