#pragma once
// An account's two signing keys on one server, derived whenever they are needed from seeds in
// the keychain and never stored: the identity key (the user, or one of the user's profiles)
// and the device key (this device on that server). Also the device certificate that ties the
// second to the first.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/server_access/device_cert.h"
#include "app/state/keychain.h"
#include "app/settings/prefs.h"
#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/crypto/hmac.h"
#include "platform/crypto/secret.h"
#include "platform/codec/ulid.h"
#include "platform/crypto/ed25519.h"
#include "platform/runtime/asio.h"
#include "platform/runtime/blocking_pool.h"

namespace nimbrel::app {

inline constexpr std::string_view device_seed_entry = "device-seed";
inline constexpr std::string_view main_seed_entry = "main-seed";
inline constexpr std::string_view old_main_seed_entry = "identity-seed";  // read only without "main-seed"

// Where an account's identity key comes from.
namespace key_source {
struct None {  // an account made before profiles: a per-server key from the main seed
  friend bool operator==(const None&, const None&) = default;
};
struct Main {  // a profile of the main phrase
  std::uint32_t n = 0;
  friend bool operator==(const Main&, const Main&) = default;
};
struct Own {  // a profile with a phrase of its own
  std::string profile_id;
  friend bool operator==(const Own&, const Own&) = default;
};
}  // namespace key_source
using KeySource = std::variant<key_source::None, key_source::Main, key_source::Own>;

// The key source of a profile: Own for a phrase of its own, else Main with its number (0
// when it has none).
KeySource key_source_of(const ProfileRecord& profile);
// The key source of the settings' first server whose url is `url` (trailing "/" ignored on
// both sides): its profile's, or None without a record, without a profile, or when the
// profile is not listed.
KeySource server_profile(const Prefs& prefs, std::string_view url);

// The secrets are wiped when the keys are released.
struct AccountKeys {
  crypto::Ed25519KeyPair identity;
  crypto::Ed25519KeyPair device;
};

// The keychain with the pool its calls run on.
struct KeychainAccess {
  std::shared_ptr<runtime::BlockingPool> pool;
  SharedKeychain keychain;
};

// "main-seed", else "identity-seed", decoded whatever its length; none when neither exists.
// bad_request "not base64url" for a text that does not decode; keychain errors as they come.
runtime::asio::awaitable<Result<std::optional<crypto::SecretBuffer>, ShellError>> read_main_seed(
    KeychainAccess keys);
// A seed entry's text decoded; bad_request "not base64url" otherwise.
Result<crypto::SecretBuffer, ShellError> decode_seed(std::string_view text);

// The device seed first (not_found "no device key on this device" without one), then the
// identity seed of the source: "this profile's phrase is not on this device" and internal
// "seed size" for Own, "no main phrase on this device" for Main, "no identity on this
// device" for None.
runtime::asio::awaitable<Result<AccountKeys, ShellError>> load_account_keys(KeychainAccess keys,
                                                                            codec::Ulid server_id,
                                                                            KeySource source);

// The seed of main profile n; wiped when released.
crypto::HmacSha256 main_profile_seed(crypto::ByteView main_seed, std::uint32_t n);

// The device key certified by the identity key, issued now.
DeviceCert issue_device_cert(const AccountKeys& keys, std::string device_name);

// base64url without padding of a public key, as every request carries it.
std::string public_key_text(const crypto::Ed25519KeyPair& key);

}  // namespace nimbrel::app
