#include "app/profiles/account_forget.h"

#include <filesystem>
#include <vector>

#include "app/servers/app_tunnel_seam.h"
#include "app/servers/server_login.h"
#include "app/settings/data_paths.h"
#include "app/settings/prefs_change.h"
#include "app/startup/state_construction.h"
#include "app/state/keychain.h"
#include "app/state/keychain_task.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_list.h"
#include "app/vaults/vault_lookup.h"
#include "platform/log/log.h"

namespace nimbrel::app {

runtime::asio::awaitable<Result<void, ShellError>> forget_server_account(SharedState state, std::string url,
                                                                         ForgetExtent extent) {
  (void)co_await end_session(state, url);
  auto deleted = co_await keychain_delete(*state->blocking, state->keychain, token_entry(url));
  if (!deleted) co_return fail(std::move(deleted.error()));
  co_await clear_tunnel_prefs(state, url);
  for (const VaultRecord& record : vault_records(state->registry)) {
    if (record.server != url) continue;
    (void)co_await close_copy_and_wait(*state, record.id);
    unregister_vault_access(*state->access, record.id);
    if (!extent.delete_copies) continue;
    const std::filesystem::path folder = vault_data_dir(state->data_dir, record.id);
    std::error_code missing;
    if (!std::filesystem::exists(folder, missing)) continue;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) {
      log::warn(profiles_log_target, "could not delete a removed profile's copy",
                {{"vault", record.id.to_string()}, {"error", error.message()}});
    }
  }
  auto registry = change_registry(*state, [&](std::vector<VaultRecord>& records) {
    std::erase_if(records, [&](const VaultRecord& record) { return record.server == url; });
  });
  if (!registry) co_return fail(std::move(registry.error()));
  if (extent.mark_forgotten) mark_forgotten(*state, url, std::nullopt);
  auto prefs = co_await change_prefs_on_pool(state, [&](Prefs& settings) {
    std::erase_if(settings.servers, [&](const ServerRecord& server) { return server.url == url; });
  });
  if (!prefs) co_return fail(std::move(prefs.error()));
  co_return Result<void, ShellError>{};
}

}  // namespace nimbrel::app
