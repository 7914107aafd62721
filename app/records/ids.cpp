/*
 * Reads identifier, time and base64url text, and shortens hashes into tags and fingerprints. The
 * two functors keep the codec's failure text as a string, the form a JSON field decoder passes on.
 * The parse functions build on the ULID functor but replace its text with a bad_request that
 * quotes the input.
 */
#include "app/records/ids.h"

#include <algorithm>

#include "platform/codec/base64.h"
#include "platform/codec/crockford_base32.h"
#include "platform/codec/hex.h"
#include "platform/codec/percent.h"
#include "platform/crypto/blake3.h"
#include "platform/crypto/hash.h"

namespace nimbrel::app {

Result<codec::Ulid, std::string> UlidFromText::operator()(std::string_view text) const {
  auto id = codec::Ulid::parse(text);
  if (!id) return fail(std::string(codec::message(id.error())));
  return *id;
}

Result<codec::UtcTime, std::string> Rfc3339FromText::operator()(std::string_view text) const {
  auto time = codec::parse_rfc3339(text);
  if (!time) return fail(std::string(codec::message(time.error())));
  return *time;
}

Result<codec::Ulid, ShellError> parse_vault_id(std::string_view text) {
  auto id = ulid_from_text(text);
  if (!id) return fail(ShellError::bad_request("not a vault id: " + std::string(text)));
  return *id;
}

Result<std::string, ShellError> parse_id(std::string_view text, std::string_view kind) {
  auto id = ulid_from_text(text);
  if (!id) {
    return fail(ShellError::bad_request("not a " + std::string(kind) + " id: " + std::string(text)));
  }
  // Written from the parsed id rather than copied from the input, so two spellings that differ in
  // case give the same text.
  return id->to_string();
}

std::string hex_hash(std::span<const std::uint8_t> bytes) { return crypto::blake3(bytes).to_hex(); }

std::string identity_tag(std::span<const std::uint8_t, 32> identity_public_key) {
  const auto digest = crypto::blake3(identity_public_key);
  // Three bytes hold the 20 bits the tag shows.
  const std::span<const std::uint8_t> head(digest.bytes().data(), 3);
  // Four characters of five bits each make the 20 bits; the last 4 of the 24 are cut off.
  return codec::encode_crockford_base32(head).substr(0, 4);
}

std::string fingerprint(std::span<const std::uint8_t> bytes) {
  const auto digest = crypto::sha256(bytes);
  return codec::encode_hex(std::span<const std::uint8_t>(digest.data(), 8));
}

Result<codec::Bytes, ShellError> decode_base64url(std::string_view text) {
  auto bytes = codec::decode_base64url(text);
  if (!bytes) return fail(ShellError::bad_request("not base64url"));
  return std::move(*bytes);
}

std::string percent_encode(std::string_view text) { return codec::percent_encode(text); }

namespace {

// Plain range comparisons do not depend on the locale and accept a negative char, unlike
// std::isalnum.
bool segment_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '@' || c == '_';
}

}  // namespace

Result<std::string, ShellError> check_path_segment(std::string_view label, std::string_view value) {
  // all_of is true for an empty text, hence the separate check. "." and ".." consist of allowed
  // characters but have a special meaning in a path, so they are refused by name; "..." passes.
  const bool fits = !value.empty() && value.size() <= 128 && std::ranges::all_of(value, segment_char) &&
                    value != "." && value != "..";
  if (!fits) {
    return fail(ShellError::bad_request("not a valid " + std::string(label) + ": " + std::string(value)));
  }
  return std::string(value);
}

}  // namespace nimbrel::app
