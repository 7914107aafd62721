#include "app/updates/update_signature.h"

#include <cstdlib>
#include <future>

#include "platform/base/ascii.h"
#include "platform/codec/base64.h"
#include "platform/codec/hex.h"
#include "platform/crypto/hash.h"
#include "platform/unicode/utf8.h"
#include "platform/unicode/white_space.h"

#ifndef NIMBREL_UPDATE_KEY
#define NIMBREL_UPDATE_KEY ""
#endif

namespace nimbrel::app::updates {
namespace {

using Kind = UpdateKeyError::Kind;

UpdateKeyError not_a_key() { return UpdateKeyError::other("not a minisign public key"); }

std::optional<std::string> base64_text(std::string_view text) {
  auto bytes = codec::decode_base64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

Result<UpdateKey, UpdateKeyError> decode_key(std::string_view text, int depth) {
  text = unicode::trim(text);
  if (const std::size_t end = text.find('\n'); end != std::string_view::npos) {
    std::string_view first = text.substr(0, end);
    if (first.ends_with('\r')) first.remove_suffix(1);
    std::string_view second = text.substr(end + 1);
    second = unicode::trim(second.substr(0, second.find('\n')));
    if (!first.starts_with("untrusted comment:")) return fail(not_a_key());
    auto key = minisign::parse_public_key_line(second);
    if (!key) return fail(not_a_key());
    return UpdateKey{*key, std::string(text) + "\n"};
  }
  if (auto key = minisign::parse_public_key_line(text)) {
    return UpdateKey{*key, "untrusted comment: nimbrel update key\n" + std::string(text) + "\n"};
  }
  auto decoded = depth < 2 ? base64_text(text) : std::nullopt;
  if (!decoded || !unicode::is_valid_utf8(*decoded)) return fail(not_a_key());
  return decode_key(*decoded, depth + 1);
}


bool signed_version_matches(const std::string& signed_text, std::string_view offered) {
  auto signed_version = parse_version(signed_text);
  auto offered_version = parse_version(offered);
  if (signed_version && offered_version) return same_version(*signed_version, *offered_version);
  return signed_text == offered;
}

}  // namespace

Result<UpdateKey, UpdateKeyError> decode_public_key(std::string_view text) { return decode_key(text, 0); }

std::vector<UpdateKey> updater_public_key() {
  std::string_view text = NIMBREL_UPDATE_KEY;
  if (text.empty()) {
    // Only a build without a key of its own takes one from the environment (tests do).
    const char* from_environment = std::getenv("NIMBREL_UPDATE_KEY");
    if (from_environment == nullptr) return {};
    text = from_environment;
  }
  auto key = decode_public_key(text);
  if (!key) return {};
  return {std::move(*key)};
}

std::optional<std::string> trusted_comment_field(std::string_view comment, std::string_view key) {
  std::size_t start = 0;
  while (start <= comment.size()) {
    const std::size_t end = comment.find('\t', start);
    const std::string_view piece = comment.substr(start, end - start);
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == ':') {
      return std::string(piece.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return codec::encode_hex(crypto::sha256(bytes)); }

Result<VerifiedSignature, UpdateKeyError> check_minisign_signature(const std::vector<UpdateKey>& keys,
                                                                   std::span<const std::uint8_t> file,
                                                                   std::string_view signature) {
  if (keys.empty()) return fail(UpdateKeyError{Kind::NoKey, {}, {}});
  std::string_view text = unicode::trim(signature);
  std::string decoded;
  if (!text.starts_with("untrusted comment:")) {
    auto bytes = codec::decode_base64(text);
    if (!bytes) return fail(UpdateKeyError::other("signature is not base64"));
    decoded.assign(bytes->begin(), bytes->end());
    if (!unicode::is_valid_utf8(decoded)) return fail(UpdateKeyError::other("signature is not text"));
    text = decoded;
  }
  auto parsed = minisign::parse_signature(text);
  if (!parsed) return fail(UpdateKeyError::other("not a minisign signature"));
  bool any_matching_id = false;
  std::optional<minisign::Blake2bDigest> digest;
  for (const UpdateKey& key : keys) {
    if (key.key.key_id != parsed->key_id) continue;
    any_matching_id = true;
    if (parsed->prehashed && !digest) digest = minisign::prehash(file);
    if (minisign::verify(key.key, *parsed, file, digest)) {
      return VerifiedSignature{parsed->trusted_comment, key};
    }
  }
  return fail(UpdateKeyError{any_matching_id ? Kind::BadSignature : Kind::OtherKey, {}, {}});
}

Result<VerifiedSignature, UpdateKeyError> verify_update_signature(const std::vector<UpdateKey>& keys,
                                                                  std::span<const std::uint8_t> file,
                                                                  std::string_view target, std::uint64_t size,
                                                                  std::string_view sha256,
                                                                  std::string_view signature,
                                                                  std::string_view version) {
  if (file.size() != size) {
    return fail(UpdateKeyError{Kind::HashMismatch,
                               std::to_string(file.size()) + " bytes, " + std::to_string(size) + " announced", {}});
  }
  // The signature's BLAKE2b pass and the SHA-256 pass each take the whole file: run them
  // side by side, then report in the order of the checks.
  auto hashing = std::async(std::launch::async, [file] { return sha256_hex(file); });
  auto checked = check_minisign_signature(keys, file, signature);
  const std::string computed = hashing.get();
  if (!equals_ignore_ascii_case(computed, sha256)) {
    return fail(UpdateKeyError{Kind::HashMismatch, "sha256 " + computed + ", " + std::string(sha256) + " announced", {}});
  }
  if (!checked) return checked;
  const auto signed_version = trusted_comment_field(checked->trusted_comment, "version");
  if (!signed_version) return fail(UpdateKeyError::other("signature carries no version"));
  if (!signed_version_matches(*signed_version, version)) {
    return fail(UpdateKeyError{Kind::VersionMismatch, *signed_version, std::string(version)});
  }
  const auto signed_target = trusted_comment_field(checked->trusted_comment, "target");
  if (!signed_target) return fail(UpdateKeyError::other("signature carries no target"));
  if (*signed_target != target) {
    return fail(UpdateKeyError::other("signed for target " + *signed_target + ", offered as " + std::string(target)));
  }
  return checked;
}

}  // namespace nimbrel::app::updates
