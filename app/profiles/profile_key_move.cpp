/*
 * Obtains one log-in answer by either of two paths and stores it under the profile. If the server
 * accepts the profile's key, that answer is used as it is. If it refuses the key as unauthorized,
 * the old key logs in, its session carries the re-key request, and the answer is put together from
 * that session and the server's reply.
 */
#include "app/profiles/profile_key_move.h"

#include "app/profiles/profile_login.h"
#include "app/profiles/profiles.h"
#include "app/server_access/server_api.h"
#include "app/servers/account_keys.h"
#include "app/servers/server_login.h"
#include "app/startup/state_construction.h"
#include "app/vaults/vault_lookup.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"
#include "platform/json/writer.h"
#include "platform/log/log.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

// Gives an empty string when the user is not an object or has no text id.
std::string user_id_of(const nlohmann::json& user) {
  if (!user.is_object()) return {};
  const auto it = user.find("id");
  return it != user.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string signature_text(const crypto::Ed25519KeyPair& key, std::string_view text) {
  return codec::encode_base64url(key.sign(crypto::as_bytes(text)));
}

}  // namespace

asio::awaitable<Result<void, ShellError>> move_account_to_profile_key(std::shared_ptr<AppState> state,
                                                                      ServerRecord record, ProfileRecord profile) {
  const std::string base = api_base(*state->tunnels.routes, record.url);
  auto identity = co_await identify_server_at(state, base, record.url);
  if (!identity) co_return fail(std::move(identity.error()));
  const std::string device_name = app::device_name(*state);
  auto new_keys = co_await load_account_keys(keychain_of(*state), identity->id, key_source_of(profile));
  if (!new_keys) co_return fail(std::move(new_keys.error()));

  auto answer = co_await challenge_login(state->http, base, *new_keys, device_name);
  // Only a refusal of the key leads on to the re-key. Any other failure, such as an unreachable
  // server, says nothing about which key the account has, so it ends the move here.
  if (!answer && answer.error().code != ErrorCode::unauthorized) co_return fail(std::move(answer.error()));
  if (!answer) {
    // With no profile as the source, the keys loaded are the per-server ones the account was
    // enrolled with.
    KeySource old_source = key_source::None{};
    auto old_keys = co_await load_account_keys(keychain_of(*state), identity->id, std::move(old_source));
    if (!old_keys) co_return fail(std::move(old_keys.error()));
    auto old_answer = co_await challenge_login(state->http, base, *old_keys, device_name);
    if (!old_answer) co_return fail(std::move(old_answer.error()));

    const std::string user_id = user_id_of(old_answer->user);
    const std::string new_pub = public_key_text(new_keys->identity);
    // Both keys sign this same text, which ties the user id to the new public key: the old
    // signature shows consent of the account's present key, the new one possession of the key it
    // moves to.
    const std::string text = contracts::rekey_text(user_id, new_pub);
    const nlohmann::json body{{"newIdentityPub", new_pub},
                              {"oldSig", signature_text(old_keys->identity, text)},
                              {"newSig", signature_text(new_keys->identity, text)},
                              {"deviceCert", issue_device_cert(*new_keys, device_name).serialize()}};
    auto written = json::write_compact(body);
    if (!written) co_return fail(ShellError::from_json_error(written.error()));
    auto request = http::Request::make("POST", base + std::string(api_root) + "/auth/rekey");
    // The session comes from the old key's log-in, since the new key has just been refused one.
    request.header("Authorization", "Bearer " + old_answer->token, /*sensitive=*/true);
    request.header("Content-Type", "application/json");
    request.set_body(std::move(*written));
    auto rekeyed = co_await request_json(state->http, std::move(request));
    if (!rekeyed) co_return fail(std::move(rekeyed.error()));

    log::info(profiles_log_target, "account moved to its profile key", {{"server", record.url}, {"user", user_id}});
    LoginAnswer moved = std::move(*old_answer);
    // The user object from the old log-in predates the re-key, so it is dropped in favour of the
    // one in the server's reply, or left null when there is none. The token is kept.
    moved.user = nullptr;
    if (rekeyed->is_object() && rekeyed->contains("user")) moved.user = (*rekeyed)["user"];
    answer = std::move(moved);
  }
  // Both paths meet here. If storing fails after a re-key, the server has already switched keys;
  // calling again then succeeds at the first log-in and comes straight to this step.
  auto stored = co_await store_server_login(state, record.url, std::move(*identity), std::move(*answer), profile.id);
  if (!stored) co_return fail(std::move(stored.error()));
  co_return Result<void, ShellError>{};
}

}  // namespace nimbrel::app
