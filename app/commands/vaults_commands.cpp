/*
 * Runs the vault commands: a function checks its arguments, lets the vault, admin or registry code
 * do the work, and answers with a record or a ShellError. Local checks come before the request
 * they guard, so a bad URL, id or template ends the command before a server is asked to change
 * something. Commands that answer with a vault build it through vault_info from the registry
 * record, and the caller adds what the record does not hold, such as folds_case. The table at the
 * end binds the functions to their command names.
 */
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
#include "app/vaults/add_copy.h"
#include "app/vaults/vault_list.h"
#include "app/vaults/vault_lookup.h"
#include "libs/vaultstore/store_registry.h"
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

// Works from the record alone and asks neither a server nor the store, so folds_case and
// first_sync_error stay unset for the caller to fill in.
VaultInfo vault_info(const VaultRecord& record) {
  const std::string id = record.id.to_string();
  VaultInfo info;
  if (record.summary.is_object()) {
    // If the read fails, info stays empty; the id then comes from the record, and the fields below
    // are set in either case.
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
  // The order of the tests decides. "view" is tested first, so role "view" with via "owner" gives
  // "view". A summary without a role but with via "owner" gives "owner", and role "admin" with via
  // "member" falls through to "edit". Without a summary object the answer is "view", the least of
  // the three.
  const nlohmann::json& summary = record.summary;
  info.role = !summary.is_object() || summary_text_is(summary, "role", "view") ? "view"
              : summary_text_is(summary, "role", "owner")                      ? "owner"
              : summary_text_is(summary, "via", "owner")                       ? "owner"
                                                                               : "edit";
  info.server = record.server;
  info.mode = record.local_path ? "copy" : "remote";
  // Only this device knows where its copy is: a server's membership never names a folder.
  info.local_path = record.local_path;
  // The one empty prefix stands for the whole vault; an empty list would name no readable path.
  info.readable_prefixes = {""};
  return info;
}

// The refresh's result is dropped on purpose: when it fails, the list still comes from what the
// registry holds.
asio::awaitable<Result<std::vector<VaultInfo>, ShellError>> vaults_list(SharedState state) {
  (void)co_await refresh_vault_list(state);
  std::vector<VaultInfo> out;
  for (const VaultRecord& record : vault_records(state->registry)) {
    out.push_back(vault_info(record));
    // Only a vault with a local copy is looked up in the store; for a remote one the field stays
    // absent.
    if (record.local_path) out.back().folds_case = state->stores->folds_case(record.id);
  }
  co_return out;
}

asio::awaitable<Result<VaultInfo, ShellError>> vault_create(SharedState state, vaults_args::CreateArgs args) {
  auto url = normalize_server_url(args.server);
  if (!url) co_return fail(std::move(url.error()));
  // An unknown template is refused here, before create_server_vault runs, so the mistake leaves no
  // vault behind on the server.
  if (args.template_id && !vaultstore::find_template(*args.template_id)) {
    co_return fail(ShellError::bad_request("no vault template named " + *args.template_id));
  }
  auto record = co_await create_server_vault(state, std::move(*url), args.name, args.template_id);
  if (!record) co_return fail(std::move(record.error()));
  co_return vault_info(*record);
}

// Succeeds even when the first sync cycle failed: that error travels inside the answer as
// first_sync_error. A caller has to look at the field, since only a failure to add the copy fails
// the command.
asio::awaitable<Result<VaultInfo, ShellError>> vault_add_copy(SharedState state, vaults_args::AddCopyArgs args) {
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  auto added = co_await add_vault_copy(state, *id, std::move(args.path));
  if (!added) co_return fail(std::move(added.error()));
  // The account lists are synced only when this call made the copy.
  if (added->made) co_await spawn_account_list_sync(state);
  VaultInfo answer = vault_info(added->record);
  answer.folds_case = state->stores->folds_case(added->record.id);
  if (const auto& failed = added->first_sync_error) {
    answer.first_sync_error =
        CopySyncError{.code = std::string(to_text(failed->code)), .message = failed->message(), .details = failed->details};
  }
  co_return answer;
}

asio::awaitable<Result<Empty, ShellError>> vault_forget(SharedState state, VaultArgs args) {
  auto id = parse_vault_id(args.vault);
  if (!id) co_return fail(std::move(id.error()));
  if (auto forgotten = co_await forget_vault(state, *id); !forgotten) co_return fail(std::move(forgotten.error()));
  // Reached only after forget_vault succeeded, so a failed forget starts no sync.
  co_await spawn_account_list_sync(state);
  co_return Empty{};
}

// The two lists weigh differently: without a readable member list the command fails, while invites
// starts out empty and is replaced only by a list that parsed.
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
  // A null answer counts as an empty invitation: it becomes {}, which parses with its fields
  // absent, and the caller gets just the mode and role set below.
  if (answer->is_null()) *answer = nlohmann::json::object();
  auto invite = json::from_value<VaultInvite>(*answer);
  // The parse alone does not decide; an answer that is no object, such as a list or a text, is
  // refused as well.
  if (!answer->is_object() || !invite) co_return fail(ShellError::internal("the server's invite did not parse"));
  // The requested mode and role replace whatever the server's answer says about them. That is also
  // why create_invite gets both without std::move.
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

// Both directions need a server in the settings, the first of which counts as this device's own.
// Switching on asks the servers first and notes the flag afterwards, so a refused request leaves
// the registry as it was. Switching off sends no request from here and only changes the flag.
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
    // A vault whose home is the own server cannot have a member copy there too. The URLs are
    // compared as exact text.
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

// Turns the picker's callback into something to await. There are three outcomes: a folder, an
// empty optional that becomes a null path, and an error when the sender is gone without having
// sent.
asio::awaitable<Result<PickedFolder, ShellError>> vault_pick_folder(SharedState state) {
  const auto desktop = state->desktop.lock();
  if (!desktop) co_return PickedFolder{};
  auto [sender, receiver] = runtime::make_oneshot<std::optional<std::string>>();
  // The shared_ptr lets the lambda be copied without copying the sender.
  auto shared_sender = std::make_shared<runtime::OneshotSender<std::optional<std::string>>>(std::move(sender));
  desktop->pick_folder([shared_sender](std::optional<std::string> folder) { (void)shared_sender->send(std::move(folder)); });
  // Gives up this coroutine's own hold on the sender. Otherwise a picker that drops its callback
  // uncalled would leave the sender alive here, and the wait below would not end.
  shared_sender.reset();
  auto chosen = co_await receiver.receive();
  if (!chosen) co_return fail(ShellError::internal("folder picker closed"));
  co_return PickedFolder{.path = std::move(*chosen)};
}

namespace {
// A new command needs a row here as well as its function, since vault_command_rows hands out just
// this table. The names are what callers use, so renaming a function must leave its text alone.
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

// The table has static storage, so rows that refer to it stay valid after the call.
CommandRows vault_command_rows() noexcept { return vault_rows; }

}  // namespace nimbrel::app::commands
