#pragma once
// What every messaging command starts from: the vault's server and messages path, the checks
// of the ids it is given, and the account's own user id on a server.
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"

namespace nimbrel::app::messages {

struct VaultMessagesBase {
  std::string server;  // the registry record's server URL
  std::string path;    // "/vaults/{VAULT}/messages", the id in canonical form
  std::string vault;   // the canonical vault id
};

// bad_request "not a vault id: {text}"; not_found "no vault {VAULT}".
Result<VaultMessagesBase, ShellError> vault_messages_base(AppState& state, std::string_view vault);

// 1 to 200 bytes with an "@", and none of White_Space, "/", "\", "?", "#", "%". Otherwise
// bad_request "not a user id: {text}". The text is used as written.
Result<std::string, ShellError> check_user_id(std::string_view text);

// The id as one path segment: every byte but the unreserved ones and "@" percent-encoded, so
// a control character or a non-ASCII letter cannot change the path; the server decodes the
// segment back to the same id.
std::string user_path_segment(std::string_view user);

// "{username}@{SERVERID}" of the first server record whose url is `server` without its
// trailing "/". not_found "no account on {server}"; internal with the username rule's text.
Result<std::string, ShellError> account_user_id(AppState& state, std::string_view server);

}  // namespace nimbrel::app::messages
