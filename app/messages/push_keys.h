#pragma once
// The device's Web Push key pair: a P-256 secret scalar and a 16-byte auth secret, kept in the
// keychain entry "push-keys" as {"private","auth"} in base64url, and the public forms a push
// registration sends (the uncompressed point as "p256dh", the auth secret).
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "app/state/app_state.h"
#include "platform/base/result.h"
#include "platform/codec/bytes.h"
#include "platform/crypto/secret.h"
#include "platform/runtime/asio.h"

namespace nimbrel::app::messages {

inline constexpr std::string_view push_keys_entry = "push-keys";

// Trims White_Space, drops every trailing "=", then decodes strictly: "not base64url".
Result<codec::Bytes, std::string> decode_key_base64url(std::string_view text);

class PushKeys {
 public:
  // `private_key` of 32 bytes, or 24 to 31 taken as the low end of a 32-byte number; it must
  // lie in 1..n-1 ("private"); `auth` exactly 16 bytes ("auth").
  static Result<PushKeys, std::string> from_parts(std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> auth);
  static PushKeys generate();

  // 87 characters: base64url of 0x04 || X || Y.
  std::string p256dh() const;
  // 22 characters.
  std::string auth_text() const;
  // {"private","auth"}, compact, in that order.
  std::string stored_text() const;

  const crypto::SecretArray<32>& secret() const { return secret_; }
  const std::array<std::uint8_t, 16>& auth() const { return auth_; }

 private:
  PushKeys(crypto::SecretArray<32> secret, std::array<std::uint8_t, 16> auth) : secret_(secret), auth_(auth) {}
  crypto::SecretArray<32> secret_;
  std::array<std::uint8_t, 16> auth_;
};

// None for any text that is not a valid stored pair (object or [private, auth] array).
std::optional<PushKeys> read_stored_keys(std::string_view text);

// The stored pair, else a new one stored in its place.
runtime::asio::awaitable<Result<PushKeys, ShellError>> load_or_create_push_keys(SharedState state);

}  // namespace nimbrel::app::messages
