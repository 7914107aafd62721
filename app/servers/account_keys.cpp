/*
 * Derives the two Ed25519 key pairs used with a server, identity and device, from seeds kept as
 * base64url text in the keychain. server_profile works out from the settings which seed the
 * identity comes from, load_account_keys reads the seeds and derives both pairs, and
 * issue_device_cert has the identity sign the device's public key. The derived keys are not stored
 * here; the same seeds and labels give them again, so changing a label changes the keys.
 */
#include "app/servers/account_keys.h"

#include <chrono>

#include "app/records/ids.h"
#include "app/state/keychain_task.h"
#include "app/settings/server_address.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"

namespace nimbrel::app {

namespace asio = runtime::asio;

namespace {

// Takes a reference and a view, so both must outlive the co_await; the callers hold their
// KeychainAccess by value in their own frame for that.
asio::awaitable<Result<std::optional<std::string>, ShellError>> read_entry(const KeychainAccess& keys,
                                                                           std::string_view name) {
  co_return co_await keychain_get(*keys.pool, keys.keychain, std::string(name));
}

}  // namespace

KeySource key_source_of(const ProfileRecord& profile) {
  if (profile.phrase == PhraseKind::own) return key_source::Own{profile.id};
  // A kind other than own uses the main seed; a profile without a number counts as number 0.
  return key_source::Main{profile.n.value_or(0)};
}

// None stands for three cases: an unknown server, a server without a profile, and a profile id
// that is not in the settings. load_account_keys then derives an identity for that server alone.
KeySource server_profile(const Prefs& prefs, std::string_view url) {
  const std::string_view wanted = normalize_server_url(url);
  for (const ServerRecord& server : prefs.servers) {
    if (normalize_server_url(server.url) != wanted) continue;
    if (!server.profile) return key_source::None{};
    for (const ProfileRecord& profile : prefs.profiles) {
      if (profile.id == *server.profile) return key_source_of(profile);
    }
    return key_source::None{};
  }
  return key_source::None{};
}

Result<crypto::SecretBuffer, ShellError> decode_seed(std::string_view text) {
  auto decoded = codec::decode_base64url(text);
  if (!decoded) return fail(ShellError::bad_request("not base64url"));
  crypto::SecretBuffer seed(decoded->begin(), decoded->end());
  // The decoded bytes lie in an ordinary buffer that would be freed with the seed still in it, so
  // they are wiped once copied.
  crypto::wipe(decoded->data(), decoded->size());
  return seed;
}

asio::awaitable<Result<std::optional<crypto::SecretBuffer>, ShellError>> read_main_seed(KeychainAccess keys) {
  using Answer = Result<std::optional<crypto::SecretBuffer>, ShellError>;
  auto text = co_await read_entry(keys, main_seed_entry);
  if (!text) co_return fail(std::move(text.error()));
  // The old entry is tried only when the current one is absent, not when reading it failed. With
  // neither there the result is a success without a value, and the caller chooses the error.
  if (!*text) {
    text = co_await read_entry(keys, old_main_seed_entry);
    if (!text) co_return fail(std::move(text.error()));
    if (!*text) co_return Answer(std::nullopt);
  }
  auto seed = decode_seed(**text);
  // Wiped before the result is looked at, so that text which does not decode is cleared as well.
  crypto::wipe(text->value().data(), text->value().size());
  if (!seed) co_return fail(std::move(seed.error()));
  co_return Answer(std::move(*seed));
}

crypto::HmacSha256 main_profile_seed(crypto::ByteView main_seed, std::uint32_t n) {
  // The number is part of the label, so each n has a seed of its own from the one main seed.
  return contracts::derive_secret(main_seed, contracts::profile_seed_label(n));
}

asio::awaitable<Result<AccountKeys, ShellError>> load_account_keys(KeychainAccess keys, codec::Ulid server_id,
                                                                   KeySource source) {
  const std::string server = server_id.to_string();
  auto device_text = co_await read_entry(keys, device_seed_entry);
  if (!device_text) co_return fail(std::move(device_text.error()));
  if (!*device_text) co_return fail(ShellError::not_found("no device key on this device"));
  auto device_seed = decode_seed(**device_text);
  crypto::wipe(device_text->value().data(), device_text->value().size());
  if (!device_seed) co_return fail(std::move(device_seed.error()));

  crypto::Ed25519KeyPair identity;
  if (const auto* own = std::get_if<key_source::Own>(&source)) {
    auto text = co_await read_entry(keys, profile_seed_entry(own->profile_id));
    if (!text) co_return fail(std::move(text.error()));
    if (!*text) co_return fail(ShellError::not_found("this profile's phrase is not on this device"));
    auto seed = decode_seed(**text);
    crypto::wipe(text->value().data(), text->value().size());
    if (!seed) co_return fail(std::move(seed.error()));
    // A profile's own seed must be exactly 32 bytes; an entry that decodes to another length is
    // refused before a key is made from it.
    if (seed->size() != 32) co_return fail(ShellError::internal("seed size"));
    identity = contracts::signing_key_from_seed(*seed, contracts::identity_key_label);
  } else {
    auto main_seed = co_await read_main_seed(keys);
    if (!main_seed) co_return fail(std::move(main_seed.error()));
    const bool per_server = std::holds_alternative<key_source::None>(source);
    if (!*main_seed) {
      co_return fail(ShellError::not_found(per_server ? "no identity on this device" : "no main phrase on this device"));
    }
    if (per_server) {
      // The label contains the server's id, so two servers without a profile see different
      // identities from the same main seed.
      identity = contracts::signing_key_from_seed(**main_seed, contracts::server_identity_key_label(server));
    } else {
      // Two steps here: main seed to profile seed, then to the key. The server's id is in neither,
      // so a profile has the same identity on every server that uses it.
      const auto profile_seed = main_profile_seed(**main_seed, std::get<key_source::Main>(source).n);
      identity = contracts::signing_key_from_seed(profile_seed.view(), contracts::identity_key_label);
    }
  }
  // The device key depends on the server whatever the identity's source, so one device shows a
  // different key to each server.
  crypto::Ed25519KeyPair device = contracts::signing_key_from_seed(*device_seed, contracts::device_key_label(server));
  co_return AccountKeys{std::move(identity), std::move(device)};
}

std::string public_key_text(const crypto::Ed25519KeyPair& key) { return codec::encode_base64url(key.public_key()); }

DeviceCert issue_device_cert(const AccountKeys& keys, std::string device_name) {
  // The identity signs and the device key is what it vouches for; swapping the two would certify
  // the wrong key.
  return DeviceCert::new_signed(keys.identity, public_key_text(keys.device), std::move(device_name),
                                codec::UtcTime(std::chrono::system_clock::now()));
}

}  // namespace nimbrel::app
