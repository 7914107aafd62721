#include "app/sync/local_copy.h"

#include "app/records/ids.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"

namespace nimbrel::app {

Result<std::shared_ptr<OpenCopy>, ShellError> local_copy(AppState& state, std::string_view vault) {
  auto id = parse_vault_id(vault);
  if (!id) return fail(std::move(id.error()));
  auto copy = state.vault(*id);
  if (!copy) return fail(ShellError::unavailable("this vault has no local copy"));
  return copy;
}

runtime::asio::awaitable<Result<std::shared_ptr<OpenCopy>, ShellError>> local_copy_or_why(SharedState state,
                                                                                         std::string_view vault) {
  auto copy = local_copy(*state, vault);
  if (copy) co_return copy;
  if (auto id = parse_vault_id(vault)) {
    // A copy still opening (the start-up's opens, a reopen) is not a vault without one: its
    // answer waits for the open's end, which holds the turn of every open.
    const auto listed = vault_record(*state, *id);
    if (listed && listed->local_path && !closed_copy_reason(*state, *id) && state->copy_opens.is_locked()) {
      auto turn = co_await state->copy_opens.lock();
      if (turn) turn->unlock();
      if (auto opened = local_copy(*state, vault)) co_return opened;
    }
    if (auto why = co_await closed_copy_error(*state, *id)) co_return fail(std::move(*why));
    // A copy that failed to open (held by another program, a read-only folder, a full disk)
    // says why, as the file commands do, not that there is none.
    if (auto record = vault_record(*state, *id); record && record->local_path) {
      if (auto why = closed_copy_reason(*state, *id)) co_return fail(std::move(*why));
    }
  }
  co_return copy;
}

Result<VaultRecord, ShellError> expect_vault(std::optional<VaultRecord> record) {
  if (!record) return fail(ShellError::not_found("vault vanished"));
  return std::move(*record);
}

}  // namespace nimbrel::app
