/*
 * Gets a device session a new token by logging in again with the account's keys. The settings
 * choose the key source, the keychain gives the keys, and the challenge log-in uses them. An empty
 * result means no log-in is possible or the server refused it; an error means the attempt itself
 * failed.
 */
#include "app/servers/token_renewal.h"

#include "app/settings/server_address.h"
#include "app/servers/account_keys.h"
#include "app/servers/server_login.h"

namespace nimbrel::app {

namespace {

// The session is held by reference across the waits, so it must outlive the task.
syncclient::SyncTask<std::optional<std::string>> renew_login(std::weak_ptr<AppState> weak,
                                                             const DeviceSession& session) {
  using Answer = Result<std::optional<std::string>, syncclient::SyncError>;
  // Stays None if the state is gone. The lock ends with the if block, so the waits below do not
  // keep the state alive.
  KeySource source = key_source::None{};
  if (auto state = weak.lock()) {
    const Prefs prefs = state->prefs();
    // The session's server id held under another address too: a log-in here could be passed on.
    if (!check_server_id_free(prefs, session.server, session.server_id)) co_return Answer(std::nullopt);
    source = server_profile(prefs, session.server);
  }
  // Named before the wait: the co_await rule of docs/architecture.md.
  KeychainAccess access{session.blocking, session.keychain};
  auto keys = co_await load_account_keys(std::move(access), session.server_id, std::move(source));
  if (!keys) co_return Answer(std::nullopt);
  // A route function replaces this address and receives the session's own, not the normalized one.
  std::string base(normalize_server_url(session.server));
  if (session.routes) base = session.routes(session.server);
  auto answer = co_await challenge_login(session.http, base, *keys, session.device_name);
  if (!answer) {
    const ErrorCode code = answer.error().code;
    if (code == ErrorCode::unauthorized || code == ErrorCode::forbidden) co_return Answer(std::nullopt);
    co_return fail(syncclient::SyncError::offline(answer.error().message()));
  }
  co_return Answer(std::move(answer->token));
}

}  // namespace

DeviceRenewal device_login_renewal(std::weak_ptr<AppState> state) {
  return DeviceRenewal{[state = std::move(state)](const DeviceSession& session) { return renew_login(state, session); }};
}

DeviceRenewalSource device_login_renewal_source() {
  return [](std::weak_ptr<AppState> state) {
    return std::make_shared<const DeviceRenewal>(device_login_renewal(std::move(state)));
  };
}

}  // namespace nimbrel::app
