#include "libs/syncclient/sync_error.h"

#include "platform/sqlite/error.h"

namespace nimbrel::syncclient {

namespace {
SyncError with_text(SyncError::Kind kind, std::string text) {
  SyncError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}
}  // namespace

SyncError SyncError::local_store(contracts::StoreError s) {
  SyncError e;
  e.kind = Kind::local_store;
  e.store = std::move(s);
  return e;
}
SyncError SyncError::local_state(std::string text) { return with_text(Kind::local_state, std::move(text)); }
SyncError SyncError::offline(std::string text) { return with_text(Kind::offline, std::move(text)); }
SyncError SyncError::server(std::uint16_t status, std::optional<contracts::ErrorCode> code, std::string message) {
  SyncError e = with_text(Kind::server, std::move(message));
  e.status = status;
  e.code = code;
  return e;
}
SyncError SyncError::unauthorized(std::string text) { return with_text(Kind::unauthorized, std::move(text)); }
SyncError SyncError::invalid_path(contracts::PathError p) {
  SyncError e;
  e.kind = Kind::invalid_path;
  e.path = std::move(p);
  return e;
}
SyncError SyncError::io(std::error_code code) {
  SyncError e;
  e.kind = Kind::io;
  e.io_error = code;
  return e;
}
SyncError SyncError::wiped() { return with_text(Kind::wiped, {}); }
SyncError SyncError::folder_missing(std::string text) { return with_text(Kind::folder_missing, std::move(text)); }
SyncError SyncError::refused(std::string text) { return with_text(Kind::refused, std::move(text)); }
SyncError SyncError::from_db(const sqlite::Error& e) {
  SyncError error = local_state("sync.db: " + e.message());
  // Kept beside the text, so that a full disk reads as one whichever layer met it.
  if (e.is_full()) error.io_error = std::make_error_code(std::errc::no_space_on_device);
  return error;
}

std::string SyncError::message() const {
  switch (kind) {
    case Kind::local_store: return "local store: " + (store ? store->message() : std::string());
    case Kind::local_state: return "local state: " + text;
    case Kind::offline: return "offline: " + text;
    case Kind::server:
      return "server answered " + std::to_string(status) + " " +
             (code ? std::string(contracts::to_text(*code)) : std::string("(no error code)")) + ": " + text;
    case Kind::unauthorized: return "unauthorized: " + text;
    case Kind::invalid_path: return "invalid path: " + (path ? path->message() : std::string());
    case Kind::io: return "io: " + io_error.message();
    case Kind::wiped: return "wiped";
    case Kind::folder_missing: return "folder missing: " + text;
    case Kind::refused: return "refused: " + text;
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const SyncError& e) { return out << e.message(); }

}  // namespace nimbrel::syncclient
