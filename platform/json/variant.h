#pragma once
// Enumerations in JSON: a string naming the variant, or an object whose single key names it
// and whose value is the variant's payload (null for a variant without one).
//
// Unit-only enumerations are declared beside the enum, in its namespace, with the names in
// the enumerators' order (enumerators numbered from 0), and written as the name:
//   enum class Shade { light, dark };
//   inline constexpr std::array<std::string_view, 2> shade_names{"light", "dark"};
//   constexpr auto json_enum(json::tag_t<Shade>) { return json::enumeration<Shade>(shade_names); }
// Enumerations with payloads write their decoder with begin_variant / end_variant.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/base/result.h"
#include "platform/json/decoders.h"
#include "platform/json/error.h"
#include "platform/json/reader.h"

namespace nimbrel::json {

struct VariantTag {
  std::size_t index;  // position of the name among the names given
  bool has_payload;   // object form: the reader stands at the payload; end_variant after it
};

// Reads the variant's name. Failures: "unknown variant ..."; an object with no key or more
// than one: "invalid value: map, expected map with a single key" (text checks the keys as it
// meets them, the other dialects count them first); any other value: "invalid type: {found},
// expected string or map" (text: the reader's "expected value").
Result<VariantTag, Error> begin_variant(Reader& reader, std::span<const std::string_view> names);
// After the payload of the object form: no further key may follow.
Result<void, Error> end_variant(Reader& reader);
// A payload-less variant's value: null (the content dialect also takes an empty object);
// otherwise "invalid type: {found}, expected unit".
Result<void, Error> read_unit(Reader& reader);

template <class E, std::size_t N>
struct EnumSpec {
  std::array<std::string_view, N> names;
  constexpr std::string_view name_of(E value) const {
    return names[static_cast<std::size_t>(value)];
  }
};

template <class E, std::size_t N>
constexpr EnumSpec<E, N> enumeration(const std::array<std::string_view, N>& names) {
  return {names};
}

template <class E>
concept Enumeration = requires { json_enum(tag_t<E>{}); };

// The declared name of an enumerator, for writers.
template <Enumeration E>
constexpr std::string_view enum_name(E value) {
  return json_enum(tag_t<E>{}).name_of(value);
}

template <class E>
struct EnumDecoder {
  Result<E, Error> decode(Reader& reader) const {
    static constexpr auto spec = json_enum(tag_t<E>{});
    auto variant = begin_variant(reader, spec.names);
    if (!variant) return fail(variant.error());
    if (variant->has_payload) {
      if (auto unit = read_unit(reader); !unit) return fail(unit.error());
      if (auto end = end_variant(reader); !end) return fail(end.error());
    }
    return static_cast<E>(variant->index);
  }
  void encode(E value, Output& out) const { out.string(enum_name(value)); }
};
template <class E>
inline constexpr EnumDecoder<E> as_enum{};

}  // namespace nimbrel::json
