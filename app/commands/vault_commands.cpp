#include "app/commands/vault_commands.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/app_state.h"
#include "app/data_paths.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "platform/log/log.h"
#include "platform/runtime/timeout.h"

namespace nimbrel::app::commands {
namespace {

bool text_is(const nlohmann::json& object, const char* key, std::string_view value) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

nlohmann::json vault_info(const VaultRecord& record) {
  nlohmann::json info = record.summary;
  if (!info.is_object()) {
    const std::string id = record.id.to_string();
    info = nlohmann::json{{"id", id},
                          {"name", id},
                          {"owner", ""},
                          {"role", "view"},
                          {"via", "member"},
                          {"home", {{"serverId", ""}, {"name", ""}}},
                          {"replica", false},
                          {"detached", false}};
  }
  const char* role = text_is(info, "role", "view")    ? "view"
                     : text_is(info, "role", "owner") ? "owner"
                     : text_is(info, "via", "owner")  ? "owner"
                                                      : "edit";
  info["role"] = role;
  info["server"] = record.server;
  info["mode"] = record.local_path ? "copy" : "remote";
  if (record.local_path) info["localPath"] = *record.local_path;
  info["readablePrefixes"] = nlohmann::json::array({""});
  return info;
}

Result<std::vector<nlohmann::json>, ShellError> vaults_list(AppState& state) {
  std::vector<nlohmann::json> out;
  for (const VaultRecord& record : vault_records(state.registry)) out.push_back(vault_info(record));
  return out;
}

namespace {

namespace stdfs = std::filesystem;

bool lies_in(const stdfs::path& path, const stdfs::path& folder) {
  const stdfs::path relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
  return !relative.empty() && *relative.begin() != "..";
}

// A database and the two files SQLite keeps beside it.
void remove_database(const stdfs::path& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm"}) stdfs::remove(file.string() + suffix, ignored);
}

}  // namespace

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

asio::awaitable<Result<nlohmann::json, ShellError>> vault_forget(SharedState state, VaultArgs args) {
  auto id = codec::Ulid::parse(args.vault);
  if (!id) co_return fail(ShellError::bad_request("not a vault id: " + args.vault));
  auto record = vault_record(*state, *id);
  if (!record) co_return fail(std::move(record.error()));
  const auto closed = close_copy(*state, *id);
  std::weak_ptr<search::SearchIndex> index = closed ? closed->search : nullptr;
  const std::weak_ptr<OpenCopy> copy = closed;

  // The record lets go of the folder before anything in it is touched: a run killed from here
  // on never opens an emptied folder against the old sync state.
  auto cleared = change_registry(*state, [&](std::vector<VaultRecord>& records) {
    for (VaultRecord& each : records) {
      if (each.id != *id) continue;
      each.local_path.reset();
      each.paused = false;
      break;
    }
  });
  if (!cleared) co_return fail(std::move(cleared.error()));

  const stdfs::path data_folder = vault_data_dir(state->data_dir, *id);
  if (record->local_path && lies_in(*record->local_path, data_folder)) {
    const stdfs::path trash = state->data_dir / "trash";
    std::error_code failed;
    stdfs::create_directories(trash, failed);
    if (failed) co_return fail(ShellError::from_io_error(failed));
    stdfs::rename(*record->local_path, trash / (id->to_string() + "-" + codec::Ulid::generate().to_string()), failed);
    if (failed) {
      const std::string vault_text = id->to_string();
      log::warn("nimbrel_lib::commands::vaults", "copy folder not moved to the trash",
                {{"vault", vault_text}, {"error", failed.message()}});
    }
  }
  // The copy's tasks hold its databases until they end; they end soon after the close.
  for (int waited = 0; waited < 500 && (!index.expired() || !copy.expired()); ++waited) {
    (void)co_await runtime::sleep_for(std::chrono::milliseconds(10));
  }
  remove_database(vault_index_path(state->data_dir, *id));
  remove_database(sync_db_path(state->data_dir, *id));
  mark_forgotten(*state, std::nullopt, id->to_string());
  co_return nlohmann::json::object();
}

namespace {
constexpr CommandRow vault_rows[] = {command<&vaults_list>("vaults_list"), command<&vault_forget>("vault_forget")};
}  // namespace

CommandRows vault_command_rows() noexcept { return vault_rows; }

}  // namespace nimbrel::app::commands
