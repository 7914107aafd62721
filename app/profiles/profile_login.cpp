/*
 * Logs the device in to a server by signing a challenge and records the outcome. Both log-in
 * coroutines find the API base, identify the server, load the keys for that server's id and run
 * the challenge, and a success ends in store_server_login, which writes the keychain before the
 * settings. The first log-in takes its key source from the profile passed in, the repeated one
 * from the settings. check_one_account_per_server only reads the settings and contacts no server.
 */
#include "app/profiles/profile_login.h"

#include "app/state/keychain_task.h"
#include "app/profiles/profile_key_move.h"
#include "app/profiles/profiles.h"
#include "app/settings/server_address.h"
#include "app/server_access/server_api.h"
#include "app/servers/account_keys.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

// Absent when the answer's user is no object, lacks the key or holds something other than a string
// there, so an odd answer never throws out of the JSON library.
std::optional<std::string> user_text(const nlohmann::json& user, const char* key) {
  if (!user.is_object()) return std::nullopt;
  const auto it = user.find(key);
  if (it == user.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only the argument is normalized, so stored urls must already be in that form, as
// store_server_login writes them. The result is a copy and outlives a temporary settings snapshot
// passed in.
std::optional<ServerRecord> record_of(const Prefs& prefs, std::string_view url) {
  const std::string_view wanted = normalize_server_url(url);
  for (const ServerRecord& server : prefs.servers) {
    if (server.url == wanted) return server;
  }
  return std::nullopt;
}

// An absent number compares unequal to 0u, so a profile without a number is not profile zero.
bool is_profile_zero(const ProfileRecord& profile) {
  return profile.phrase == PhraseKind::main && profile.n == 0u;
}

}  // namespace

asio::awaitable<Result<ServerRecord, ShellError>> store_server_login(std::shared_ptr<AppState> state, std::string url,
                                                                     ServerIdentity identity, LoginAnswer answer,
                                                                     std::optional<std::string> profile) {
  ServerRecord record{std::string(normalize_server_url(url)),
                      identity.id,
                      std::move(identity.name),
                      user_text(answer.user, "username").value_or(std::string()),
                      answer.device_id,
                      user_text(answer.user, "tag"),
                      std::move(profile)};
  // The token goes first: when the keychain refuses it, the settings still hold the previous
  // record and no new one appears without its token.
  auto stored = co_await keychain_set(*state->blocking, state->keychain, token_entry(record.url), answer.token);
  if (!stored) co_return fail(std::move(stored.error()));
  auto changed = co_await change_prefs_on_pool(state, [&record](Prefs& prefs) {
    // Erasing every match before the append keeps one record per url, and a repeated log-in moves
    // the server to the end of the list.
    std::erase_if(prefs.servers, [&](const ServerRecord& server) { return server.url == record.url; });
    prefs.servers.push_back(record);
  });
  if (!changed) co_return fail(std::move(changed.error()));
  if (record.profile) {
    // name_unnamed_profile writes the settings synchronously, so it runs on the blocking pool. The
    // captured references stay valid because this coroutine awaits the job before it goes on.
    auto job = [&shared = *state, &record] { return name_unnamed_profile(shared, *record.profile, record.username); };
    auto named = co_await state->blocking->run(std::move(job));
    // Two layers can fail: the outer result tells whether the pool ran the job, the inner one is
    // the job's own.
    if (!named) co_return fail(task_error(named.error().message()));
    if (!*named) co_return fail(std::move(named->error()));
  }
  // The token is moved out here, so this has to remain its last use. Whatever the call returns is
  // not looked at, and the log-in goes on to succeed.
  co_await server_endpoints(state, record.server_id, record.url, std::move(answer.token));
  state->set_server_state(record.url, ServerStatus::ok);
  co_return record;
}

asio::awaitable<Result<ServerRecord, ShellError>> login_with_profile(std::shared_ptr<AppState> state, std::string url,
                                                                     std::string device_name, ProfileRecord profile) {
  const std::string base = api_base(*state->tunnels.routes, url);
  auto identity = co_await identify_server_at(state, base, url);
  if (!identity) co_return fail(std::move(identity.error()));
  auto keys = co_await load_account_keys(keychain_of(*state), identity->id, key_source_of(profile));
  if (!keys) co_return fail(std::move(keys.error()));
  auto answer = co_await challenge_login(state->http, base, *keys, device_name);
  if (answer) co_return co_await store_server_login(state, url, std::move(*identity), std::move(*answer), profile.id);
  // Only an unauthorized answer to main profile 0 goes on to the move. With n = 1, or with another
  // error code, the caller gets the log-in's error unchanged.
  if (answer.error().code != ErrorCode::unauthorized || !is_profile_zero(profile)) {
    co_return fail(std::move(answer.error()));
  }
  ServerRecord provisional{url, identity->id, identity->name, {}, std::nullopt, std::nullopt, std::nullopt};
  auto moved = co_await move_account_to_profile_key(state, std::move(provisional), profile);
  if (!moved) co_return fail(std::move(moved.error()));
  // The settings are read afresh after the move, since the provisional record lacks the user name,
  // device id, tag and profile.
  auto stored = record_of(state->prefs(), url);
  if (!stored) co_return fail(ShellError::internal("record vanished"));
  co_return std::move(*stored);
}

asio::awaitable<Result<ServerRecord, ShellError>> login_again(std::shared_ptr<AppState> state, std::string url,
                                                              std::string device_name) {
  const std::string base = api_base(*state->tunnels.routes, url);
  auto identity = co_await identify_server_at(state, base, url);
  if (!identity) co_return fail(std::move(identity.error()));
  const Prefs prefs = state->prefs();
  auto keys = co_await load_account_keys(keychain_of(*state), identity->id, server_profile(prefs, url));
  if (!keys) co_return fail(std::move(keys.error()));
  auto answer = co_await challenge_login(state->http, base, *keys, std::move(device_name));
  if (!answer) co_return fail(std::move(answer.error()));
  std::optional<std::string> profile;
  // Looked up again after the log-in's awaits, so a profile recorded in the meantime is kept
  // rather than one from the earlier snapshot.
  if (const auto existing = record_of(state->prefs(), url)) profile = existing->profile;
  co_return co_await store_server_login(state, std::move(url), std::move(*identity), std::move(*answer),
                                        std::move(profile));
}

Result<void, ShellError> check_one_account_per_server(AppState& state, std::string_view url,
                                                      std::string_view profile_id) {
  const Prefs prefs = state.prefs();
  const auto record = record_of(prefs, url);
  // A record without a profile does not block the log-in, nor does one of the same profile, which
  // makes logging in again possible.
  if (!record || !record->profile || *record->profile == profile_id) return {};
  // The account's user name stands in when the record's profile is no longer in the settings;
  // otherwise the text is name and tag, such as "ann·TAG0".
  std::string who = record->username;
  for (const ProfileRecord& profile : prefs.profiles) {
    if (profile.id == *record->profile) {
      who = profile.name + "\u00b7" + profile.tag;
      break;
    }
  }
  return fail(ShellError::conflict("this device already holds an account on " + record->name + " as " + who +
                                   "; one account per server on a device for now"));
}

}  // namespace nimbrel::app
