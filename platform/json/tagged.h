#pragma once
// Tagged unions: a std::variant whose alternatives are records, told apart by a tag key. Read
// from an object with the tag anywhere among its keys, or from an array led by the tag; the
// tag is the alternative's name (or, where `numbered`, its position). Reading takes two
// passes: split_tagged finds the tag and keeps the other members whole, then read_alternative
// reads them as the tagged alternative's record, in document order, without positions and
// with null worded "unit value". An object whose tag is its first key can be read in one
// pass instead (read_tag_first), leaving every other case to the two. Written as an object:
// the tag, then the alternative's fields.
//
//   constexpr std::array<std::string_view, 2> event_names{"switch", "ping"};
//   constexpr json::Tagging event_tagging{"type", "Event", event_names};
//   auto parts = json::split_tagged(reader, event_tagging);
//   auto event = json::read_alternative<std::variant<Switch, Ping>>(std::move(*parts));
//   json::write_tagged(out, event_tagging, *event);
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/output.h"
#include "platform/json/reader.h"
#include "platform/json/record.h"

namespace nimbrel::json {

struct Tagging {
  std::string_view key;        // the tag's key, e.g. "type"
  std::string_view enum_name;  // named in "expected internally tagged enum {enum_name}"
  std::span<const std::string_view> names;  // the alternatives' tags, in the variant's order
  bool numbered = false;  // the tag may also be a position 0 <= i < names.size()
};

struct TaggedParts {
  std::size_t tag = 0;  // the alternative's position
  Fragment rest;        // the other members in their order, or the elements after the tag
};

// A tag standing alone: a string equal to one of `names` (exact); its position.
Result<std::size_t, Error> read_tag_name(Reader& reader, std::span<const std::string_view> names);

// The first pass, over the next value of `reader`. Its failures carry the reader's positions.
Result<TaggedParts, Error> split_tagged(Reader& reader, const Tagging& tagging);

// Each alternative read as its record (json::as_record).
struct AlternativeRecord {
  template <class Alt>
  Result<Alt, Error> operator()(tag_t<Alt>, Reader& reader) const {
    return as_record<Alt>.decode(reader);
  }
};

// The second pass: `parts.rest` read as alternative `parts.tag` of V by `read_alt`, called as
// read_alt(tag_t<Alt>{}, reader) -> Result<Alt, Error>.
template <class V, class ReadAlt = AlternativeRecord>
Result<V, Error> read_alternative(TaggedParts parts, const ReadAlt& read_alt = {}) {
  Reader reader = Reader::from_fragment(std::move(parts.rest), {NullWord::unit_value});
  Result<V, Error> out = fail(Error{"unreachable"});
  const auto read_if_tagged = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if (parts.tag != I) return false;
    using Alt = std::variant_alternative_t<I, V>;
    auto alt = read_alt(tag_t<Alt>{}, reader);
    if (alt) {
      out = V(std::in_place_index<I>, std::move(*alt));
    } else {
      out = fail(alt.error());
    }
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (read_if_tagged(std::integral_constant<std::size_t, I>{}) || ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// The rest of an object after its tag, read as the alternative's record (RecordSpec::decode_rest).
struct AlternativeRecordRest {
  template <class Alt>
  Result<Alt, Error> operator()(tag_t<Alt>, Reader& reader, std::string_view tag_key) const {
    static constexpr auto spec = json_record(tag_t<Alt>{});
    return spec.decode_rest(reader, tag_key);
  }
};

// An object whose first key is the tag: the reader is left at the tag's value, which is read.
// None for anything else, or a tag that does not read.
std::optional<std::size_t> read_leading_tag(Reader& reader, const Tagging& tagging);

// One pass over an object whose tag comes first: the alternative's fields are read from the
// rest of the same object by `rest_of(tag_t<Alt>{}, reader, tagging.key)`. None when the value
// is not such an object or anything in it fails: the two passes then decide, and word the
// failure. Where this succeeds the two passes give the same value (they only accept more:
// an empty object as a unit value).
template <class V, class RestOf = AlternativeRecordRest>
std::optional<V> read_tag_first(Reader& reader, const Tagging& tagging, const RestOf& rest_of = {}) {
  const auto tag = read_leading_tag(reader, tagging);
  if (!tag) return std::nullopt;
  std::optional<V> out;
  const auto read_if_tagged = [&]<std::size_t I>(std::integral_constant<std::size_t, I>) {
    if (*tag != I) return false;
    using Alt = std::variant_alternative_t<I, V>;
    auto alt = rest_of(tag_t<Alt>{}, reader, tagging.key);
    if (alt) out.emplace(std::in_place_index<I>, std::move(*alt));
    return true;
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (read_if_tagged(std::integral_constant<std::size_t, I>{}) || ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// {tag key: the alternative's name, then its record's fields}.
template <class V>
void write_tagged(Output& out, const Tagging& tagging, const V& value) {
  out.begin_object();
  out.key(tagging.key);
  out.string(tagging.names[value.index()]);
  std::visit(
      [&]<class Alt>(const Alt& alt) {
        static constexpr auto spec = json_record(tag_t<Alt>{});
        spec.encode_fields(alt, out);
      },
      value);
  out.end_object();
}

}  // namespace nimbrel::json
