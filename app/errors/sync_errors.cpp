#include "app/errors/shell_error.h"
#include "app/errors/store_errors.h"
#include "libs/syncclient/sync_error.h"

namespace nimbrel::app {

ShellError ShellError::from_sync_error(const syncclient::SyncError& error) {
  using Kind = syncclient::SyncError::Kind;
  switch (error.kind) {
    case Kind::LocalStore:
      if (error.store) return from_store_error(*error.store);
      break;
    case Kind::LocalState: return internal("sync state: " + error.text);
    case Kind::Offline: return unavailable("the server cannot be reached: " + error.text);
    case Kind::Server:
      return make(error.code.value_or(ErrorCode::Unavailable), error.text, nlohmann::json{{"status", error.status}});
    case Kind::Unauthorized: return make(ErrorCode::Unauthorized, error.text);
    case Kind::InvalidPath:
      if (error.path) return from_path_error(*error.path);
      break;
    case Kind::Io: return from_io_error(error.io_error);
    case Kind::Wiped: return not_found("the local copy was wiped on the server's order");
    case Kind::FolderMissing: return unavailable("the copy is paused: " + error.text);
    case Kind::Refused: return bad_request(error.text);
  }
  return internal(error.message());
}

}  // namespace nimbrel::app
