#pragma once
// The texts of decoding failures, and how an offending value is described in them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::json {

// Descriptions of an offending value ("found" in the failure texts).
std::string describe_bool(bool value);               // boolean `true`
std::string describe_unsigned(std::uint64_t value);  // integer `5`
std::string describe_signed(std::int64_t value);     // integer `-1`
std::string describe_float(double value);            // floating point `1.5`
std::string describe_string(std::string_view text);  // string "a\"b"

// Shortest digits that read back as the same double: plain with a point when
// 1e-5 <= |x| < 1e16 (`1.0`, `0.00001`), otherwise with an exponent (`1e20`, `1.5e-7`).
std::string float_text(double value);
// The text in double quotes; quote and backslash escaped, \t \r \n \0, and other control,
// unprintable and combining characters as \u{hex}.
std::string quoted_text(std::string_view text);

// Expectation texts.
std::string struct_text(std::string_view name);                     // struct Name
std::string struct_variant_text(std::string_view enum_and_variant);  // struct variant E::V
std::string with_elements(std::string_view expecting, std::size_t fields);  // ... with N elements
inline constexpr std::string_view field_identifier_text = "field identifier";

// Failure texts.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
// unknown variant `x`, expected one of `a`, `b`, `c` / `a` or `b` / `a`
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
inline constexpr std::string_view single_key_map_text =
    "invalid value: map, expected map with a single key";

// Position of `name` among `names`: by length first, then bytes; allocates nothing.
std::optional<std::size_t> match_name(std::span<const std::string_view> names,
                                      std::string_view name);

}  // namespace nimbrel::json
