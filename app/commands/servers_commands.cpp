/*
 * Runs the commands that bring the device onto a server, each as a coroutine that checks its input
 * first and returns the first error it meets. Enrolling and logging in end alike: the log-in is
 * stored, after_login does the follow-up work, and the summary is built from the stored record.
 * Peeking asks the server about an invitation and goes no further. The table at the end ties the
 * functions to their command names.
 */
#include "app/tunnel/tunnel_setup.h"
#include "app/commands/servers_commands.h"

#include <algorithm>

#include "app/state/app_state.h"
#include "app/commands/command_row.h"
#include "app/commands/server_url.h"
#include "app/profiles/account_list_migration.h"
#include "app/profiles/account_list_sync.h"
#include "app/profiles/profile_login.h"
#include "app/profiles/profiles.h"
#include "app/server_access/server_api.h"
#include "app/servers/account_keys.h"
#include "app/servers/server_link.h"
#include "app/servers/server_login.h"
#include "app/vaults/vault_list.h"
#include "app/vaults/vault_lookup.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::commands {
namespace {

// An argument given as "" counts as one not given, so that the fallbacks that follow meet a single
// kind of absence.
std::optional<std::string> non_empty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

// What follows a stored log-in; none of it can fail the command.
asio::awaitable<void> after_login(SharedState state, std::string url) {
  co_await setup_app_tunnel(state, std::move(url));
  (void)co_await refresh_vault_list(state);
  co_await spawn_account_list_sync(std::move(state));
}

}  // namespace

asio::awaitable<Result<Invitation, ShellError>> invite_peek(SharedState state, servers_args::LinkArgs args) {
  auto link = parse_server_link(args.link);
  if (!link) co_return fail(std::move(link.error()));
  auto answer = co_await invitation_offer(state->http, *link);
  if (!answer) co_return fail(std::move(answer.error()));
  Invitation invitation{.server = link->server};
  // The offer is written out beside `server`, so a "server" key in the answer is dropped here:
  // {"server": "x", "role": "y"} leaves only role in the offer.
  for (auto& [key, value] : answer->items()) {
    if (key != "server") invitation.offer.emplace(key, std::move(value));
  }
  co_return invitation;
}

asio::awaitable<Result<ServerSummary, ShellError>> server_enroll(SharedState state, servers_args::EnrollArgs args) {
  auto link = parse_server_link(args.link);
  if (!link) co_return fail(std::move(link.error()));
  auto identity_held = co_await has_identity(state);
  // The result has two layers: this test is for a check that could not be made, the next for a
  // check that found no identity.
  if (!identity_held) co_return fail(std::move(identity_held.error()));
  if (!*identity_held) co_return fail(ShellError::not_found("create or restore an identity first"));
  // Must come before the keys are loaded, since load_account_keys takes the server's id from this
  // answer.
  auto identity = co_await identify_server_at(state, link->server, link->server);
  if (!identity) co_return fail(std::move(identity.error()));

  std::optional<std::string> username;
  // Trimmed before the test for emptiness, so a name of blanks alone also counts as none.
  if (args.username) username = non_empty(std::string(unicode::trim(*args.username)));
  auto profile = co_await profile_for_account(state, non_empty(args.profile), username);
  if (!profile) co_return fail(std::move(profile.error()));
  // Done ahead of join_server, so that a refused profile costs no join on the server.
  if (auto one = check_one_account_per_server(*state, link->server, profile->id); !one) {
    co_return fail(std::move(one.error()));
  }
  std::optional<std::string> account_name = username;
  // The profile's name stands in for a missing username: "  " with a profile called "Home" joins
  // as "Home". If both are empty, the name stays absent.
  if (!account_name) account_name = non_empty(profile->name);
  auto keys = co_await load_account_keys(keychain_of(*state), identity->id, key_source_of(*profile));
  if (!keys) co_return fail(std::move(keys.error()));
  auto login = co_await join_server(state->http, *link, *keys, device_name(*state), std::move(account_name));
  if (!login) co_return fail(std::move(login.error()));

  auto stored = co_await store_server_login(state, link->server, std::move(*identity), std::move(*login), profile->id);
  if (!stored) co_return fail(std::move(stored.error()));
  co_await after_login(state, stored->url);
  co_return server_summary_of(*state, *stored);
}

asio::awaitable<Result<ServerSummary, ShellError>> server_login(SharedState state, servers_args::LoginArgs args) {
  auto url = normalize_server_url(args.url);
  if (!url) co_return fail(std::move(url.error()));
  (void)co_await migrate_accounts_to_profiles(state);
  // Read after the migration, so that the lookup below sees any settings it changed.
  const Prefs prefs = state->prefs();
  // The URLs are compared as exact strings, which relies on the argument having been normalised
  // above.
  const bool known = std::ranges::any_of(prefs.servers, [&](const ServerRecord& s) { return s.url == *url; });
  // Only a starting value, since Result needs one; both branches below overwrite it or return.
  Result<ServerRecord, ShellError> stored = fail(ShellError::internal("no log-in"));
  if (known) {
    // For a known server args.profile is not looked at.
    stored = co_await login_again(state, *url, device_name(*state));
  } else {
    auto profile = co_await profile_for_account(state, non_empty(args.profile), std::nullopt);
    if (!profile) co_return fail(std::move(profile.error()));
    stored = co_await login_with_profile(state, *url, device_name(*state), std::move(*profile));
  }
  if (!stored) co_return fail(std::move(stored.error()));
  co_await after_login(state, stored->url);
  co_return server_summary_of(*state, *stored);
}

namespace {
constexpr CommandRow servers_rows[] = {
    command<&invite_peek>("invite_peek"),
    command<&server_enroll>("server_enroll"),
    command<&server_login>("server_login"),
};
}  // namespace

CommandRows servers_command_rows() noexcept { return servers_rows; }

}  // namespace nimbrel::app::commands
