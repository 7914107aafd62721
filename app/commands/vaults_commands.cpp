#include "app/commands/vaults_commands.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "app/state/app_state.h"
#include "app/admin/vault_sharing.h"
#include "app/desktop/desktop_handle.h"
#include "app/commands/server_url.h"
#include "app/settings/data_paths.h"
#include "app/records/ids.h"
#include "app/profiles/account_list_sync.h"
#include "app/server_access/server_api.h"
#include "app/vaults/drop_copy.h"
#include "app/vaults/open_copy.h"
#include "app/vaults/vault_list.h"
#include "app/vaults/vault_lookup.h"
#include "libs/vaultstore/vault_marker.h"
#include "libs/vaultstore/vault_templates.h"
#include "platform/codec/percent.h"
#include "platform/json/record.h"
#include "platform/log/log.h"
#include "platform/runtime/oneshot.h"

namespace nimbrel::app::commands {
namespace {

// What the server's summary says, read into the answer: a documented key of another type
// than the summary's shape gives is left out; keys it does not document are kept as they are.
constexpr auto summary_spec = json::record(
                                  "VaultInfo", json::defaulted("id", &VaultInfo::id),
                                  json::optional("name", &VaultInfo::name), json::optional("owner", &VaultInfo::owner),
                                  json::optional("via", &VaultInfo::via), json::optional("home", &VaultInfo::home),
                                  json::optional("replica", &VaultInfo::replica),
                                  json::optional("detached", &VaultInfo::detached),
                                  json::optional("device", &VaultInfo::device))
                                  .keep_unknown(&VaultInfo::extra)
                                  .absent_when_refused()
                                  .object_only();

}  // namespace

VaultInfo vault_info(const VaultRecord& record) {
  const std::string id = record.id.to_string();
  VaultInfo info;
  if (record.summary.is_object()) {
    if (auto read = json::from_value(record.summary, summary_spec)) info = std::move(*read);
    if (info.id.empty()) info.id = id;
  } else {
    info = VaultInfo{.id = id,
                     .name = id,
                     .owner = "",
                     .via = "member",
                     .home = VaultHome{.server_id = "", .name = ""},
                     .replica = false,
                     .detached = false};
  }
  const nlohmann::json& summary = record.summary;
  info.role = !summary.is_object() || summary_text_is(summary, "role", "view") ? "view"
              : summary_text_is(summary, "role", "owner")                      ? "owner"
              : summary_text_is(summary, "via", "owner")                       ? "owner"
                                                                               : "edit";
  info.server = record.server;
  info.mode = record.local_path ? "copy" : "remote";
  // Only this device knows where its copy is: a server's membership never names a folder.
  info.local_path = record.local_path;
  info.readable_prefixes = {""};
  return info;
}

namespace {

namespace stdfs = std::filesystem;

}  // namespace

asio::awaitable<Result<std::vector<VaultInfo>, ShellError>> vaults_list(SharedState state) {
  (void)co_await refresh_vault_list(state);
  std::vector<VaultInfo> out;
  for (const VaultRecord& record : vault_records(state->registry)) out.push_back(vault_info(record));
  co_return out;
}

asio::awaitable<Result<VaultInfo, ShellError>> vault_create(SharedState state, vaults_args::CreateArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  if (args.template_id && !vaultstore::find_template(*args.template_id)) {
    co_return fail(ShellError::bad_request("no vault template named " + *args.template_id));
  }
  auto record = co_await create_server_vault(state, std::move(*url), args.name, args.template_id);
  if (!record) co_return fail(std::move(record.error()));
  co_return vault_info(*record);
}

namespace {

// The folder as it will be compared: absolute, links resolved as far as the folders exist.
stdfs::path comparable(const stdfs::path& path) {
  std::error_code failed;
  stdfs::path resolved = stdfs::weakly_canonical(stdfs::absolute(path, failed), failed);
  return failed ? stdfs::absolute(path).lexically_normal() : resolved;
}

bool overlaps(const stdfs::path& a, const stdfs::path& b) { return path_within(a, b) || path_within(b, a); }

// Two stores on one folder would mix two vaults, and a copy inside the data folder would
// sync the application's own files.
Result<void, ShellError> check_no_overlap(AppState& state, const codec::Ulid& vault, const stdfs::path& folder) {
  const ShellError refused = ShellError::bad_request("that folder overlaps another copy or the application's data");
  const stdfs::path chosen = comparable(folder);
  const stdfs::path own_files = comparable(vault_files_dir(state.data_dir, vault));
  if (overlaps(chosen, comparable(state.data_dir)) && !path_within(chosen, own_files)) return fail(refused);
  for (const VaultRecord& record : vault_records(state.registry)) {
    if (record.id == vault || !record.local_path) continue;
    if (overlaps(chosen, comparable(*record.local_path))) return fail(refused);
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

// The folder a chosen `path` names, made absolute, after the checks the chosen folder needs.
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

}  // namespace

asio::awaitable<Result<VaultInfo, ShellError>> vault_add_copy(SharedState state, vaults_args::AddCopyArgs args) {
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  auto record = vault_record(*state, *id);
  if (!record) co_return fail(std::move(record.error()));
  if (record->local_path) co_return vault_info(*record);

  std::string folder;
  if (args.path) {
    auto chosen = chosen_folder(*state, *id, *args.path);
    if (!chosen) co_return fail(std::move(chosen.error()));
    // A walk of the folder: on the pool.
    auto look = [chosen = comparable(*chosen), own = comparable(state->data_dir)] {
      return within_a_data_folder(chosen, own);
    };
    auto inside = co_await state->blocking->run(std::move(look));
    if (!inside) co_return fail(ShellError::internal("io: folder check task: " + inside.error().message()));
    if (*inside) co_return fail(ShellError::bad_request("that folder overlaps another copy or the application's data"));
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
  const VaultRecord current = *found;
  if (already) co_return vault_info(current);

  auto opened = co_await open_copy(state, current);
  if (!opened) {
    // A folder recorded for a copy that did not open would be answered as the copy by the
    // next add and opened at every start.
    (void)change_registry(*state, [&](std::vector<VaultRecord>& records) {
      for (VaultRecord& each : records) {
        if (each.id == *id && each.local_path == folder) each.local_path.reset();
      }
    });
    co_return fail(std::move(opened.error()));
  }
  const CopySyncHooks hooks = copy_sync_hooks(*state);
  std::optional<ShellError> first_failed;
  if (hooks.first_cycle) {
    auto first = co_await hooks.first_cycle(state, *opened);
    if (!first) first_failed = std::move(first.error());
  }
  co_await spawn_account_list_sync(state);
  VaultInfo answer = vault_info(current);
  // The copy is made either way; a cycle that failed is said, not taken for success.
  if (first_failed) {
    answer.first_sync_error = CopySyncError{.code = std::string(to_text(first_failed->code)),
                                            .message = first_failed->message(),
                                            .details = first_failed->details};
  }
  co_return answer;
}

asio::awaitable<Result<Empty, ShellError>> vault_forget(SharedState state, VaultArgs args) {
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  if (auto forgotten = co_await forget_vault(state, *id); !forgotten) co_return fail(std::move(forgotten.error()));
  co_await spawn_account_list_sync(state);
  co_return Empty{};
}

asio::awaitable<Result<VaultSharing, ShellError>> vault_sharing(SharedState state, VaultArgs args) {
  auto vault = admin::vault_target(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto members = co_await admin::vault_members(state, *vault);
  if (!members) co_return fail(std::move(members.error()));
  auto listed = json::from_value<std::vector<VaultMember>>(*members);
  if (!listed) co_return fail(ShellError::internal("the server's member list did not parse"));
  VaultSharing out{.members = std::move(*listed), .invites = {}};
  // A server that refuses to list the invitations (or lists them unreadably) still shows its members.
  if (auto invites = co_await admin::vault_invites(state, *vault)) {
    if (auto read = json::from_value<std::vector<VaultInvite>>(*invites)) out.invites = std::move(*read);
  }
  co_return out;
}

asio::awaitable<Result<VaultInvite, ShellError>> vault_invite(SharedState state, vaults_args::InviteArgs args) {
  auto vault = admin::vault_target(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  auto answer = co_await admin::create_invite(state, std::move(*vault), args.mode, args.role);
  if (!answer) co_return fail(std::move(answer.error()));
  if (answer->is_null()) *answer = nlohmann::json::object();
  auto invite = json::from_value<VaultInvite>(*answer);
  if (!answer->is_object() || !invite) co_return fail(ShellError::internal("the server's invite did not parse"));
  invite->mode = args.mode;
  invite->role = args.role;
  co_return std::move(*invite);
}

asio::awaitable<Result<Empty, ShellError>> vault_member_set(SharedState state, vaults_args::MemberSetArgs args) {
  auto vault = admin::vault_target(*state, args.vault);
  if (!vault) co_return fail(std::move(vault.error()));
  // A dot segment, even encoded, may be resolved by the way and move the request elsewhere.
  if (args.user == "." || args.user == "..") co_return fail(ShellError::bad_request("not a user id: " + args.user));
  auto set = co_await admin::set_member_role(state, std::move(*vault), std::move(args.user), std::move(args.role));
  if (!set) co_return fail(std::move(set.error()));
  co_return Empty{};
}

asio::awaitable<Result<Empty, ShellError>> vault_member_server_set(SharedState state,
                                                                   vaults_args::MemberServerArgs args) {
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  auto record = vault_record(*state, *id);
  if (!record) co_return fail(std::move(record.error()));
  const Prefs settings = state->prefs();
  if (settings.servers.empty()) {
    co_return fail(ShellError::not_found("this device is not enrolled on a server of its own"));
  }
  const std::string own = settings.servers.front().url;
  if (args.enabled) {
    if (own == record->server) co_return fail(ShellError::bad_request("the vault already lives on your server"));
    auto sent = co_await admin::add_member_vault(state, own, record->server, id->to_string());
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
  co_return Empty{};
}

asio::awaitable<Result<PickedFolder, ShellError>> vault_pick_folder(SharedState state) {
  const auto desktop = state->desktop.lock();
  if (!desktop) co_return PickedFolder{};
  auto [sender, receiver] = runtime::make_oneshot<std::optional<std::string>>();
  auto shared_sender = std::make_shared<runtime::OneshotSender<std::optional<std::string>>>(std::move(sender));
  desktop->pick_folder([shared_sender](std::optional<std::string> folder) { (void)shared_sender->send(std::move(folder)); });
  shared_sender.reset();
  auto chosen = co_await receiver.receive();
  if (!chosen) co_return fail(ShellError::internal("folder picker closed"));
  co_return PickedFolder{.path = std::move(*chosen)};
}

namespace {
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
