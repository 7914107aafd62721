#pragma once
// Identifier texts and the small encodings that commands share. A text that does not read
// is the bad_request error that quotes it.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/codec/bytes.h"
#include "platform/codec/rfc3339.h"
#include "platform/codec/ulid.h"
#include "platform/json/decoders.h"

namespace nimbrel::app {

// The one reader of identifier text, for commands and records alike: 26 characters of
// Crockford base32 in either case. Its failure texts are the codec's: "invalid length",
// "invalid character", "out of range". Written back in upper case.
struct UlidFromText {
  Result<codec::Ulid, std::string> operator()(std::string_view text) const;
  std::string format(const codec::Ulid& id) const { return id.to_string(); }
};
inline constexpr UlidFromText ulid_from_text{};
// The same as a field decoder of JSON records.
inline constexpr auto as_ulid = json::string_then(ulid_from_text);

// RFC 3339 text with any offset, converted to UTC; the parser's own text on failure. Written
// back in UTC with "Z" and a fraction of 3, 6 or 9 digits only when there is one.
struct Rfc3339FromText {
  Result<codec::UtcTime, std::string> operator()(std::string_view text) const;
  std::string format(codec::UtcTime time) const { return codec::format_rfc3339(time); }
};
inline constexpr Rfc3339FromText rfc3339_from_text{};

// 26 characters of Crockford base32, either case; a first character above "7" would need
// more than 128 bits and is refused. Failure: "not a vault id: {text}".
Result<codec::Ulid, ShellError> parse_vault_id(std::string_view text);
// The same rule; gives the canonical upper-case text. Failure: "not a {kind} id: {text}".
Result<std::string, ShellError> parse_id(std::string_view text, std::string_view kind);

// The content hash of the bytes: BLAKE3, 64 lower-case hexadecimal digits.
std::string hex_hash(std::span<const std::uint8_t> bytes);
// The 4-character tag of an identity: the top 20 bits of BLAKE3 of its 32-byte public key,
// in Crockford base32.
std::string identity_tag(std::span<const std::uint8_t, 32> identity_public_key);
// What two devices compare when they are linked: the first 16 hexadecimal digits of SHA-256.
std::string fingerprint(std::span<const std::uint8_t> bytes);

// URL-safe base64 without padding, as seeds are stored. Failure: "not base64url".
Result<codec::Bytes, ShellError> decode_base64url(std::string_view text);
// For query values: keeps A-Z a-z 0-9 "-" "." "_" "~", writes every other byte as %XX.
std::string percent_encode(std::string_view text);

// 1 to 128 bytes of ASCII letters, digits, "-", ".", "@" and "_", neither "." nor "..": a
// value that can stand in a URL path as one segment without encoding. Otherwise bad_request
// "not a valid {label}: {value}".
Result<std::string, ShellError> check_path_segment(std::string_view label, std::string_view value);

// The capture_source `link` argument when the caller leaves it out.
constexpr std::string_view default_capture_mode() { return "link"; }

}  // namespace nimbrel::app
