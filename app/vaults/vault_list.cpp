#include "app/vaults/vault_list.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/records/ids.h"
#include "app/server_access/server_api.h"
#include "app/settings/data_paths.h"
#include "app/vaults/copy_keeping.h"
#include "app/vaults/copy_sync_hooks.h"
#include "app/vaults/drop_copy.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "libs/vaultstore/copy_keeper.h"
#include "platform/json/record.h"
#include "platform/log/log.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::app {
namespace {

constexpr std::string_view refresh_log_target = "nimbrel_lib::commands::vaults";
// How long a closed copy's tasks may take to let go of its databases before they go anyway.
constexpr std::chrono::seconds release_limit{5};

// Closes the copy and waits until its tasks have let go of its files.
runtime::asio::awaitable<void> close_and_release(AppState& state, const codec::Ulid& vault) {
  std::shared_ptr<OpenCopy> closed = co_await close_copy_and_wait(state, vault);
  if (!closed) co_return;
  std::weak_ptr<search::SearchIndex> index = closed->search;
  std::weak_ptr<OpenCopy> copy = closed;
  closed.reset();
  (void)co_await copy_released(copy, index, release_limit);
}

// Clears the record's localPath (and pause) and writes vaults.json: from then on no start
// opens the folder, whatever happens to it next.
Result<std::vector<VaultRecord>, ShellError> let_go_of_folder(AppState& state, const codec::Ulid& vault) {
  return change_registry(state, [&](std::vector<VaultRecord>& records) {
    for (VaultRecord& each : records) {
      if (each.id != vault) continue;
      each.local_path.reset();
      each.paused = false;
      break;
    }
  });
}

// The wipe of a vault the account has left, when the sync side does not do it: the record
// lets go of the folder first, the folder moves to the trash, sync.db goes.
runtime::asio::awaitable<void> wipe_left_copy(SharedState state, const VaultRecord& record) {
  (void)let_go_of_folder(*state, record.id);
  co_await close_and_release(*state, record.id);
  if (record.local_path) (void)move_to_trash(state->data_dir, record.id, *record.local_path);
  remove_database(sync_db_path(state->data_dir, record.id));
}

// A copy on this device stays with the server it was made or added on: another server that
// lists the vault takes it over only when the copy's own membership names that server as
// its home (the server answering under a new address). Otherwise the listing neither re-homes
// the record, nor replaces its membership, nor, by dropping the vault later, wipes the copy.
bool may_rehome(const VaultRecord& record, const ServerRecord& answering) {
  if (!record.local_path || record.server == answering.url) return true;
  const auto membership = read_membership(record.summary);
  return membership && membership->home == answering.server_id;
}

std::optional<std::string> device_of(const nlohmann::json& answer) {
  const auto device = answer.find("device");
  if (device == answer.end() || !device->is_object()) return std::nullopt;
  const auto id = device->find("id");
  if (id == device->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

// A vault made on a server, from a template when one is named.
struct NewVaultBody {
  std::string name;
  std::optional<std::string> template_id;
};
constexpr auto json_record(json::tag_t<NewVaultBody>) {
  return json::record("NewVaultBody", json::required("name", &NewVaultBody::name),
                      json::optional("template", &NewVaultBody::template_id));
}

}  // namespace

runtime::asio::awaitable<Result<VaultRecord, ShellError>> create_server_vault(SharedState state, std::string url,
                                                                              std::string name,
                                                                              std::optional<std::string> template_id) {
  nlohmann::json body = *json::to_value(NewVaultBody{.name = std::move(name), .template_id = std::move(template_id)});
  auto answer = co_await api_send(state, url, "POST", "/vaults", std::move(body));
  if (!answer) co_return fail(std::move(answer.error()));
  std::optional<codec::Ulid> id;
  if (answer->is_object()) {
    if (const auto it = answer->find("id"); it != answer->end() && it->is_string()) {
      if (auto parsed = codec::Ulid::parse(it->get_ref<const std::string&>())) id = *parsed;
    }
  }
  if (!id) co_return fail(ShellError::internal("the server returned no vault id"));
  VaultRecord record;
  record.id = *id;
  record.server = std::move(url);
  record.summary = std::move(*answer);
  auto written = change_registry(*state, [&](std::vector<VaultRecord>& records) {
    std::erase_if(records, [&](const VaultRecord& each) { return each.id == record.id; });
    records.push_back(record);
  });
  if (!written) co_return fail(std::move(written.error()));
  register_vault_access(*state, record);
  co_return record;
}

runtime::asio::awaitable<Result<void, ShellError>> refresh_vault_list(SharedState state) {
  const Prefs settings = state->prefs();
  for (const ServerRecord& server : settings.servers) {
    const std::string& url = server.url;
    auto answer = co_await api_send(state, url, "GET", "/auth/me");
    const nlohmann::json* vaults = nullptr;
    if (answer && answer->is_object()) {
      if (const auto it = answer->find("vaults"); it != answer->end() && it->is_array()) vaults = &*it;
    }
    if (!vaults) {
      // An answer without its vault list would read as "member of nothing" and wipe every
      // shared copy; it fails this server's refresh instead.
      const std::string error = answer ? "the account answer holds no vault list" : answer.error().message();
      log::debug(refresh_log_target, "vault list not refreshed", {{"server", url}, {"error", error}});
      continue;
    }
    if (const auto flag = answer->find("allowUserProviders"); flag != answer->end() && flag->is_boolean()) {
      if (auto table = state->user_providers.write()) (**table)[url] = flag->get<bool>();
    }
    const std::optional<std::string> device = device_of(*answer);
    std::vector<std::pair<codec::Ulid, nlohmann::json>> listed;
    for (const nlohmann::json& element : *vaults) {
      if (!element.is_object()) continue;
      const auto id = element.find("id");
      if (id == element.end() || !id->is_string()) continue;
      auto parsed = parse_vault_id(id->get_ref<const std::string&>());
      if (!parsed) continue;
      nlohmann::json membership = element;
      if (device) membership["device"] = *device;
      listed.emplace_back(*parsed, std::move(membership));
    }

    for (const VaultRecord& record : vault_records(state->registry)) {
      if (record.server != url || !summary_text_is(record.summary, "via", "member")) continue;
      if (std::any_of(listed.begin(), listed.end(), [&](const auto& each) { return each.first == record.id; })) continue;
      const std::string id = record.id.to_string();
      log::warn(refresh_log_target, "no longer a member: wiping the local copy", {{"vault", id}});
      const CopySyncHooks hooks = copy_sync_hooks(*state);
      auto open = state->vault(record.id);
      if (open && open->sync && hooks.wipe_local_copy) {
        (void)co_await hooks.wipe_local_copy(state, std::move(open));
      } else {
        open.reset();
        co_await wipe_left_copy(state, record);
      }
      co_await drop_copy(state, record.id);
    }

    auto merged = change_registry(*state, [&](std::vector<VaultRecord>& records) {
      for (auto& [id, membership] : listed) {
        const auto found = std::find_if(records.begin(), records.end(), [&](const VaultRecord& r) { return r.id == id; });
        if (found != records.end()) {
          if (!may_rehome(*found, server)) {
            log::warn(refresh_log_target, "vault listed by another server: the copy stays with its own",
                      {{"vault", id.to_string()}, {"server", url}});
            continue;
          }
          found->summary = membership;
          found->server = url;
          continue;
        }
        VaultRecord added;
        added.id = id;
        added.server = url;
        added.summary = membership;
        records.push_back(std::move(added));
      }
    });
    if (!merged) co_return fail(std::move(merged.error()));
    for (const VaultRecord& record : *merged) {
      if (record.server == url) register_vault_access(*state, record);
    }
  }
  co_return Result<void, ShellError>{};
}

void mark_forgotten(AppState& state, const std::optional<std::string>& server, const std::optional<std::string>& vault) {
  (void)change_prefs(state, [&](Prefs& prefs) {
    for (auto& [key, list] : prefs.account_lists) {
      if (server) list.forgotten.push_back("server:" + *server);
      if (vault) list.forgotten.push_back("vault:" + *vault);
      std::stable_sort(list.forgotten.begin(), list.forgotten.end());
      list.forgotten.erase(std::unique(list.forgotten.begin(), list.forgotten.end()), list.forgotten.end());
    }
  });
}

runtime::asio::awaitable<Result<void, ShellError>> forget_vault(SharedState state, codec::Ulid vault) {
  const auto done = [](std::string_view step) {
    if (vault_forget_step) vault_forget_step(step);
  };
  auto record = vault_record(*state, vault);
  if (!record) co_return fail(std::move(record.error()));
  done("started");
  // The record lets go of the folder before anything in it is touched: a run killed from here
  // on never opens an emptied folder against the old sync state.
  auto cleared = let_go_of_folder(*state, vault);
  if (!cleared) co_return fail(std::move(cleared.error()));
  done("folder released");
  co_await close_and_release(*state, vault);
  done("closed");
  // A folder of the user's own outlives the forget: another data folder may take it on.
  if (record->local_path && !path_within(*record->local_path, vault_data_dir(state->data_dir, vault))) {
    auto release = [folder = std::filesystem::path(*record->local_path), data = state->data_dir] {
      auto keeper = data_folder_keeper(data);
      if (!keeper) return std::string(keeper.error().message());
      auto released = vaultstore::release_copy(folder, *keeper);
      return released ? std::string() : released.error().message();
    };
    auto released = co_await state->blocking->run(std::move(release));
    const std::string failed = released ? *released : released.error().message();
    if (!failed.empty()) {
      log::warn(refresh_log_target, "copy folder not released", {{"vault", vault.to_string()}, {"error", failed}});
    }
  }

  if (record->local_path && path_within(*record->local_path, vault_data_dir(state->data_dir, vault))) {
    std::error_code failed;
    std::filesystem::create_directories(trash_dir(state->data_dir), failed);
    if (failed) co_return fail(ShellError::from_io_error(failed));
    (void)move_to_trash(state->data_dir, vault, *record->local_path);
  }
  done("trashed");
  remove_database(vault_index_path(state->data_dir, vault));
  done("index deleted");
  remove_database(sync_db_path(state->data_dir, vault));
  done("sync state deleted");
  mark_forgotten(*state, std::nullopt, vault.to_string());
  done("forgotten");
  co_return Result<void, ShellError>{};
}

}  // namespace nimbrel::app
