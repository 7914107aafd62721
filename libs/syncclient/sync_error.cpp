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
  e.kind = Kind::LocalStore;
  e.store = std::move(s);
  return e;
}
SyncError SyncError::local_state(std::string text) { return with_text(Kind::LocalState, std::move(text)); }
SyncError SyncError::offline(std::string text) { return with_text(Kind::Offline, std::move(text)); }
SyncError SyncError::server(std::uint16_t status, std::optional<contracts::ErrorCode> code, std::string message) {
  SyncError e = with_text(Kind::Server, std::move(message));
  e.status = status;
  e.code = code;
  return e;
}
SyncError SyncError::unauthorized(std::string text) { return with_text(Kind::Unauthorized, std::move(text)); }
SyncError SyncError::invalid_path(contracts::PathError p) {
  SyncError e;
  e.kind = Kind::InvalidPath;
  e.path = std::move(p);
  return e;
}
SyncError SyncError::io(std::error_code code) {
  SyncError e;
  e.kind = Kind::Io;
  e.io_error = code;
  return e;
}
SyncError SyncError::wiped() { return with_text(Kind::Wiped, {}); }
SyncError SyncError::folder_missing(std::string text) { return with_text(Kind::FolderMissing, std::move(text)); }
SyncError SyncError::refused(std::string text) { return with_text(Kind::Refused, std::move(text)); }
SyncError SyncError::from_db(const sqlite::Error& e) { return local_state("sync.db: " + e.message); }

std::string SyncError::message() const {
  switch (kind) {
    case Kind::LocalStore: return "local store: " + (store ? store->message() : std::string());
    case Kind::LocalState: return "local state: " + text;
    case Kind::Offline: return "offline: " + text;
    case Kind::Server:
      return "server answered " + std::to_string(status) + " " +
             (code ? std::string(contracts::to_text(*code)) : std::string("(no error code)")) + ": " + text;
    case Kind::Unauthorized: return "unauthorized: " + text;
    case Kind::InvalidPath: return "invalid path: " + (path ? path->message() : std::string());
    case Kind::Io: return "io: " + io_error.message();
    case Kind::Wiped: return "wiped";
    case Kind::FolderMissing: return "folder missing: " + text;
    case Kind::Refused: return "refused: " + text;
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const SyncError& e) { return out << e.message(); }

}  // namespace nimbrel::syncclient
