/*
 * Answers the vault commands from the device's vault registry and keeps that registry in step with
 * the servers. A refresh asks each configured server for the account's vaults, wipes copies whose
 * membership has ended and merges the rest; the list is then read from the registry and shaped by
 * vault_info. Adding a copy records its folder before opening it, while forgetting one clears the
 * folder from the record before the copy is closed and its files are touched. Sharing, invites and
 * roles are not stored here: those commands pass through to the vault's server.
 */
#include "app/commands/vault_commands.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/state/app_state.h"
#include "app/desktop/desktop_handle.h"
#include "app/commands/server_url.h"
#include "app/settings/data_paths.h"
#include "app/records/ids.h"
#include "app/profiles/account_list_sync.h"
#include "app/server_access/server_api.h"
#include "app/vaults/drop_copy.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_lookup.h"
#include "libs/vaultstore/vault_marker.h"
#include "libs/vaultstore/vault_templates.h"
#include "platform/codec/percent.h"
#include "platform/log/log.h"
#include "platform/runtime/oneshot.h"

namespace nimbrel::app::commands {
namespace {

// A missing key, or a value that is not a string, counts as a mismatch. A value that is not an
// object is fine too, since find then returns end(); refresh_vault_list relies on this for
// summaries of any shape.
bool text_is(const nlohmann::json& object, const char* key, std::string_view value) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

}  // namespace

// Starts from the membership the server sent and lays over it what the device knows: the server,
// the mode and the folder. A summary that is no object is replaced by a minimal one that shows the
// id as the name and grants only "view".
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
  // The order decides: "view" is tested first, so role "view" with via "owner" stays "view". Role
  // "edit" with via "owner" becomes "owner", and role "edit" with via "member" stays "edit".
  const char* role = text_is(info, "role", "view")    ? "view"
                     : text_is(info, "role", "owner") ? "owner"
                     : text_is(info, "via", "owner")  ? "owner"
                                                      : "edit";
  info["role"] = role;
  info["server"] = record.server;
  info["mode"] = record.local_path ? "copy" : "remote";
  // Only this device knows where its copy is: a server's membership never names a folder.
  if (record.local_path) info["localPath"] = *record.local_path;
  else info.erase("localPath");
  info["readablePrefixes"] = nlohmann::json::array({""});
  return info;
}

namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view refresh_log_target = "nimbrel_lib::commands::vaults";
// How long a closed copy's tasks may take to let go of its databases before they go anyway.
constexpr std::chrono::seconds release_limit{5};

// Closes the copy and waits until its tasks have let go of its files.
asio::awaitable<void> close_and_release(AppState& state, const codec::Ulid& vault) {
  // Null means no copy was open, so there is nothing to wait for.
  std::shared_ptr<OpenCopy> closed = co_await close_copy_and_wait(state, vault);
  if (!closed) co_return;
  std::weak_ptr<search::SearchIndex> index = closed->search;
  std::weak_ptr<OpenCopy> copy = closed;
  // The wait below watches weak pointers. This frame's own reference would keep the copy alive and
  // use up the whole limit, so it has to go first.
  closed.reset();
  (void)co_await copy_released(copy, index, release_limit);
}

// Clears the record's localPath (and pause) and writes vaults.json: from then on no start
// opens the folder, whatever happens to it next.
Result<std::vector<VaultRecord>, ShellError> let_go_of_folder(AppState& state, const codec::Ulid& vault) {
  // An id that no record has changes nothing and is not an error. On success the result carries
  // the records as they stand after the change.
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
asio::awaitable<void> wipe_left_copy(SharedState state, const VaultRecord& record) {
  (void)let_go_of_folder(*state, record.id);
  co_await close_and_release(*state, record.id);
  // The path comes from the record passed in, because the registry's localPath has been cleared by
  // now. The caller must therefore pass a record read before this function runs. The move waits
  // until the copy is closed, so that its tasks no longer work in the folder.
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
  // A summary that does not read as a membership names no home to compare, so the copy stays where
  // it is.
  return membership && membership->home == answering.server_id;
}

// Reads device.id from an account answer. Any other shape gives nullopt, and the memberships are
// then stored as the server sent them.
std::optional<std::string> device_of(const nlohmann::json& answer) {
  const auto device = answer.find("device");
  if (device == answer.end() || !device->is_object()) return std::nullopt;
  const auto id = device->find("id");
  if (id == device->end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

// Adds the given server, vault or both to the forgotten list of every account list in the prefs;
// nullopt skips that kind. The "server:" and "vault:" prefixes keep the two kinds apart within one
// list.
void mark_forgotten(AppState& state, const std::optional<std::string>& server, const std::optional<std::string>& vault) {
  (void)change_prefs(state, [&](Prefs& prefs) {
    for (auto& [key, list] : prefs.account_lists) {
      if (server) list.forgotten.push_back("server:" + *server);
      if (vault) list.forgotten.push_back("vault:" + *vault);
      // std::unique removes only neighbouring duplicates, so the list is sorted first. Forgetting
      // vault A twice turns [server:x, vault:A, vault:A] back into [server:x, vault:A].
      std::stable_sort(list.forgotten.begin(), list.forgotten.end());
      list.forgotten.erase(std::unique(list.forgotten.begin(), list.forgotten.end()), list.forgotten.end());
    }
  });
}

// Works through the servers one after the other: fetch the account, wipe the copies that are no
// longer listed, merge the listed vaults, register access. A server that cannot be read is skipped
// and its records stay as they are; only a failed registry change ends the refresh with an error.
asio::awaitable<Result<void, ShellError>> refresh_vault_list(SharedState state) {
  // A copy of its own, so settings changed during one of the awaits below cannot disturb the loop
  // over the servers.
  const Prefs settings = state->prefs();
  for (const ServerRecord& server : settings.servers) {
    const std::string& url = server.url;
    auto answer = co_await api_send(state, url, "GET", "/auth/me");
    // Points into answer, which must therefore stay alive and unmoved until the elements have been
    // read.
    const nlohmann::json* vaults = nullptr;
    if (answer && answer->is_object()) {
      if (const auto it = answer->find("vaults"); it != answer->end() && it->is_array()) vaults = &*it;
    }
    if (!vaults) {
      // An answer without its vault list would read as "member of nothing" and wipe every
      // shared copy; it fails this server's refresh instead.
      const std::string error = answer ? "the account answer holds no vault list" : answer.error().message;
      log::debug(refresh_log_target, "vault list not refreshed", {{"server", url}, {"error", error}});
      continue;
    }
    // Without a boolean flag the value known from an earlier refresh stays in the table.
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
      // The answer names the device once for the whole account. Each membership gets its own
      // entry, because the summaries are stored separately, one in each vault's record.
      if (device) membership["device"] = *device;
      listed.emplace_back(*parsed, std::move(membership));
    }

    for (const VaultRecord& record : vault_records(state->registry)) {
      // Only a record that belongs to this server and came by membership can end this way. A vault
      // held as "owner" that is missing from the answer is left alone, as are the records of other
      // servers.
      if (record.server != url || !text_is(record.summary, "via", "member")) continue;
      if (std::any_of(listed.begin(), listed.end(), [&](const auto& each) { return each.first == record.id; })) continue;
      const std::string id = record.id.to_string();
      log::warn(refresh_log_target, "no longer a member: wiping the local copy", {{"vault", id}});
      const CopySyncHooks hooks = copy_sync_hooks(*state);
      auto open = state->vault(record.id);
      // An open copy with a sync side is handed to the hook, which does the wipe. Without an open
      // copy, a sync side or a hook, wipe_left_copy does it here.
      if (open && open->sync && hooks.wipe_local_copy) {
        (void)co_await hooks.wipe_local_copy(state, std::move(open));
      } else {
        // Let go before the call: wipe_left_copy waits for the copy to be released, and this
        // reference would hold it.
        open.reset();
        co_await wipe_left_copy(state, record);
      }
      co_await drop_copy(state, record.id);
    }

    auto merged = change_registry(*state, [&](std::vector<VaultRecord>& records) {
      for (auto& [id, membership] : listed) {
        // A vault already in the registry is updated in place, so a refresh does not give it a
        // second record. A record without a folder may change servers, so if two servers list its
        // vault, the later one in the settings keeps it.
        const auto found = std::find_if(records.begin(), records.end(), [&](const VaultRecord& r) { return r.id == id; });
        if (found != records.end()) {
          if (!may_rehome(*found, server)) {
            log::warn(refresh_log_target, "vault listed by another server: the copy stays with its own",
                      {{"vault", id.to_string()}, {"server", url}});
            continue;
          }
          // Only the membership and the server are replaced. The folder, the pause and the member
          // server flag are fields of the record itself and survive the refresh.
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
      // A listed vault whose copy stayed with another server still carries that server's address,
      // so it is passed over here.
      if (record.server == url) register_vault_access(*state, record);
    }
  }
  co_return Result<void, ShellError>{};
}

// The refresh's result is ignored on purpose of the answer: with no server reachable, the list
// still shows what the registry holds.
asio::awaitable<Result<std::vector<nlohmann::json>, ShellError>> vaults_list(SharedState state) {
  (void)co_await refresh_vault_list(state);
  std::vector<nlohmann::json> out;
  for (const VaultRecord& record : vault_records(state->registry)) out.push_back(vault_info(record));
  co_return out;
}

asio::awaitable<Result<nlohmann::json, ShellError>> vault_create(SharedState state, vaults_args::CreateArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  nlohmann::json body{{"name", args.name}};
  if (args.template_id) {
    // Checked before the request, so an unknown template is refused without creating anything on
    // the server.
    if (!vaultstore::find_template(*args.template_id)) {
      co_return fail(ShellError::bad_request("no vault template named " + *args.template_id));
    }
    body["template"] = *args.template_id;
  }
  auto answer = co_await api_send(state, *url, "POST", "/vaults", std::move(body));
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
  record.server = *url;
  record.summary = std::move(*answer);
  auto written = change_registry(*state, [&](std::vector<VaultRecord>& records) {
    // A refresh that ran while the request was awaited may have added the same vault already.
    // Removing it first keeps one record per id.
    std::erase_if(records, [&](const VaultRecord& each) { return each.id == record.id; });
    records.push_back(record);
  });
  if (!written) co_return fail(std::move(written.error()));
  register_vault_access(*state, record);
  co_return vault_info(record);
}

namespace {

// The folder as it will be compared: absolute, links resolved as far as the folders exist.
stdfs::path comparable(const stdfs::path& path) {
  // weakly_canonical resolves the part that exists and appends the rest. With /home/a/link
  // pointing to /data, /home/a/link/new becomes /data/new even before "new" exists, so a link
  // cannot hide an overlap. If resolving fails, the path is only made absolute and tidied as text.
  std::error_code failed;
  stdfs::path resolved = stdfs::weakly_canonical(stdfs::absolute(path, failed), failed);
  return failed ? stdfs::absolute(path).lexically_normal() : resolved;
}

// Tested both ways, since either folder may be the outer one: /v against /v/notes overlaps just as
// /v/notes against /v does.
bool overlaps(const stdfs::path& a, const stdfs::path& b) { return path_within(a, b) || path_within(b, a); }

// Two stores on one folder would mix two vaults, and a copy inside the data folder would
// sync the application's own files.
Result<void, ShellError> check_no_overlap(AppState& state, const codec::Ulid& vault, const stdfs::path& folder) {
  const ShellError refused = ShellError::bad_request("that folder overlaps another copy or the application's data");
  const stdfs::path chosen = comparable(folder);
  const stdfs::path own_files = comparable(vault_files_dir(state.data_dir, vault));
  // The vault's own files folder is the one exception to the rule about the data folder, as it is
  // also where a copy goes when no path is given. A folder that contains the data folder is
  // refused as well.
  if (overlaps(chosen, comparable(state.data_dir)) && !path_within(chosen, own_files)) return fail(refused);
  for (const VaultRecord& record : vault_records(state.registry)) {
    // The vault's own record is skipped, so it cannot conflict with itself. Records without a
    // folder have nothing to overlap.
    if (record.id == vault || !record.local_path) continue;
    if (overlaps(chosen, comparable(*record.local_path))) return fail(refused);
  }
  return {};
}

// The folder a chosen `path` names, made absolute, after the checks the chosen folder needs.
Result<std::string, ShellError> chosen_folder(AppState& state, const codec::Ulid& vault, const std::string& path) {
  std::error_code failed;
  // The error code form does not throw: a path that cannot be examined gives false and gets the
  // same refusal as a missing one.
  if (path.empty() || !stdfs::is_directory(path, failed)) return fail(ShellError::bad_request("that folder does not exist"));
  // A folder without a readable marker passes, and so does one marked with this vault's id, so a
  // folder that already holds this vault can be chosen again.
  if (auto marker = vaultstore::read_vault_yaml(path); marker && marker->id != vault) {
    return fail(ShellError::bad_request("that folder holds another vault (" + marker->name + ")"));
  }
  // A relative text would be read against another working folder by the next process.
  const stdfs::path absolute = stdfs::absolute(path, failed);
  if (failed) return fail(ShellError::from_io_error(failed));
  if (auto clear = check_no_overlap(state, vault, absolute); !clear) return fail(std::move(clear.error()));
  return absolute.string();
}

}  // namespace

asio::awaitable<Result<nlohmann::json, ShellError>> vault_add_copy(SharedState state, vaults_args::AddCopyArgs args) {
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  auto record = vault_record(*state, *id);
  if (!record) co_return fail(std::move(record.error()));
  // Adding twice is harmless: a vault that has a folder is answered as it stands, and a path given
  // with the second call is not looked at.
  if (record->local_path) co_return vault_info(*record);

  std::string folder;
  if (args.path) {
    auto chosen = chosen_folder(*state, *id, *args.path);
    if (!chosen) co_return fail(std::move(chosen.error()));
    folder = std::move(*chosen);
  } else {
    folder = vault_files_dir(state->data_dir, *id).string();
  }

  bool already = false;
  auto written = change_registry(*state, [&](std::vector<VaultRecord>& records) {
    for (VaultRecord& each : records) {
      if (each.id != *id) continue;
      // A second add that overlapped this one has set the folder meanwhile.
      if (each.local_path) already = true;
      else each.local_path = folder;
      break;
    }
  });
  if (!written) co_return fail(std::move(written.error()));
  const auto found = std::find_if(written->begin(), written->end(), [&](const VaultRecord& r) { return r.id == *id; });
  if (found == written->end()) co_return fail(ShellError::not_found("vault vanished"));
  // Taken from the records the change returned, not from the one read at the start, so it includes
  // the folder and whatever else changed meanwhile.
  const VaultRecord current = *found;
  // The other add set the folder and does the opening, so this one must not open the copy a second
  // time.
  if (already) co_return vault_info(current);

  auto opened = co_await open_copy(state, current);
  if (!opened) {
    // A folder recorded for a copy that did not open would be answered as the copy by the
    // next add and opened at every start.
    (void)change_registry(*state, [&](std::vector<VaultRecord>& records) {
      for (VaultRecord& each : records) {
        // Compares the folder too, so that only the entry made above is undone and not a different
        // folder recorded while the copy was opening.
        if (each.id == *id && each.local_path == folder) each.local_path.reset();
      }
    });
    co_return fail(std::move(opened.error()));
  }
  const CopySyncHooks hooks = copy_sync_hooks(*state);
  // The first sync is awaited but its result is ignored: the copy is already recorded and open,
  // and it stays added if that sync fails.
  if (hooks.first_cycle) (void)co_await hooks.first_cycle(state, *opened);
  co_await spawn_account_list_sync(state);
  co_return vault_info(current);
}

// Ends the copy on this device but keeps the vault's record, now without a folder, so vault_info
// reports it as "remote". The optional vault_forget_step callback is told after each stage, which
// makes the order of the stages observable.
asio::awaitable<Result<nlohmann::json, ShellError>> vault_forget(SharedState state, VaultArgs args) {
  const auto done = [](std::string_view step) {
    if (vault_forget_step) vault_forget_step(step);
  };
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  auto record = vault_record(*state, *id);
  if (!record) co_return fail(std::move(record.error()));
  done("started");
  // The record lets go of the folder before anything in it is touched: a run killed from here
  // on never opens an emptied folder against the old sync state.
  auto cleared = let_go_of_folder(*state, *id);
  if (!cleared) co_return fail(std::move(cleared.error()));
  done("folder released");
  co_await close_and_release(*state, *id);
  done("closed");

  // Only a folder inside the vault's own data folder goes to the trash; one chosen elsewhere, such
  // as /home/a/notes, stays in place with its files. The path comes from the record read before
  // the registry let go of it.
  if (record->local_path && path_within(*record->local_path, vault_data_dir(state->data_dir, *id))) {
    std::error_code failed;
    stdfs::create_directories(trash_dir(state->data_dir), failed);
    // Leaves before the files or the databases have been touched; the copy is closed by then and
    // its record has no folder.
    if (failed) co_return fail(ShellError::from_io_error(failed));
    (void)move_to_trash(state->data_dir, *id, *record->local_path);
  }
  done("trashed");
  // The databases go only after close_and_release, because an open copy would still be using them.
  remove_database(vault_index_path(state->data_dir, *id));
  done("index deleted");
  remove_database(sync_db_path(state->data_dir, *id));
  done("sync state deleted");
  mark_forgotten(*state, std::nullopt, id->to_string());
  done("forgotten");
  co_await spawn_account_list_sync(state);
  co_return nlohmann::json::object();
}

namespace {

struct VaultOnServer {
  codec::Ulid id;
  std::string server;
  std::string path;  // "/vaults/{ID}"
};

// Finds the server to ask and the start of the request path for the sharing commands. The path is
// built from the parsed id, not from the caller's text, so only a valid id gets into it.
Result<VaultOnServer, ShellError> vault_on_server(AppState& state, const std::string& text) {
  auto id = parse_vault_id(text);
  if (!id) return fail(std::move(id.error()));
  auto record = vault_record(state, *id);
  if (!record) return fail(std::move(record.error()));
  return VaultOnServer{*id, record->server, "/vaults/" + id->to_string()};
}

}  // namespace

asio::awaitable<Result<nlohmann::json, ShellError>> vault_sharing(SharedState state, VaultArgs args) {
  auto vault = vault_on_server(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto members = co_await api_send(state, vault->server, "GET", vault->path + "/members");
  if (!members) co_return fail(std::move(members.error()));
  auto invites = co_await api_send(state, vault->server, "GET", vault->path + "/invites");
  // The members are required, the invites are not: if their request fails, the answer still lists
  // the members, with an empty array for the invites. An empty array can therefore also mean that
  // they could not be read.
  nlohmann::json out{{"invites", invites ? std::move(*invites) : nlohmann::json::array()},
                     {"members", std::move(*members)}};
  co_return out;
}

asio::awaitable<Result<nlohmann::json, ShellError>> vault_invite(SharedState state, vaults_args::InviteArgs args) {
  auto vault = vault_on_server(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  nlohmann::json body{{"mode", args.mode}, {"role", args.role}};
  auto answer = co_await api_send(state, vault->server, "POST", vault->path + "/invites", std::move(body));
  if (!answer) co_return fail(std::move(answer.error()));
  if (answer->is_null()) *answer = nlohmann::json::object();
  // Setting a key on an array or a string would throw, so any other shape ends here. A null answer
  // has just become an empty object and passes. The requested mode and role then replace whatever
  // the server sent under those keys.
  if (!answer->is_object()) co_return fail(ShellError::internal("the server's invite did not parse"));
  (*answer)["mode"] = args.mode;
  (*answer)["role"] = args.role;
  co_return std::move(*answer);
}

asio::awaitable<Result<nlohmann::json, ShellError>> vault_member_set(SharedState state,
                                                                     vaults_args::MemberSetArgs args) {
  auto vault = vault_on_server(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  // A dot segment, even encoded, may be resolved by the way and move the request elsewhere.
  if (args.user == "." || args.user == "..") co_return fail(ShellError::bad_request("not a user id: " + args.user));
  // Encoding the id as one segment keeps a slash in it from adding a level to the path.
  const std::string path = vault->path + "/members/" + codec::percent_encode_path_segment(args.user);
  Result<nlohmann::json, ShellError> answer = nlohmann::json();
  // "none" is not sent as a role: it removes the member with DELETE, while any other value is sent
  // with PUT.
  if (args.role == "none") {
    answer = co_await api_send(state, vault->server, "DELETE", path);
  } else {
    nlohmann::json body{{"role", args.role}};
    answer = co_await api_send(state, vault->server, "PUT", path, std::move(body));
  }
  if (!answer) co_return fail(std::move(answer.error()));
  co_return nlohmann::json::object();
}

asio::awaitable<Result<nlohmann::json, ShellError>> vault_member_server_set(SharedState state,
                                                                            vaults_args::MemberServerArgs args) {
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  auto record = vault_record(*state, *id);
  if (!record) co_return fail(std::move(record.error()));
  const Prefs settings = state->prefs();
  if (settings.servers.empty()) {
    co_return fail(ShellError::not_found("this device is not enrolled on a server of its own"));
  }
  // The first server in the settings counts as the user's own; the check above makes sure there is
  // one.
  const std::string own = settings.servers.front().url;
  // The request comes before the registry change, so a server that refuses leaves the record as it
  // was. Switching off sends nothing and changes only the record.
  if (args.enabled) {
    if (own == record->server) co_return fail(ShellError::bad_request("the vault already lives on your server"));
    // Keys in byte order: "ownerServer" before "vault", as the body is to be written.
    nlohmann::json body{{"ownerServer", record->server}, {"vault", id->to_string()}};
    auto sent = co_await api_send(state, own, "POST", "/me/member-vaults", std::move(body));
    if (!sent) co_return fail(std::move(sent.error()));
  }
  auto written = change_registry(*state, [&](std::vector<VaultRecord>& records) {
    for (VaultRecord& each : records) {
      if (each.id != *id) continue;
      each.member_server = args.enabled;
      break;
    }
  });
  if (!written) co_return fail(std::move(written.error()));
  co_return nlohmann::json::object();
}

asio::awaitable<Result<nlohmann::json, ShellError>> vault_pick_folder(SharedState state) {
  const auto desktop = state->desktop.lock();
  nlohmann::json out{{"path", nullptr}};
  // Without a shell the answer is a null path, the same as when no folder was chosen.
  if (!desktop) co_return out;
  auto [sender, receiver] = runtime::make_oneshot<std::optional<std::string>>();
  // Shared ownership lets the callback be copied while all its copies use the one sender.
  auto shared_sender = std::make_shared<runtime::OneshotSender<std::optional<std::string>>>(std::move(sender));
  desktop->pick_folder([shared_sender](std::optional<std::string> folder) { (void)shared_sender->send(std::move(folder)); });
  // Leaves the callback as the only holder of the sender. If the shell drops the callback without
  // calling it, the sender goes with it and the wait below fails instead of lasting forever.
  shared_sender.reset();
  auto chosen = co_await receiver.receive();
  // Two levels again: a failed receive means the callback never answered, while an empty optional
  // inside a good one means no folder was chosen and leaves the path null.
  if (!chosen) co_return fail(ShellError::internal("folder picker closed"));
  if (*chosen) out["path"] = std::move(**chosen);
  co_return out;
}

namespace {
// Ties each command name to its function; a new vault command needs a row here to be offered.
constexpr CommandRow vault_rows[] = {
    command<&vaults_list>("vaults_list"),
    command<&vault_create>("vault_create"),
    command<&vault_add_copy>("vault_add_copy"),
    command<&vault_forget>("vault_forget"),
    command<&vault_sharing>("vault_sharing"),
    command<&vault_invite>("vault_invite"),
    command<&vault_member_set>("vault_member_set"),
    command<&vault_member_server_set>("vault_member_server_set"),
    command<&vault_pick_folder>("vault_pick_folder"),
};
}  // namespace

CommandRows vault_command_rows() noexcept { return vault_rows; }

}  // namespace nimbrel::app::commands
