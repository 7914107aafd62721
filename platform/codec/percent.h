#pragma once
// Percent-encoding of URL parts (RFC 3986), byte by byte over the UTF-8 form.
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::codec {

// For query values: keeps A-Z a-z 0-9 "-" "." "_" "~"; every other byte becomes "%" and
// two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

// For one path segment: as `percent_encode`, and "@" also stays. A segment that is "." or
// ".." comes out as "%2E" or "%2E%2E", so that it cannot climb or stay in place; "/", "?"
// and "#" are always encoded, so the result is one segment.
std::string percent_encode_path_segment(std::string_view segment);

// "%" and two hexadecimal digits (either case) become that byte; any other "%" stays as it
// is. With `plus_as_space` a "+" becomes a space (form encoding). The result is bytes,
// possibly not valid UTF-8.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// As `percent_decode` without form encoding, but none when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> percent_decode_strict(std::string_view text);

}  // namespace nimbrel::codec
