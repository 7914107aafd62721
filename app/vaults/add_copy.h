#pragma once
// Making a copy of a server's vault on this device: the chosen folder's checks, the record's
// folder, the copy's open and its first sync cycle.
#include <optional>
#include <string>

#include "app/errors/shell_error.h"
#include "app/settings/vault_record.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/codec/ulid.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app {

struct AddedCopy {
  VaultRecord record;
  // Whether this add made the copy; false when the vault had one already (answered as it is).
  bool made = false;
  // The first sync cycle's failure: the copy is kept, and the failure said, not taken for success.
  std::optional<ShellError> first_sync_error;
};

// Adds the copy of `vault` in `folder` (none: the vault's files folder in the data folder).
// The chosen folder must exist, hold no other vault, overlap no other copy nor any data
// folder, and be no copy another data folder keeps (bad_request, each in its own words); it is
// recorded absolute. A copy that does not open leaves the record without a folder again.
runtime::asio::awaitable<Result<AddedCopy, ShellError>> add_vault_copy(SharedState state, codec::Ulid vault,
                                                                       std::optional<std::string> folder);

}  // namespace nimbrel::app
