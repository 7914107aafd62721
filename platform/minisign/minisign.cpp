#include "platform/minisign/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/codec/base64.h"

namespace nimbrel::minisign {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

void ensure_sodium() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text, std::size_t size) {
  auto bytes = codec::decode_base64(text);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The next line without its LF or CRLF; none at the end of the text.
std::optional<std::string_view> next_line(std::string_view& text) {
  if (text.empty()) return std::nullopt;
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

static_assert(sizeof(crypto_generichash_state) <= 384);

}  // namespace

std::optional<PublicKey> parse_public_key_line(std::string_view line) {
  auto bytes = decode(line, 2 + 8 + 32);
  if (!bytes || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::string public_key_line(const PublicKey& key) {
  std::vector<std::uint8_t> bytes{'E', 'd'};
  bytes.insert(bytes.end(), key.key_id.begin(), key.key_id.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return codec::encode_base64(bytes);
}

std::optional<Signature> parse_signature(std::string_view text) {
  auto untrusted = next_line(text);
  auto signature_line = next_line(text);
  auto trusted = next_line(text);
  auto global_line = next_line(text);
  if (!global_line || !untrusted->starts_with(untrusted_prefix) || !trusted->starts_with(trusted_prefix)) {
    return std::nullopt;
  }
  auto signature_bytes = decode(*signature_line, 2 + 8 + 64);
  auto global_bytes = decode(*global_line, 64);
  if (!signature_bytes || !global_bytes) return std::nullopt;
  Signature out;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature_bytes->data()), 2);
  if (algorithm == "ED") {
    out.prehashed = true;
  } else if (algorithm != "Ed") {
    return std::nullopt;
  }
  std::copy_n(signature_bytes->begin() + 2, 8, out.key_id.begin());
  std::copy_n(signature_bytes->begin() + 10, 64, out.signature.begin());
  std::copy_n(global_bytes->begin(), 64, out.global_signature.begin());
  out.untrusted_comment = untrusted->substr(untrusted_prefix.size());
  out.trusted_comment = trusted->substr(trusted_prefix.size());
  return out;
}

Prehash::Prehash() {
  ensure_sodium();
  auto* state = reinterpret_cast<crypto_generichash_state*>(state_.data());
  crypto_generichash_init(state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

void Prehash::update(std::span<const std::uint8_t> bytes) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()), bytes.data(), bytes.size());
}

Blake2bDigest Prehash::finish() {
  Blake2bDigest digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()), digest.data(), digest.size());
  return digest;
}

Blake2bDigest prehash(std::span<const std::uint8_t> file) {
  Prehash hash;
  hash.update(file);
  return hash.finish();
}

bool verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> file,
            const std::optional<Blake2bDigest>& digest) {
  ensure_sodium();
  bool file_ok = false;
  if (signature.prehashed) {
    const Blake2bDigest hashed = digest ? *digest : prehash(file);
    file_ok = crypto_sign_verify_detached(signature.signature.data(), hashed.data(), hashed.size(),
                                          key.key.data()) == 0;
  } else {
    file_ok = crypto_sign_verify_detached(signature.signature.data(), file.data(), file.size(), key.key.data()) == 0;
  }
  if (!file_ok) return false;
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  return crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                     key.key.data()) == 0;
}

}  // namespace nimbrel::minisign
