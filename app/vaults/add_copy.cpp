#include "app/vaults/add_copy.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/errors/store_errors.h"
#include "app/settings/data_paths.h"
#include "app/vaults/copy_keeping.h"
#include "app/vaults/copy_sync_hooks.h"
#include "app/vaults/drop_copy.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "libs/vaultstore/copy_keeper.h"
#include "libs/vaultstore/vault_marker.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::app {
namespace {

namespace stdfs = std::filesystem;
namespace asio = runtime::asio;

// The folder as it will be compared: absolute, links resolved as far as the folders exist.
stdfs::path comparable(const stdfs::path& path) {
  std::error_code failed;
  stdfs::path resolved = stdfs::weakly_canonical(stdfs::absolute(path, failed), failed);
  return failed ? stdfs::absolute(path).lexically_normal() : resolved;
}

bool overlaps(const stdfs::path& a, const stdfs::path& b) { return path_within(a, b) || path_within(b, a); }

ShellError overlap_refused() { return ShellError::bad_request("that folder overlaps another copy or the application's data"); }

// Two stores on one folder would mix two vaults, and a copy inside the data folder would
// sync the application's own files.
Result<void, ShellError> check_no_overlap(AppState& state, const codec::Ulid& vault, const stdfs::path& folder) {
  const stdfs::path chosen = comparable(folder);
  const stdfs::path own_files = comparable(vault_files_dir(state.data_dir, vault));
  if (overlaps(chosen, comparable(state.data_dir)) && !path_within(chosen, own_files)) return fail(overlap_refused());
  for (const VaultRecord& record : vault_records(state.registry)) {
    if (record.id == vault || !record.local_path) continue;
    if (overlaps(chosen, comparable(*record.local_path))) return fail(overlap_refused());
  }
  return {};
}

// The name of the lock every running data folder holds (the programs' own, src/data_folder_lock.h).
constexpr std::string_view data_folder_lock_name = "nimbrel.lock";

bool holds_data_folder_file(const stdfs::path& folder) {
  std::error_code failed;
  for (const std::string_view name : {data_folder_lock_name, chat_db_file_name}) {
    if (stdfs::symlink_status(folder / name, failed).type() == stdfs::file_type::regular) return true;
  }
  return false;
}

// Whether `chosen` is inside another data folder, or holds one below it: a copy there would
// upload that folder's databases, sealed state and live SQLite files. This device's own data
// folder is check_no_overlap's (its vault files folder is allowed). Links are not followed
// below the folder, and what cannot be read is passed over. Blocking.
bool within_a_data_folder(const stdfs::path& chosen, const stdfs::path& own_data) {
  for (stdfs::path at = chosen;; at = at.parent_path()) {
    if (at != own_data && holds_data_folder_file(at)) return true;
    if (at == at.parent_path()) break;
  }
  std::error_code failed;
  stdfs::recursive_directory_iterator walk(chosen, stdfs::directory_options::skip_permission_denied, failed);
  for (; !failed && walk != stdfs::recursive_directory_iterator(); walk.increment(failed)) {
    const std::string name = walk->path().filename().string();
    if (name == data_folder_lock_name || name == chat_db_file_name) {
      if (walk->path().parent_path() != own_data && walk->is_regular_file(failed)) return true;
    }
  }
  return false;
}

// The folder a chosen `path` names, made absolute, after the checks that need no walk.
Result<std::string, ShellError> chosen_folder(AppState& state, const codec::Ulid& vault, const std::string& path) {
  std::error_code failed;
  if (path.empty() || !stdfs::is_directory(path, failed)) return fail(ShellError::bad_request("that folder does not exist"));
  if (auto marker = vaultstore::read_vault_yaml(path); marker && marker->id != vault) {
    return fail(ShellError::bad_request("that folder holds another vault (" + marker->name + ")"));
  }
  // A relative text would be read against another working folder by the next process.
  const stdfs::path absolute = stdfs::absolute(path, failed);
  if (failed) return fail(ShellError::from_io_error(failed));
  if (auto clear = check_no_overlap(state, vault, absolute); !clear) return fail(std::move(clear.error()));
  return absolute.string();
}

// The chosen folder's checks that read the disk: within no data folder, and kept by none other
// than this one. Blocking.
Result<void, ShellError> check_folder_on_disk(const stdfs::path& folder, const stdfs::path& data_dir) {
  if (within_a_data_folder(comparable(folder), comparable(data_dir))) return fail(overlap_refused());
  auto keeper = vaultstore::read_copy_keeper(folder);
  if (!keeper) return fail(from_store_error(std::move(keeper.error())));
  if (!*keeper) return {};
  auto own = data_folder_keeper(data_dir);
  if (!own) return fail(ShellError::from_io_error(own.error()));
  if (**keeper != *own) return fail(from_store_error(vaultstore::kept_elsewhere(folder)));
  return {};
}

}  // namespace

asio::awaitable<Result<AddedCopy, ShellError>> add_vault_copy(SharedState state, codec::Ulid vault,
                                                              std::optional<std::string> path) {
  auto record = vault_record(*state, vault);
  if (!record) co_return fail(std::move(record.error()));
  if (record->local_path) {
    AddedCopy had{std::move(*record)};
    co_return had;
  }

  std::string folder;
  if (path) {
    auto chosen = chosen_folder(*state, vault, *path);
    if (!chosen) co_return fail(std::move(chosen.error()));
    auto look = [chosen = stdfs::path(*chosen), data = state->data_dir] { return check_folder_on_disk(chosen, data); };
    auto looked = co_await state->blocking->run(std::move(look));
    if (!looked) co_return fail(ShellError::internal("io: folder check task: " + looked.error().message()));
    if (!*looked) co_return fail(std::move(looked->error()));
    folder = std::move(*chosen);
  } else {
    folder = vault_files_dir(state->data_dir, vault).string();
  }

  bool already = false;
  auto written = change_registry(*state, [&](std::vector<VaultRecord>& records) {
    for (VaultRecord& each : records) {
      if (each.id != vault) continue;
      // A second add that overlapped this one has set the folder meanwhile.
      if (each.local_path) already = true;
      else each.local_path = folder;
      break;
    }
  });
  if (!written) co_return fail(std::move(written.error()));
  const auto found = std::find_if(written->begin(), written->end(), [&](const VaultRecord& r) { return r.id == vault; });
  if (found == written->end()) co_return fail(ShellError::not_found("vault vanished"));
  AddedCopy added{*found};
  if (already) co_return added;

  auto opened = co_await open_copy(state, added.record);
  if (!opened) {
    // A folder recorded for a copy that did not open would be answered as the copy by the
    // next add and opened at every start.
    (void)change_registry(*state, [&](std::vector<VaultRecord>& records) {
      for (VaultRecord& each : records) {
        if (each.id == vault && each.local_path == folder) each.local_path.reset();
      }
    });
    co_return fail(std::move(opened.error()));
  }
  added.made = true;
  const CopySyncHooks hooks = copy_sync_hooks(*state);
  if (hooks.first_cycle) {
    auto first = co_await hooks.first_cycle(state, *opened);
    if (!first) added.first_sync_error = std::move(first.error());
  }
  co_return added;
}

}  // namespace nimbrel::app
