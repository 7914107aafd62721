/*
 * Chooses the answer to a sync engine failure by its kind and passes store and path failures on to
 * the converters for those errors, so they keep the codes, texts and details given there.
 */
#include "app/errors/shell_error.h"
#include "app/errors/store_errors.h"
#include "libs/syncclient/sync_error.h"
#include "platform/fs/last_error.h"

namespace nimbrel::app {

ShellError ShellError::from_sync_error(const syncclient::SyncError& error) {
  using Kind = syncclient::SyncError::Kind;
  // Whichever part of the engine found no room, the user is told the same.
  if (fs::is_disk_full(error.io_error)) return disk_full();
  switch (error.kind) {
    case Kind::local_store:
      if (error.store) return from_store_error(*error.store);
      break;
    case Kind::local_state: return internal("sync state: " + error.text);
    case Kind::offline: return unavailable("the server cannot be reached: " + error.text);
    case Kind::server:
      // A server failure that carries no code counts as unavailable, and its status stays readable
      // in the details.
      return make(error.code.value_or(ErrorCode::unavailable), error.text, nlohmann::json{{"status", error.status}});
    case Kind::unauthorized: return make(ErrorCode::unauthorized, error.text);
    case Kind::invalid_path:
      if (error.path) return from_path_error(*error.path);
      break;
    case Kind::io: return from_io_error(error.io_error);
    case Kind::wiped: return not_found("the local copy was wiped on the server's order");
    case Kind::folder_missing: return unavailable("the copy is paused: " + error.text);
    case Kind::refused: return bad_request(error.text);
  }
  // Reached by a store or path failure whose nested error is absent, for which the whole display
  // text is used.
  return internal(error.message());
}

}  // namespace nimbrel::app
