#pragma once
// Tagged unions: a std::variant whose alternatives are records, told apart by a tag key. Read
// from an object with the tag anywhere among its keys, or from an array led by the tag; the
// tag is the alternative's name (or, where `numbered`, its position). Reading takes two
// passes: split_tagged finds the tag and keeps the other members whole, then read_alternative
// reads them as the tagged alternative's record, in document order, without positions and
// with null worded "unit value". Written as an object: the tag, then the alternative's fields.
//
//   constexpr std::array<std::string_view, 2> event_names{"switch", "ping"};
//   constexpr json::Tagging event_tagging{"type", "Event", event_names};
//   auto parts = json::split_tagged(reader, event_tagging);
//   auto event = json::read_alternative<std::variant<Switch, Ping>>(std::move(*parts));
//   json::write_tagged(out, event_tagging, *event);
#include <cstddef>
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
