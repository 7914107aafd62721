#pragma once
// How the sync commands find the open copy their `vault` argument names, and the vault record
// they look up again after changing the registry.
#include <memory>
#include <optional>
#include <string_view>

#include "app/state/app_state.h"
#include "app/errors/shell_error.h"
#include "app/settings/vault_record.h"
#include "platform/base/result.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

// bad_request "not a vault id: {}" for a text that is no vault id; unavailable "this vault
// has no local copy" when no copy of it is open on this device.
Result<std::shared_ptr<OpenCopy>, ShellError> local_copy(AppState& state, std::string_view vault);
// local_copy, except that a copy still opening is answered once its open ends, and one left
// closed because its folder is gone says so, as its cycle
// would: unavailable "the copy is paused: … is missing", and one whose open failed gives that
// failure (closed_copy_reason).
runtime::asio::awaitable<Result<std::shared_ptr<OpenCopy>, ShellError>> local_copy_or_why(SharedState state,
                                                                                         std::string_view vault);

// A vault's registry record looked up again after the registry changed: not_found "vault
// vanished" when it is gone.
Result<VaultRecord, ShellError> expect_vault(std::optional<VaultRecord> record);

}  // namespace nimbrel::app
