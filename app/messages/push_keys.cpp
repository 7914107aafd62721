#include "app/messages/push_keys.h"

#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include "app/state/keychain_task.h"
#include "platform/codec/base64.h"
#include "platform/crypto/random.h"
#include "platform/json/reader.h"
#include "platform/unicode/white_space.h"

namespace nimbrel::app::messages {
namespace {

// The order n of the P-256 group, big-endian.
constexpr std::array<std::uint8_t, 32> group_order = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// 1 <= k <= n-1, without branching on the secret's bytes.
bool in_range(std::span<const std::uint8_t, 32> k) {
  unsigned borrow = 0;  // k - n, big-endian from the end: borrow out means k < n
  unsigned any = 0;
  for (std::size_t i = 32; i-- > 0;) {
    const unsigned diff = unsigned{k[i]} - unsigned{group_order[i]} - borrow;
    borrow = (diff >> 8) & 1u;
    any |= k[i];
  }
  const unsigned nonzero = (any | (0u - any)) >> 8 & 1u;
  return (borrow & nonzero) == 1u;
}

}  // namespace

Result<codec::Bytes, std::string> decode_key_base64url(std::string_view text) {
  text = unicode::trim(text);
  while (text.ends_with('=')) text.remove_suffix(1);
  auto bytes = codec::decode_base64url(text);
  if (!bytes) return fail(std::string("not base64url"));
  return std::move(*bytes);
}

Result<PushKeys, std::string> PushKeys::from_parts(std::span<const std::uint8_t> private_key, std::span<const std::uint8_t> auth) {
  if (private_key.size() < 24 || private_key.size() > 32) return fail(std::string("private"));
  crypto::SecretArray<32> secret;
  std::copy(private_key.begin(), private_key.end(), secret.data() + (32 - private_key.size()));
  if (!in_range(secret.view())) return fail(std::string("private"));
  if (auth.size() != 16) return fail(std::string("auth"));
  std::array<std::uint8_t, 16> auth_bytes{};
  std::copy(auth.begin(), auth.end(), auth_bytes.begin());
  return PushKeys(secret, auth_bytes);
}

PushKeys PushKeys::generate() {
  const auto auth = crypto::random_array<16>();
  for (;;) {
    auto secret = crypto::random_secret<32>();
    if (in_range(secret.view())) return PushKeys(secret, auth);
  }
}

std::string PushKeys::p256dh() const {
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                            &EC_GROUP_free);
  std::unique_ptr<BIGNUM, decltype(&BN_clear_free)> k(BN_bin2bn(secret_.data(), 32, nullptr), &BN_clear_free);
  std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> point(group ? EC_POINT_new(group.get()) : nullptr,
                                                            &EC_POINT_free);
  std::array<std::uint8_t, 65> out{};
  if (group && k && point && EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, nullptr) == 1 &&
      EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), nullptr) ==
          out.size()) {
    return codec::encode_base64url(out);
  }
  // The scalar is in range, so the product exists; only a failed allocation lands here.
  return {};
}

std::string PushKeys::auth_text() const { return codec::encode_base64url(auth_); }

std::string PushKeys::stored_text() const {
  return nlohmann::ordered_json{{"private", codec::encode_base64url(secret_.view())}, {"auth", auth_text()}}.dump();
}

std::optional<PushKeys> read_stored_keys(std::string_view text) {
  const auto value = json::parse_or_discard(text);
  if (value.is_discarded()) return std::nullopt;
  std::string private_text, auth_text;
  if (value.is_object()) {
    const auto p = value.find("private");
    const auto a = value.find("auth");
    if (p == value.end() || a == value.end() || !p->is_string() || !a->is_string()) return std::nullopt;
    private_text = p->get<std::string>();
    auth_text = a->get<std::string>();
  } else if (value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_string()) {
    private_text = value[0].get<std::string>();
    auth_text = value[1].get<std::string>();
  } else {
    return std::nullopt;
  }
  auto private_key = decode_key_base64url(private_text);
  if (!private_key) return std::nullopt;
  auto auth = decode_key_base64url(auth_text);
  if (!auth) return std::nullopt;
  auto keys = PushKeys::from_parts(*private_key, *auth);
  if (!keys) return std::nullopt;
  return std::move(*keys);
}

runtime::asio::awaitable<Result<PushKeys, ShellError>> load_or_create_push_keys(SharedState state) {
  auto stored = co_await keychain_get(*state->blocking, state->keychain, std::string(push_keys_entry));
  if (!stored) co_return fail(std::move(stored.error()));
  if (*stored) {
    if (auto keys = read_stored_keys(**stored)) co_return std::move(*keys);
  }
  PushKeys keys = PushKeys::generate();
  auto set = co_await keychain_set(*state->blocking, state->keychain, std::string(push_keys_entry), keys.stored_text());
  if (!set) co_return fail(std::move(set.error()));
  co_return keys;
}

}  // namespace nimbrel::app::messages
