#pragma once
// Forgetting an account on a server: what this device does when the user removes a server, or
// the profile the account belongs to. The session ends on the server if it can be reached; the
// device forgets the account either way.
#include <string>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// What goes beyond the account itself.
struct ForgetExtent {
  // Each copy's app-side data folder is deleted (a failure to delete is logged, not returned).
  bool delete_copies = false;
  // "server:{url}" joins every account list's forgotten entries.
  bool mark_forgotten = false;
};

// Logs out (end_session, its outcome passed over), deletes the token, clears the tunnel's
// settings, closes the copies of the server's vaults and takes them out of the access table,
// then drops their records and the server's record. Fails when the keychain, the registry or
// the settings cannot be changed.
runtime::asio::awaitable<Result<void, ShellError>> forget_server_account(SharedState state, std::string url,
                                                                         ForgetExtent extent);

}  // namespace nimbrel::app
