#include "libs/vaultstore/open_store.h"

#include <sys/stat.h>

#include "libs/vaultstore/beneath.h"
#include "libs/vaultstore/rescan.h"
#include "libs/vaultstore/store_area.h"
#include "libs/vaultstore/store_cleanup.h"
#include "libs/vaultstore/versions.h"
#include "platform/log/log.h"
#include "platform/sqlite/database_files.h"

namespace nimbrel::vaultstore {
namespace {

constexpr std::string_view log_target = "vaultstore::store";

Result<std::shared_ptr<VaultIndex>, StoreError> build_afresh(const std::filesystem::path& root,
                                                             const std::filesystem::path& file,
                                                             const codec::Ulid& vault) {
  auto db = VaultIndex::init_schema(file);
  if (!db) return fail(db.error());
  auto index = std::make_shared<VaultIndex>(std::move(*db));
  if (auto set = index->set_meta("vault_id", vault.to_string()); !set) return fail(set.error());
  if (auto set = index->set_meta("journal_id", codec::Ulid::generate().to_string()); !set) {
    return fail(set.error());
  }
  auto rules = IgnoreRules::load(root).second;
  auto recorded = rescan_folder(*index, root, *rules);
  if (!recorded) return fail(recorded.error());
  log::info(log_target, "journal rebuilt from disk",
            {{"vault", vault.to_string()}, {"files", static_cast<std::uint64_t>(recorded->size())}});
  return index;
}

}  // namespace

Result<OpenedIndex, StoreError> open_store(const std::filesystem::path& root, const codec::Ulid& vault,
                                           Clock::time_point now) {
  const std::string vault_text = vault.to_string();
  std::error_code made;
  std::filesystem::create_directories(root, made);
  if (made) return fail(io_code(made));
  auto root_fd = open_vault_folder(root);
  if (!root_fd) return fail(root_fd.error());
  if (auto settings = open_folder_beneath(root_fd->get(), settings_folder, Missing::create); !settings) {
    return fail(settings.error());
  }
  OpenedIndex opened;
  opened.opened_at = now;
  auto staged = clear_staging(root, vault_text);
  if (!staged) return fail(staged.error());
  opened.staged_removed = *staged;
  auto trash = purge_trash(root, now, vault_text);
  if (!trash) return fail(trash.error());
  opened.trash_removed = *trash;
  auto chunks = clear_stale_staged_chunks(root, now, vault_text);
  if (!chunks) return fail(chunks.error());
  if (*chunks > 0) {
    log::info(log_target, "old staged chunks removed",
              {{"vault", vault_text}, {"chunks", static_cast<std::uint64_t>(*chunks)}});
  }
  auto versions = purge_versions(root, now);
  if (!versions) return fail(versions.error());
  if (*versions > 0) {
    log::info(log_target, "old versions purged",
              {{"vault", vault_text}, {"versions", static_cast<std::uint64_t>(*versions)}});
  }

  const auto file = root / ".nimbrel" / "index.db";
  auto present = stat_beneath(root_fd->get(), index_file);
  if (!present) return fail(present.error());
  if (*present) {
    if (S_ISLNK((*present)->st_mode)) {
      // SQLite would follow it out of the vault folder.
      return fail(io_kind(std::errc::too_many_symbolic_link_levels,
                          "symbolic link refused: " + std::string(index_file)));
    }
    auto db = VaultIndex::init_schema(file);
    if (!db) return fail(db.error());
    auto index = std::make_shared<VaultIndex>(std::move(*db));
    auto found = index->vault_id();
    if (!found) return fail(found.error());
    if (*found == vault) {
      if (auto pruned = index->prune_chunks(); !pruned) {
        log::warn(log_target, "could not prune old chunk lists",
                  {{"vault", vault_text}, {"error", pruned.error().message()}});
      }
      opened.index = std::move(index);
      return opened;
    }
    if (*found) {
      log::warn(log_target, "index.db belongs to another vault; rebuilding",
                {{"vault", vault_text}, {"found", (*found)->to_string()}});
    } else {
      log::warn(log_target, "index.db has no vault id; rebuilding", {{"vault", vault_text}});
    }
    // The only handle: closing it here lets the files go with their -wal and -shm.
    index.reset();
    if (auto removed = sqlite::remove_database_files(file); !removed) {
      return fail(io_code(removed.error()));
    }
  }
  auto index = build_afresh(root, file, vault);
  if (!index) return fail(index.error());
  opened.index = std::move(*index);
  opened.built_afresh = true;
  return opened;
}

}  // namespace nimbrel::vaultstore
