/*
 * Takes a vault out of use in a fixed order: close the copy, report its last status, remove its
 * access entry and records, then delete its index database once nothing holds it open. drop_copy
 * leaves the copy folder where it is; move_to_trash is the separate step for that.
 */
#include "app/vaults/drop_copy.h"

#include <system_error>

#include "app/settings/data_paths.h"
#include "app/shell/ui_event.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "platform/log/log.h"
#include "platform/sqlite/database_files.h"

namespace nimbrel::app {

namespace stdfs = std::filesystem;
namespace asio = runtime::asio;

// How long a copy's tasks may take to let go of its databases before they are deleted anyway.
inline constexpr std::chrono::seconds release_limit{5};

bool path_within(const stdfs::path& path, const stdfs::path& folder) {
  // Purely lexical, so links aren't resolved and neither path need exist. Against /a/b, /a/b/c
  // gives "c" and /a/b itself gives ".", both within; /a/bc gives "../bc", which is not.
  const stdfs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

std::error_code move_to_trash(const stdfs::path& data_dir, const codec::Ulid& vault, const stdfs::path& folder) {
  std::error_code failed;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // present and is moved.
  if (!stdfs::exists(stdfs::symlink_status(folder, failed))) return {};
  stdfs::create_directories(trash_dir(data_dir), failed);
  // A rename can't cross file systems; in that case the folder stays put and the error is
  // answered.
  if (!failed) stdfs::rename(folder, trash_entry(data_dir, vault), failed);
  if (failed) {
    const std::string vault_text = vault.to_string();
    log::warn("nimbrel_lib::commands::vaults", "copy folder not moved to the trash",
              {{"vault", vault_text}, {"dir", folder.string()}, {"error", failed.message()}});
  }
  return failed;
}

void remove_database(const stdfs::path& file) {
  if (auto removed = sqlite::remove_database_files(file); !removed) {
    log::warn("nimbrel_lib::commands::vaults", "database not removed",
              {{"path", file.string()}, {"error", removed.error().message()}});
  }
}

asio::awaitable<void> drop_copy(std::shared_ptr<AppState> state, codec::Ulid vault) {
  std::shared_ptr<OpenCopy> closed = co_await close_copy_and_wait(*state, vault);
  std::weak_ptr<search::SearchIndex> index;
  std::weak_ptr<OpenCopy> copy = closed;
  if (closed) {
    index = closed->search;
    const CopySyncHooks hooks = copy_sync_hooks(*state);
    if (hooks.sync_status) {
      if (auto status = hooks.sync_status(*closed)) {
        emit_ui_event(*state->events, UiEvent{UiEvent::Sync{vault, std::move(*status)}});
      }
    }
    // This reference must go before the wait below, or copy_released would see the copy alive
    // until the limit ran out. With no copy open, both weak handles are empty and the wait ends at
    // once.
    closed.reset();
  }
  unregister_vault_access(*state->access, vault);
  (void)change_registry(*state, [&](std::vector<VaultRecord>& records) {
    std::erase_if(records, [&](const VaultRecord& record) { return record.id == vault; });
  });
  (void)co_await copy_released(copy, index, release_limit);
  // Runs even when the wait timed out, since its answer is dropped.
  remove_database(vault_index_path(state->data_dir, vault));
}

}  // namespace nimbrel::app
