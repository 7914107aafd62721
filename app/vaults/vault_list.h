#pragma once
// This device's list of vaults kept in line with its servers' account answers, and the steps
// that take a vault's folder out of use when the vault leaves the list or is forgotten.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/errors/shell_error.h"
#include "app/settings/vault_record.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// Brings the registry in line with every server's account answer, one server after another:
// new vaults are added, memberships replaced, `allowUserProviders` recorded, and a shared
// vault the server no longer lists is wiped (its folder into the trash) and dropped. A server
// that fails, or answers without a `vaults` array, is passed over. Fails only when the
// registry cannot be changed or written.
runtime::asio::awaitable<Result<void, ShellError>> refresh_vault_list(SharedState state);

// Makes a vault on the server at `url` (normalised), from the template when one is named, and
// adds it to the registry with the server's summary. internal "the server returned no vault
// id" when the answer names none.
runtime::asio::awaitable<Result<VaultRecord, ShellError>> create_server_vault(SharedState state, std::string url,
                                                                              std::string name,
                                                                              std::optional<std::string> template_id);

// Appends "server:{url}" and/or "vault:{id}" to every account list's forgotten entries (sorted,
// without duplicates) and stores the settings; a poisoned lock or a failed write is dropped.
void mark_forgotten(AppState& state, const std::optional<std::string>& server, const std::optional<std::string>& vault);

// Closes the vault's copy and forgets its folder: the record loses localPath first, then a
// copy kept in the data folder moves to "trash" (one elsewhere stays, no longer recorded as
// this data folder's), then the copy's index.db and sync.db go, and the vault is marked
// forgotten in the account lists. not_found "no vault {ID}".
runtime::asio::awaitable<Result<void, ShellError>> forget_vault(SharedState state, codec::Ulid vault);
// Told the name of each step of forget_vault once it is done ("started", "folder released",
// "closed", "trashed", "index deleted", "sync state deleted", "forgotten"); empty in the program.
// Tests end a process there to show that no step leaves an emptied copy behind.
inline void (*vault_forget_step)(std::string_view step) = nullptr;

}  // namespace nimbrel::app
