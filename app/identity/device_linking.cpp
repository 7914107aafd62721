/*
 * Hands an identity from one device to another, with the server relaying public keys and sealed
 * data. On the approving side start_link puts a link with a fresh key into the state's single
 * slot, poll_link waits for the other device's keys and answers their fingerprint, and
 * approve_link checks it, then seals and posts the seeds and history. On the new device
 * fingerprint_before_scan computes the fingerprint to compare, and scan_link announces the keys,
 * waits for the sealed answer, stores the seeds and logs in. The link's code ties the two sides
 * together, and both poll until a time limit.
 */
#include "app/identity/device_linking.h"

#include <algorithm>

#include "app/state/app_state.h"
#include "app/state/server_url.h"
#include "app/tunnel/tunnel_setup.h"
#include "app/server_access/device_cert.h"
#include "app/identity/identity_lock.h"
#include "app/identity/link_keys.h"
#include "app/identity/link_seal.h"
#include "app/identity/link_seeds.h"
#include "app/identity/link_store.h"
#include "app/messages/link_history.h"
#include "app/state/keychain_task.h"
#include "app/profiles/account_list_sync.h"
#include "app/profiles/profile_login.h"
#include "app/profiles/profiles.h"
#include "app/records/qr_images.h"
#include "app/settings/server_address.h"
#include "app/server_access/server_api.h"
#include "app/servers/account_keys.h"
#include "app/servers/query_params.h"
#include "app/servers/server_login.h"
#include "platform/codec/base64.h"
#include "platform/codec/percent.h"
#include "platform/crypto/random.h"
#include "platform/json/record.h"
#include "platform/log/log.h"
#include "platform/runtime/timeout.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::identity {

namespace {

constexpr std::string_view identity_log_target = "nimbrel_lib::commands::identity";

// Compares against the normalised form of each record's url, so `url` must already be normalised.
// The result points into `prefs`, which has to outlive it; null means there is no session on that
// server.
const ServerRecord* record_of(const Prefs& prefs, std::string_view url) {
  const auto found = std::find_if(prefs.servers.begin(), prefs.servers.end(), [&](const ServerRecord& r) {
    return app::normalize_server_url(r.url) == url;
  });
  return found == prefs.servers.end() ? nullptr : &*found;
}

// The code is encoded as one path segment before the tail is added: "AB12" with "/approve" gives
// "/auth/link/AB12/approve".
std::string link_path(std::string_view code, std::string_view tail = {}) {
  std::string path = "/auth/link/" + codec::percent_encode_path_segment(code);
  path += tail;
  return path;
}

// Null stands for three cases alike: not an object, no such member, or a member that is not text.
// The pointer reaches into `value`, so it is good only while that value lives unchanged.
const std::string* text_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

ShellError no_such_link() { return ShellError::not_found("no link in progress with that code"); }

// The slot's link when it has `code`: a copy of it.
Result<std::optional<DeviceLink>, ShellError> link_with_code(AppState& state, std::string_view code) {
  // The lock is held just for the copy. Callers go on to await the network, and the slot must stay
  // free for a new start meanwhile; in return their copy does not follow later changes.
  auto slot = state.device_link.lock();
  if (!slot) return fail(ShellError::internal("link lock"));
  const std::shared_ptr<DeviceLink>& link = **slot;
  if (!link || link->code != code) return std::optional<DeviceLink>();
  return std::optional<DeviceLink>(*link);
}

// Puts a new link into the slot, in place of any other.
Result<void, ShellError> keep_link(AppState& state, const std::string& server, const std::string& code,
                                   const identity::LinkSecret& secret) {
  auto slot = state.device_link.lock();
  if (!slot) return fail(ShellError::internal("link lock"));
  // A new object, not an update of the old one, so keys scanned for an earlier link cannot carry
  // over to this one.
  auto link = std::make_shared<DeviceLink>();
  link->server = server;
  link->code = code;
  link->secret = secret;
  **slot = std::move(link);
  return {};
}

// Keeps the scanned keys while the slot still holds the same link.
void remember_scan(AppState& state, std::string_view code, const ScannedKeys& keys) {
  auto slot = state.device_link.lock();
  // While the caller was polling, a new start may have put another link here; the keys are then
  // dropped, since they belong to the old code.
  if (slot && **slot && (**slot)->code == code) (**slot)->scanned = keys;
}

// A server the new device logged in to, as device_link_scan answers it.
struct LinkedServer {
  std::optional<std::string> profile;
  std::string url;
  std::string username;
};
constexpr auto json_record(json::tag_t<LinkedServer>) {
  return json::record("LinkedServer", json::optional("profile", &LinkedServer::profile),
                      json::required("url", &LinkedServer::url), json::required("username", &LinkedServer::username));
}

// This list travels in plain form beside the sealed data, so it is limited to profile, address and
// user name.
nlohmann::json servers_of(const Prefs& prefs) {
  std::vector<LinkedServer> out;
  for (const ServerRecord& server : prefs.servers) out.push_back({server.profile, server.url, server.username});
  return *json::to_value(out);
}

// The same three fields for the inside of the seal, which is the list the new device logs in from.
std::vector<identity::LinkServer> link_servers_of(const Prefs& prefs) {
  std::vector<identity::LinkServer> out;
  for (const ServerRecord& server : prefs.servers) out.push_back({server.url, server.username, server.profile});
  return out;
}


}  // namespace

asio::awaitable<Result<StartedLink, ShellError>> start_link(SharedState state, std::string url) {
  // Checked before a key is made or anything is sent. The record is only tested for presence, as
  // it points into a temporary copy of the preferences.
  if (!record_of(state->prefs(), url)) co_return fail(ShellError::not_found("no session on " + url));
  // The secret half stays in the application state for the later sealing; the server and the QR
  // code get the public half.
  identity::LinkSecret secret = crypto::random_secret<32>();
  const std::string ephemeral_pub = identity::link_public_key(secret);
  nlohmann::json body = {{"ephemeralPub", ephemeral_pub}};
  auto answer = co_await api_send(state, url, "POST", "/auth/link", std::move(body));
  if (!answer) co_return fail(std::move(answer.error()));
  const std::string* sent_code = text_member(*answer, "code");
  const std::string code = sent_code ? *sent_code : std::string();
  // The code is encoded too: a code holding "&" or "#" must not add parameters to the QR.
  const std::string payload = "nimbrel://link?server=" + codec::percent_encode(url) +
                              "&code=" + codec::percent_encode(code) + "&ephemeralPub=" + ephemeral_pub;
  // Stored before the function answers, so a poll_link made with the returned code finds its link.
  if (auto kept = keep_link(*state, url, code, secret); !kept) co_return fail(std::move(kept.error()));
  auto png = qr_png(payload);
  if (!png) co_return fail(std::move(png.error()));
  StartedLink started;
  started.code = code;
  started.qr_png = codec::encode_base64(crypto::as_bytes(*png));
  started.payload = payload;
  if (answer->is_object()) {
    // The expiry is optional: when it is absent or not text, the link still starts and the field
    // stays unset.
    if (const auto at = answer->find("expiresAt"); at != answer->end() && at->is_string()) started.expires_at = at->get<std::string>();
  }
  co_return started;
}

// Asks first and checks the deadline afterwards, so even a limit of zero makes one request. With a
// limit of 10 s, an interval of 2 s and instant answers, requests go out at 0, 2, 4, 6, 8 and 10
// s.
asio::awaitable<Result<ScannedKeys, ShellError>> wait_for_scan(SharedState state, std::string server,
                                                               std::string code, LinkTimings timings) {
  const auto deadline = runtime::Clock::now() + timings.limit;
  while (true) {
    auto answer = co_await api_send(state, server, "GET", link_path(code));
    if (answer) {
      const std::string* device_pub = text_member(*answer, "devicePub");
      // An answer without a device key, or with an empty one, means that nobody has scanned yet,
      // so the loop goes on.
      if (device_pub && !device_pub->empty()) {
        const std::string* ephemeral = text_member(*answer, "ephemeralPub");
        co_return ScannedKeys{*device_pub, ephemeral ? *ephemeral : std::string()};
      }
    } else if (answer.error().code != ErrorCode::not_found) {
      // not_found is waited out like an unscanned link; any other error ends the wait at once.
      co_return fail(std::move(answer.error()));
    }
    if (runtime::Clock::now() >= deadline) {
      // At the deadline the server's own not_found is passed on if that was the last answer;
      // otherwise the time-out gets its own message.
      if (!answer) co_return fail(std::move(answer.error()));
      co_return fail(ShellError::not_found("no device scanned the link in time"));
    }
    auto nap = runtime::sleep_for(timings.interval);
    // A nap that did not run to its end means the wait was cancelled, and no further request is
    // made.
    if (!co_await std::move(nap)) co_return fail(ShellError::internal("cancelled"));
  }
}

// The scanned keys are remembered in the slot, so a later approve_link can go on without polling
// again. The server comes from the stored link, so the caller needs just the code.
asio::awaitable<Result<ScannedDevice, ShellError>> poll_link(SharedState state, std::string code, LinkTimings timings) {
  auto link = link_with_code(*state, code);
  if (!link) co_return fail(std::move(link.error()));
  if (!*link) co_return fail(no_such_link());
  auto keys = co_await wait_for_scan(state, (*link)->server, code, timings);
  if (!keys) co_return fail(std::move(keys.error()));
  remember_scan(*state, code, *keys);
  co_return ScannedDevice{keys->device_pub, identity::link_fingerprint(keys->device_pub, keys->ephemeral_pub)};
}

// The slot is emptied only after the server has accepted the post. Each earlier failure leaves the
// link and its scanned keys in place, so the approval can be tried again with the same code.
asio::awaitable<Result<void, ShellError>> approve_link(SharedState state, std::string code, std::string fingerprint,
                                                       LinkTimings timings) {
  auto found = link_with_code(*state, code);
  if (!found) co_return fail(std::move(found.error()));
  if (!*found) co_return fail(no_such_link());
  DeviceLink link = std::move(**found);
  // True when no poll_link has stored the keys for this link; the scan is then awaited here.
  if (!link.scanned) {
    auto keys = co_await wait_for_scan(state, link.server, code, timings);
    if (!keys) co_return fail(std::move(keys.error()));
    remember_scan(*state, code, *keys);
    link.scanned = *keys;
  }
  const std::string expected = identity::link_fingerprint(link.scanned->device_pub, link.scanned->ephemeral_pub);
  // Compared before any seed is read from the keychain, so a mismatch ends the approval with
  // nothing sealed. White space around the typed text does not count.
  if (unicode::trim(fingerprint) != expected) {
    co_return fail(ShellError::make(ErrorCode::conflict, "the fingerprint does not match the device that scanned",
                                    nlohmann::json{{"fingerprint", expected}}));
  }

  identity::LinkSeeds seeds;
  auto main = co_await read_main_seed(keychain_of(*state));
  if (!main) co_return fail(std::move(main.error()));
  if (*main) seeds.main = codec::encode_base64url(**main);
  bool any_profile_seed = false;
  const Prefs prefs = state->prefs();
  for (const ProfileRecord& profile : prefs.profiles) {
    identity::LinkProfile handed{profile.id, profile.n, profile.name, profile.tag, profile.phrase, std::nullopt};
    // Only a profile with a phrase of its own has a separate seed entry. The others are handed
    // over as well, without a seed.
    if (profile.phrase == PhraseKind::own) {
      auto seed = co_await keychain_get(*state->blocking, state->keychain, profile_seed_entry(profile.id));
      if (!seed) co_return fail(std::move(seed.error()));
      handed.seed = std::move(*seed);
      any_profile_seed = any_profile_seed || handed.seed.has_value();
    }
    seeds.profiles.push_back(std::move(handed));
  }
  // One seed is enough: a device without a main seed passes if at least one profile's own seed was
  // found.
  if (!seeds.main && !any_profile_seed) co_return fail(ShellError::not_found("no identity on this device"));
  const ServerRecord* record = record_of(prefs, link.server);
  if (!record) co_return fail(ShellError::not_found("no session"));
  auto keys = co_await load_account_keys(keychain_of(*state), record->server_id, server_profile(prefs, link.server));
  if (!keys) co_return fail(std::move(keys.error()));
  // Signed with the account's identity key for this server and bound to the device key whose
  // fingerprint was just checked.
  const DeviceCert cert = DeviceCert::new_signed(keys->identity, link.scanned->device_pub, "new device",
                                                 codec::UtcTime(std::chrono::system_clock::now()));
  seeds.servers = link_servers_of(prefs);

  auto text = identity::write_link_seeds(seeds);
  if (!text) co_return fail(std::move(text.error()));
  auto sealed_identity = identity::seal_for_link(link.secret, link.scanned->ephemeral_pub, crypto::as_bytes(*text));
  // Wiped before the seal's result is looked at, so the failing path clears this buffer too.
  crypto::wipe(text->data(), text->size());
  if (!sealed_identity) co_return fail(std::move(sealed_identity.error()));
  // By default dump throws on text that is not valid UTF-8. Replacing the bad bytes keeps one
  // damaged message from stopping the whole approval.
  const std::string history = (co_await messages::export_link_history(state)).dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto sealed_history = identity::seal_for_link(link.secret, link.scanned->ephemeral_pub, crypto::as_bytes(history));
  if (!sealed_history) co_return fail(std::move(sealed_history.error()));

  nlohmann::json body = {{"sealedIdentity", *sealed_identity},
               {"deviceCert", cert.serialize()},
               {"servers", servers_of(state->prefs())},
               {"sealedHistory", *sealed_history}};
  auto posted = co_await api_send(state, link.server, "POST", link_path(code, "/approve"), std::move(body));
  if (!posted) co_return fail(std::move(posted.error()));
  {
    auto slot = state->device_link.lock();
    // The code is compared again because the lock was free during the awaits: a link started
    // meanwhile must stay.
    if (slot && **slot && (**slot)->code == code) (**slot).reset();
  }
  co_return Result<void, ShellError>();
}

namespace {

// The link's result once approved: an answer whose sealedIdentity is text.
asio::awaitable<Result<nlohmann::json, ShellError>> wait_for_result(SharedState state, const LinkQr& qr, LinkTimings timings) {
  // The same rhythm as wait_for_scan, but sent without a session, because the new device logs in
  // only after it has the result. `qr` is a reference, so the caller has to keep it alive until
  // this has been awaited.
  const auto deadline = runtime::Clock::now() + timings.limit;
  const std::string url = qr.server + std::string(api_root) + link_path(qr.code, "/result");
  while (true) {
    auto answer = co_await request_json(state->http, http::Request::make("GET", url));
    // An answer without a sealed identity means the link is not approved yet. Since nothing else
    // is returned as success, scan_link can read that member without a check.
    if (answer && text_member(*answer, "sealedIdentity")) co_return std::move(*answer);
    if (!answer && answer.error().code != ErrorCode::not_found) co_return fail(std::move(answer.error()));
    if (runtime::Clock::now() >= deadline) {
      if (!answer) co_return fail(std::move(answer.error()));
      co_return fail(ShellError::not_found("the device link was not approved in time"));
    }
    auto nap = runtime::sleep_for(timings.interval);
    if (!co_await std::move(nap)) co_return fail(ShellError::internal("cancelled"));
  }
}

struct LoginEntry {
  std::string url;
  std::optional<std::string> profile;
};

bool servers_include_url(const std::vector<LoginEntry>& entries, std::string_view url) {
  return std::any_of(entries.begin(), entries.end(), [&](const LoginEntry& entry) {
    // Entry addresses are normalised before the comparison, so `url` must be too. One that does
    // not pass the check matches nothing.
    auto normal = checked_server_url(entry.url);
    return normal && *normal == url;
  });
}

// An absent id and an unknown id both give null. The result points into `prefs`.
const ProfileRecord* profile_with_id(const Prefs& prefs, const std::optional<std::string>& id) {
  if (!id) return nullptr;
  const auto found = std::find_if(prefs.profiles.begin(), prefs.profiles.end(),
                                  [&](const ProfileRecord& p) { return p.id == *id; });
  return found == prefs.profiles.end() ? nullptr : &*found;
}

// Logs in to each entry; answers the summaries of those that succeeded.
asio::awaitable<nlohmann::json> log_in_after_link(SharedState state, std::vector<LoginEntry> entries,
                                                  std::string device_name, std::optional<std::string> fallback_profile) {
  nlohmann::json summaries = nlohmann::json::array();
  for (const LoginEntry& entry : entries) {
    auto url = checked_server_url(entry.url);
    if (!url) continue;
    // A local copy, because `profile` points into it across the awaited login. It is taken anew
    // for each entry.
    const Prefs prefs = state->prefs();
    const ProfileRecord* profile = profile_with_id(prefs, entry.profile);
    // An entry whose profile is absent or unknown here uses the caller's profile; if that is not
    // found either, the login runs without one.
    if (!profile) profile = profile_with_id(prefs, fallback_profile);
    // Result needs some value to start with; both branches below replace it.
    Result<ServerRecord, ShellError> login = fail(ShellError::internal("not logged in"));
    if (profile) {
      login = co_await login_with_profile(state, *url, device_name, *profile);
    } else {
      login = co_await login_again(state, *url, device_name);
    }
    if (!login) {
      log::warn(identity_log_target, "login after link failed",
                {{"server", entry.url}, {"error", login.error().message()}});
      // One server that cannot be reached must not cost the others their login. It is logged and
      // simply has no summary.
      continue;
    }
    co_await setup_app_tunnel(state, login->url);
    summaries.push_back(server_summary(*state, *login));
  }
  co_return summaries;
}

}  // namespace

// The order matters: the keys are announced before the wait, because the approving side cannot
// seal until it has them, and the seeds are stored before the logins, which come from the identity
// handed over.
asio::awaitable<Result<nlohmann::json, ShellError>> scan_link(SharedState state, LinkQr qr, std::string device_name,
                                                              std::optional<std::string> profile, LinkTimings timings) {
  auto server = co_await identify_server_at(state, qr.server, qr.server);
  if (!server) co_return fail(std::move(server.error()));
  auto seed = co_await device_seed(state);
  if (!seed) co_return fail(std::move(seed.error()));
  // Built from the same four inputs as in fingerprint_before_scan, so the user compares the
  // fingerprint of the keys that are announced here.
  identity::NewDeviceLinkKeys keys =
      identity::new_device_link_keys(*seed, server->id.to_string(), qr.code, qr.ephemeral_pub);
  // The device seed is no longer needed once the link keys exist.
  crypto::wipe(seed->data(), seed->size());

  const nlohmann::json announcement = {{"devicePub", keys.device_pub}, {"ephemeralPub", keys.ephemeral_pub}};
  auto announced =
      co_await post_json(state->http, qr.server + std::string(api_root) + link_path(qr.code), announcement);
  if (!announced) co_return fail(std::move(announced.error()));
  auto result = co_await wait_for_result(state, qr, timings);
  if (!result) co_return fail(std::move(result.error()));

  auto plaintext = identity::open_link_seal(keys.secret, qr.ephemeral_pub, *text_member(*result, "sealedIdentity"));
  if (!plaintext) co_return fail(std::move(plaintext.error()));
  auto identity = identity::read_link_identity(*plaintext);
  if (!identity) co_return fail(std::move(identity.error()));
  // One writer of seeds at a time: the check against the main seed held here and the writes
  // of the hand-over must not interleave with another creation, restore or link.
  auto held_lock = co_await identity::lock_identity(*state);
  if (!held_lock) co_return fail(std::move(held_lock.error()));
  auto held = co_await read_main_seed(keychain_of(*state));
  if (!held) co_return fail(std::move(held.error()));
  std::optional<identity::Seed> held_main;
  if (*held) {
    auto exact = identity::Seed::from(**held);
    // A held seed of another length can only differ from any handed one.
    held_main = exact ? std::move(*exact) : identity::Seed(crypto::ByteArray<32>{});
  }
  // Only the servers inside the seal are trusted: the list the server relays beside it could
  // name any server.
  std::vector<LoginEntry> entries;
  // Collected now because the identity is moved away by the store call below. A hand-over of
  // another kind, or one without a server list, leaves the entries empty.
  if (const auto* seeds = std::get_if<identity::LinkSeeds>(&*identity); seeds && seeds->servers) {
    for (const identity::LinkServer& s : *seeds->servers) entries.push_back({s.url, s.profile});
  }
  auto stored = co_await identity::store_link_seeds(state, std::move(*identity), std::move(held_main));
  if (!stored) co_return fail(std::move(stored.error()));
  if (auto named = set_device_name(*state, device_name); !named) co_return fail(std::move(named.error()));

  // The server of the QR code is logged in to even if the seal did not list it. With no sealed
  // list it is the one entry, under the profile the caller gave.
  if (!servers_include_url(entries, qr.server)) entries.push_back({qr.server, profile});
  nlohmann::json summaries = co_await log_in_after_link(state, std::move(entries), device_name, profile);

  if (const std::string* sealed_history = text_member(*result, "sealedHistory")) {
    auto history = identity::open_link_seal(keys.secret, qr.ephemeral_pub, *sealed_history);
    // The history is an extra: if it is missing, does not open or does not parse, it is skipped
    // and the link still succeeds, since the seeds and logins are already in place.
    if (history) {
      auto value = json::parse_or_discard(std::string_view(reinterpret_cast<const char*>(history->data()), history->size()));
      if (!value.is_discarded()) {
        const std::size_t imported = co_await messages::import_link_history(state, std::move(value));
        log::info(identity_log_target, "message history handed over", {{"messages", std::to_string(imported)}});
      }
    }
  }
  co_await spawn_account_list_sync(state);
  co_return summaries;
}

// Posts no keys, so the user can see the fingerprint before the link is taken up. It asks the
// server for its identity, because the server's id goes into the keys.
asio::awaitable<Result<std::string, ShellError>> fingerprint_before_scan(SharedState state, LinkQr qr) {
  auto server = co_await identify_server_at(state, qr.server, qr.server);
  if (!server) co_return fail(std::move(server.error()));
  auto seed = co_await device_seed(state);
  if (!seed) co_return fail(std::move(seed.error()));
  const auto keys = identity::new_device_link_keys(*seed, server->id.to_string(), qr.code, qr.ephemeral_pub);
  co_return identity::link_fingerprint(keys.device_pub, keys.ephemeral_pub);
}

}  // namespace nimbrel::app::identity
