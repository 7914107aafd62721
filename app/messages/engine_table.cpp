/*
 * Finds or opens the one shared engine of a server account. mls_engine looks in the table, checks
 * that the account has a server record before it touches the keychain, gets the state key and
 * hands over to open_mls_engine. That loads the account keys, builds the device's credential,
 * opens the database through state->blocking and enters the engine in the table. The table lock is
 * taken for a lookup or the insert and is not held across a co_await, so two callers can open the
 * same account at once; the insert decides which engine both receive.
 */
#include "app/messages/engine_table.h"

#include <utility>

#include "app/records/ids.h"
#include "app/servers/account_keys.h"
#include "app/state/keychain_task.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"

namespace nimbrel::app::messages {
namespace {

// A poisoned table is read as empty: the engine is then opened anew, and refused at its entry.
SharedEngine find_engine(AppState& state, const std::string& account) {
  auto table = state.engines.lock();
  if (!table) return nullptr;
  const auto found = (*table)->find(account);
  // The shared pointer is copied out, so the engine stays usable after the table lock is released
  // on return.
  return found == (*table)->end() ? nullptr : found->second;
}

// The result points into prefs.servers and is valid only while that Prefs lives unchanged. URLs
// are compared exactly, so account must be in the form account_of gives.
const ServerRecord* record_of(const Prefs& prefs, std::string_view account) {
  for (const ServerRecord& record : prefs.servers) {
    if (record.url == account) return &record;
  }
  return nullptr;
}

runtime::asio::awaitable<Result<e2e::StateKey, ShellError>> read_or_create_state_key(SharedState state) {
  // Held until return, across both keychain calls. Otherwise two first openings could each find no
  // key and store different ones, and the engine opened with the overwritten key could not be read
  // again after a restart.
  auto held = co_await state->engine_state_key.lock();
  if (!held) co_return fail(ShellError::internal("state key lock"));
  auto stored = co_await keychain_get(*state->blocking, state->keychain, std::string(mls_state_key_entry));
  if (!stored) co_return fail(std::move(stored.error()));
  // The outer result tells a failed read, the inner one a missing entry. Only a missing entry
  // leads to a new key, so a keychain failure cannot replace a key that sealed earlier state.
  if (!*stored) {
    const auto bytes = crypto::random_array<32>();
    auto set = co_await keychain_set(*state->blocking, state->keychain, std::string(mls_state_key_entry),
                                     codec::encode_base64url(bytes));
    if (!set) co_return fail(std::move(set.error()));
    // Reached only once the key is stored, so no engine is opened with a key that would be lost.
    co_return e2e::StateKey(bytes);
  }
  auto decoded = decode_base64url(**stored);
  if (!decoded) co_return fail(std::move(decoded.error()));
  auto key = e2e::StateKey::from(*decoded);
  if (!key) co_return fail(ShellError::internal("the MLS state key is not 32 bytes"));
  co_return std::move(*key);
}

}  // namespace

std::string account_of(std::string_view server) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return std::string(server);
}

runtime::asio::awaitable<Result<SharedEngine, ShellError>> mls_engine(SharedState state, std::string server) {
  std::string account = account_of(server);
  if (auto found = find_engine(*state, account)) co_return found;
  if (!record_of(state->prefs(), account)) co_return fail(ShellError::not_found("no account on " + account));
  auto key = co_await read_or_create_state_key(state);
  if (!key) co_return fail(std::move(key.error()));
  co_return co_await open_mls_engine(state, std::move(account), state->prefs(), std::move(*key));
}

runtime::asio::awaitable<Result<SharedEngine, ShellError>> open_mls_engine(SharedState state, std::string account,
                                                                           Prefs prefs, e2e::StateKey state_key) {
  account = account_of(account);
  // Looked up again because reading the state key may have suspended the caller while another one
  // entered this engine.
  if (auto found = find_engine(*state, account)) co_return found;
  // Points into prefs, a by-value parameter kept in the coroutine's frame, so it survives the
  // co_await below.
  const ServerRecord* record = record_of(prefs, account);
  if (!record) co_return fail(ShellError::not_found("no account on " + account));
  // Named first: the co_await rule of docs/architecture.md.
  KeychainAccess access{state->blocking, state->keychain};
  auto keys = co_await load_account_keys(std::move(access), record->server_id, server_profile(prefs, account));
  if (!keys) co_return fail(std::move(keys.error()));
  const DeviceCert cert = issue_device_cert(*keys, prefs.device_name.value_or("device"));
  nlohmann::json cert_json;
  try {
    cert_json = cert.serialize();
  } catch (const std::exception& e) {
    co_return fail(ShellError::internal(std::string("json: ") + e.what()));
  }
  const auto text = [&](const char* name) -> std::optional<std::string> {
    const auto it = cert_json.find(name);
    if (it == cert_json.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  e2e::DeviceCert engine_cert;
  // The fields are copied by their JSON names, which must match what cert.serialize() writes. The
  // first one that is absent or not a string ends the opening with its name in the error.
  for (auto [name, field] : {std::pair{"devicePub", &engine_cert.device_pub}, {"identityPub", &engine_cert.identity_pub},
                             {"name", &engine_cert.name}, {"issued", &engine_cert.issued}, {"sig", &engine_cert.sig}}) {
    auto value = text(name);
    if (!value) co_return fail(ShellError::internal(std::string("device certificate: missing field `") + name + "`"));
    *field = std::move(*value);
  }
  const std::filesystem::path database = state->data_dir / "local.db";
  // The job owns copies of all it uses and does not reach into this coroutine's frame. The account
  // is copied, not moved, because the insert below still needs it.
  auto opening = [database, state_key, account, seed = keys->device.seed(),
                  member = e2e::MemberId::device(std::move(engine_cert))]() mutable {
    return e2e::E2eEngine::open(database, state_key, std::move(account), seed, std::move(member));
  };
  auto opened = co_await state->blocking->run(std::move(opening));
  // Two layers of failure: the outer one is the blocking task's, the inner one the engine's own
  // refusal to open.
  if (!opened) co_return fail(task_error(opened.error().message()));
  if (!*opened) co_return fail(ShellError::from_e2e_error(opened->error()));
  auto fresh = std::make_shared<AccountEngine>(std::move(**opened));

  auto table = state->engines.lock();
  if (!table) co_return fail(ShellError::internal("engines lock"));
  // emplace leaves an existing entry alone, and the iterator then points at it. Returning
  // it->second instead of the new engine gives both openers the same engine and the same lock.
  const auto [it, inserted] = (*table)->emplace(std::move(account), std::move(fresh));
  co_return it->second;
}

}  // namespace nimbrel::app::messages
