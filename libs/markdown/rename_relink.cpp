/*
 * Runs a rename as three awaited steps that share one plan: it is made while the store still holds
 * the item under its old path, kept across the rename, and applied once the new path exists.
 */
#include "libs/markdown/rename_relink.h"

#include "platform/log/log.h"

namespace nimbrel::markdown {

StoreTask<contracts::Entry> relink_after_rename(const RenameServices& services, codec::Ulid vault, std::string from,
                                                std::string to, std::optional<std::uint64_t> parent_rev) {
  // An unset callback gives an empty list, as calling an empty std::function would throw.
  std::vector<codec::Ulid> others = services.open_vaults ? services.open_vaults() : std::vector<codec::Ulid>{};
  auto plan = co_await relink_pages(services.store, services.policy, vault, from, to, services.vault_names,
                                    std::move(others), false, services.progress);
  if (!plan) co_return fail(std::move(plan.error()));

  vaultstore::WriteIntent intent;
  intent.parent_rev = parent_rev;
  intent.origin = services.origins(vault);
  // The paths are moved only now, since planning above still needed them; nothing below reads
  // them.
  auto renamed = co_await services.store.rename(vault, std::move(from), std::move(to), std::move(intent));
  if (!renamed) co_return fail(std::move(renamed.error()));

  const RelinkReport report = co_await apply_relink(services.store, *plan, services.origins, services.progress);
  for (const RelinkFailure& failure : report.failed) {
    const std::string id = failure.vault.to_string();
    log::warn("nimbrel_lib::relink", "link rewrite failed",
              {{"vault", id}, {"path", failure.path}, {"error", failure.error}});
  }
  co_return std::move(*renamed);
}

}  // namespace nimbrel::markdown
