#pragma once
// Records: a named list of fields read from a JSON object by key or from a JSON array by
// position, and written as an object with the keys in declared order. A record is declared
// beside its struct, in its namespace, one line per field:
//
//   struct Move {
//     std::string from, to;
//     std::optional<std::uint64_t> after_step;
//   };
//   constexpr auto json_record(json::tag_t<Move>) {
//     return json::record("Move",
//                         json::required("from", &Move::from),
//                         json::required("to", &Move::to),
//                         json::optional("afterStep", &Move::after_step));
//   }
//
// and read with json::from_text<Move>(text) or json::from_value<Move>(value), written with
// json::to_text(move) or json::to_value(move).
//
// Presence: required (must be there), optional (absent or null: none; the member is a
// std::optional), defaulted (absent: the member keeps the value the struct's default member
// initializer gives it; null is decoded like any other value). The decoder is chosen from the
// member's type (std::string, bool, std::uint64_t/32/16, double, nlohmann::json, std::vector,
// std::optional, std::map<std::string, V>, records, enumerations); give one as the third
// argument otherwise, e.g. json::as_usize or json::string_then(parse_code). A record that
// holds itself names its decoder too (json::list_of(json::as_record<Node>)): where the
// member's type is looked at, its own declaration is not complete yet.
//
// Writing: every field is written, in declared order, except an optional one that is none
// (left out; `.null_if_absent()` writes null instead) and a defaulted one marked
// `.omit_if_default()` that equals the record's default (what reading the absent key gives).
// The field's decoder writes the value (decoders.h); keys kept by keep_unknown follow the
// fields, those that name a field left out.
//
// Describing: `.describe("…")` gives a field a short text for readers of its schema
// (schema.h writes a record's JSON Schema from its fields); `.range(lo, hi)` and
// `.one_of(names)` bound what the schema offers without changing what is read. All of it is
// kept in the constexpr record and costs nothing while reading or writing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/json/decoders.h"
#include "platform/json/error.h"
#include "platform/json/messages.h"
#include "platform/json/reader.h"
#include "platform/json/variant.h"

namespace nimbrel::json {

template <class T>
concept Record = requires { json_record(tag_t<T>{}); };

template <class T>
struct RecordDecoder {
  Result<T, Error> decode(Reader& reader) const;
  void encode(const T& value, Output& out) const;
};
template <class T>
inline constexpr RecordDecoder<T> as_record{};

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class V, class A>
struct is_vector<std::vector<V, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class V>
struct is_optional<std::optional<V>> : std::true_type {};
template <class T>
struct is_text_map : std::false_type {};
template <class V, class C, class A>
struct is_text_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class>
inline constexpr bool always_false = false;
// nlohmann::json, named through a template parameter so that this header needs only its
// declaration.
template <class>
struct json_of {
  using type = nlohmann::json;
};

// The record as reading an empty object leaves it.
template <class T>
const T& record_defaults() {
  static const T defaults{};
  return defaults;
}
}  // namespace detail

// The decoder a member of type M gets when the declaration names none.
template <class M>
constexpr auto default_decoder() {
  if constexpr (std::is_same_v<M, std::string>) {
    return as_string;
  } else if constexpr (std::is_same_v<M, bool>) {
    return as_bool;
  } else if constexpr (std::is_same_v<M, std::uint64_t>) {
    return as_u64;
  } else if constexpr (std::is_same_v<M, std::uint32_t>) {
    return as_u32;
  } else if constexpr (std::is_same_v<M, std::uint16_t>) {
    return as_u16;
  } else if constexpr (std::is_same_v<M, double>) {
    return as_f64;
  } else if constexpr (std::is_same_v<M, nlohmann::json>) {
    return as_any;
  } else if constexpr (detail::is_vector<M>::value) {
    return list_of(default_decoder<typename M::value_type>());
  } else if constexpr (detail::is_optional<M>::value) {
    return optional_of(default_decoder<typename M::value_type>());
  } else if constexpr (detail::is_text_map<M>::value) {
    return map_of(default_decoder<typename M::mapped_type>());
  } else if constexpr (Record<M>) {
    return as_record<M>;
  } else if constexpr (Enumeration<M>) {
    return as_enum<M>;
  } else {
    static_assert(detail::always_false<M>, "no decoder for this member type: name one");
  }
}

enum class Presence : std::uint8_t { required, optional, defaulted };

// When a field is left out of what is written (see the top of this file).
enum class Omit : std::uint8_t { never, if_absent, if_default };

// What a field tells the readers of its schema; reading and writing ignore it.
struct FieldNotes {
  std::string_view description{};
  // Listed among the schema's required keys though reading leaves the field optional: for a
  // caller that checks presence itself, with its own message.
  bool listed_required = false;
  bool bounded = false;  // minimum and maximum below are offered
  std::int64_t minimum = 0;
  std::int64_t maximum = 0;
  std::span<const std::string_view> choices{};  // the strings offered, in this order
};

template <Presence P, class T, class M, class D,
          Omit O = P == Presence::optional ? Omit::if_absent : Omit::never>
struct Field {
  using record_type = T;
  using member_type = M;
  using decoder_type = D;
  static constexpr Presence presence = P;

  std::string_view key;
  M T::*member;
  D decoder;
  FieldNotes notes{};

  Result<void, Error> read(Reader& reader, T& out) const {
    if constexpr (P == Presence::optional) {
      auto kind = reader.peek();
      if (!kind) return fail(kind.error());
      if (*kind == Kind::null) {
        reader.read_null();
        (out.*member).reset();
        return {};
      }
    }
    auto value = decode_with(decoder, reader);
    if (!value) return fail(value.error());
    out.*member = std::move(*value);
    return {};
  }

  void absent(T& out) const {
    if constexpr (P == Presence::optional) (out.*member).reset();
  }

  void write(const T& in, Output& out) const {
    const M& value = in.*member;
    if constexpr (O == Omit::if_absent) {
      if (!value) return;
    } else if constexpr (O == Omit::if_default) {
      if (value == detail::record_defaults<T>().*member) return;
    }
    out.key(key);
    if constexpr (P == Presence::optional) {
      if (!value) {
        out.null();
        return;
      }
      encode_with(decoder, *value, out);
    } else {
      encode_with(decoder, value, out);
    }
  }

  // An optional field that is none is written as null.
  constexpr Field<P, T, M, D, Omit::never> null_if_absent() const
    requires(P == Presence::optional)
  {
    return {key, member, decoder, notes};
  }
  // A defaulted field is left out while it equals the record's default.
  constexpr Field<P, T, M, D, Omit::if_default> omit_if_default() const
    requires(P == Presence::defaulted)
  {
    return {key, member, decoder, notes};
  }

  constexpr Field describe(std::string_view text) const {
    Field out = *this;
    out.notes.description = text;
    return out;
  }
  constexpr Field range(std::int64_t lo, std::int64_t hi) const {
    Field out = *this;
    out.notes.bounded = true;
    out.notes.minimum = lo;
    out.notes.maximum = hi;
    return out;
  }
  constexpr Field one_of(std::span<const std::string_view> names) const {
    Field out = *this;
    out.notes.choices = names;
    return out;
  }
  constexpr Field listed_required() const
    requires(P != Presence::required)
  {
    Field out = *this;
    out.notes.listed_required = true;
    return out;
  }
  // Whether the schema lists the field as required.
  constexpr bool schema_required() const { return P == Presence::required || notes.listed_required; }
};

template <class T, class M, class D>
constexpr auto required(std::string_view key, M T::*member, D decoder) {
  return Field<Presence::required, T, M, D>{key, member, decoder};
}
template <class T, class M>
constexpr auto required(std::string_view key, M T::*member) {
  return required(key, member, default_decoder<M>());
}
template <class T, class V, class D>
constexpr auto optional(std::string_view key, std::optional<V> T::*member, D decoder) {
  return Field<Presence::optional, T, std::optional<V>, D>{key, member, decoder};
}
template <class T, class V>
constexpr auto optional(std::string_view key, std::optional<V> T::*member) {
  return optional(key, member, default_decoder<V>());
}
template <class T, class M, class D>
constexpr auto defaulted(std::string_view key, M T::*member, D decoder) {
  return Field<Presence::defaulted, T, M, D>{key, member, decoder};
}
template <class T, class M>
constexpr auto defaulted(std::string_view key, M T::*member) {
  return defaulted(key, member, default_decoder<M>());
}

struct NoExtra {};

template <class T, class Extra, class... F>
class RecordSpec {
 public:
  static constexpr std::size_t field_count = sizeof...(F);

  constexpr RecordSpec(std::string_view prefix, std::string_view name, bool array_form,
                       Extra extra, std::tuple<F...> fields, bool lenient = false)
      : prefix_(prefix),
        name_(name),
        array_form_(array_form),
        lenient_(lenient),
        extra_(extra),
        fields_(fields) {}

  // Keys that name no field are kept, each with its whole value, in this map member
  // (std::map<std::string, nlohmann::json>); a repeated one keeps the last.
  template <class M>
  constexpr RecordSpec<T, M T::*, F...> keep_unknown(M T::*member) const {
    return {prefix_, name_, array_form_, member, fields_, lenient_};
  }
  // Refuses the array form: an array is then a value of the wrong type.
  constexpr RecordSpec object_only() const {
    return {prefix_, name_, false, extra_, fields_, lenient_};
  }
  // A member whose value its field refuses reads as if the key were absent (in the object
  // form), instead of failing the record: for a writer that guesses, like a model filling
  // in tool arguments.
  constexpr RecordSpec absent_when_refused() const {
    return {prefix_, name_, array_form_, extra_, fields_, true};
  }

  std::string_view name() const { return name_; }
  const std::tuple<F...>& fields() const { return fields_; }

  // "struct Name" or "struct variant Enum::Variant".
  std::string expecting() const {
    std::string out(prefix_);
    out += name_;
    return out;
  }

  Result<T, Error> decode(Reader& reader) const {
    auto kind = reader.peek();
    if (!kind) return fail(kind.error());
    if (*kind == Kind::object) return decode_keyed(reader);
    if (*kind == Kind::array && array_form_) return decode_positional(reader);
    return fail(reader.invalid_type(expecting()));
  }

  void encode(const T& value, Output& out) const {
    out.begin_object();
    encode_fields(value, out);
    out.end_object();
  }

  // The members alone, into an object the caller opened (a tagged union's, say).
  void encode_fields(const T& value, Output& out) const {
    each_field([&](auto i) {
      std::get<decltype(i)::value>(fields_).write(value, out);
      return true;
    });
    if constexpr (!std::is_same_v<Extra, NoExtra>) {
      for (const auto& [key, kept] : value.*extra_) {
        if (names_field(key)) continue;  // the field's own value wins
        out.key(key);
        out.value(kept);
      }
    }
  }

  // Whether `key` is the key of one of the fields.
  bool names_field(std::string_view key) const { return find(key) != field_count; }

 private:
  template <class Step>
  static bool each_field(Step&& step) {  // stops at the first step that returns false
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (step(std::integral_constant<std::size_t, I>{}) && ...);
    }(std::index_sequence_for<F...>{});
  }

  std::size_t find(std::string_view key) const {
    std::size_t found = field_count;
    each_field([&](auto i) {
      const std::string_view name = std::get<decltype(i)::value>(fields_).key;
      if (name.size() == key.size() && name == key) {
        found = decltype(i)::value;
        return false;
      }
      return true;
    });
    return found;
  }

  Result<void, Error> read_field(std::size_t index, Reader& reader, T& out) const {
    Result<void, Error> result;
    each_field([&](auto i) {
      if (decltype(i)::value != index) return true;
      result = std::get<decltype(i)::value>(fields_).read(reader, out);
      return false;
    });
    return result;
  }

  // The member's value taken whole, then read on its own: whether the field took it.
  template <class U, class J = typename detail::json_of<U>::type>
  Result<bool, Error> read_field_leniently(std::size_t index, Reader& reader, T& out) const {
    J slot;
    if (auto kept = reader.read_value_into(slot); !kept) return fail(kept.error());
    Reader alone = Reader::from_value(slot);
    auto read = read_field(index, alone, out);
    return read.has_value();
  }

  Result<T, Error> decode_keyed(Reader& reader) const {
    reader.enter_object();
    return decode_rest(reader, std::nullopt);
  }

 public:
  // The rest of an object the reader is inside, as if it were the whole object, except that
  // `taken` (a key read before, say a tag) may not come again.
  Result<T, Error> decode_rest(Reader& reader, std::optional<std::string_view> taken) const {
    T out{};
    std::array<bool, field_count> seen{};
    for (;;) {
      auto key = reader.next_key();
      if (!key) return fail(key.error());
      if (!*key) break;
      if (taken && **key == *taken) return fail(reader.error(duplicate_field(*taken)));
      const std::size_t index = find(**key);
      if (index == field_count) {
        if constexpr (std::is_same_v<Extra, NoExtra>) {
          if (auto skipped = reader.skip(); !skipped) return fail(skipped.error());
        } else {
          auto& slot = (out.*extra_)[std::string(**key)];
          if (auto kept = reader.read_value_into(slot); !kept) return fail(kept.error());
        }
        continue;
      }
      if (seen[index]) return fail(reader.error(duplicate_field(**key)));
      if (lenient_) {
        if (auto read = read_field_leniently<T>(index, reader, out); !read) {
          return fail(read.error());
        } else if (!*read) {
          continue;  // refused: absent
        }
        seen[index] = true;
        continue;
      }
      seen[index] = true;
      if (auto read = read_field(index, reader, out); !read) return fail(read.error());
    }
    Result<void, Error> missing;
    each_field([&](auto i) {
      const auto& field = std::get<decltype(i)::value>(fields_);
      if (seen[decltype(i)::value]) return true;
      if (field.presence == Presence::required) {
        missing = fail(reader.error(missing_field(field.key)));
        return false;
      }
      field.absent(out);
      return true;
    });
    if (!missing) return fail(missing.error());
    return out;
  }

 private:
  Result<T, Error> decode_positional(Reader& reader) const {
    T out{};
    reader.enter_array();
    bool ended = false;
    Result<void, Error> result;
    each_field([&](auto i) {
      const auto& field = std::get<decltype(i)::value>(fields_);
      if (!ended) {
        auto more = reader.next_element();
        if (!more) {
          result = fail(more.error());
          return false;
        }
        ended = !*more;
      }
      if (ended) {
        if (field.presence == Presence::required) {
          result = fail(reader.error(
              invalid_length(decltype(i)::value, with_elements(expecting(), field_count))));
          return false;
        }
        field.absent(out);
        return true;
      }
      result = field.read(reader, out);
      return result.has_value();
    });
    if (!result) return fail(result.error());
    if (!ended) {
      auto more = reader.next_element();
      if (!more) return fail(more.error());
      if (*more) return fail(reader.extra_elements(field_count));
    }
    return out;
  }

  std::string_view prefix_;
  std::string_view name_;
  bool array_form_;
  bool lenient_;
  Extra extra_;
  std::tuple<F...> fields_;
};

namespace detail {
template <class T, class... F>
struct first_record {
  using type = T;
};
template <class F0, class... F>
struct first_record<void, F0, F...> {
  using type = typename F0::record_type;
};
}  // namespace detail

// A record "struct {name}". Give the type when the record has no fields: record<Empty>("Empty").
template <class T = void, class... F>
constexpr auto record(std::string_view name, F... fields) {
  using R = typename detail::first_record<T, F...>::type;
  static_assert(!std::is_void_v<R>, "name the record type when it has no fields");
  static_assert((std::is_same_v<R, typename F::record_type> && ...),
                "every field must belong to the record");
  return RecordSpec<R, NoExtra, F...>("struct ", name, true, NoExtra{},
                                      std::tuple<F...>(fields...));
}

// A variant that carries named keys: "struct variant {enum_and_variant}" (e.g. "WsEvent::Change").
template <class T = void, class... F>
constexpr auto variant_record(std::string_view enum_and_variant, F... fields) {
  using R = typename detail::first_record<T, F...>::type;
  static_assert(!std::is_void_v<R>, "name the record type when it has no fields");
  return RecordSpec<R, NoExtra, F...>("struct variant ", enum_and_variant, true, NoExtra{},
                                      std::tuple<F...>(fields...));
}

template <class T>
Result<T, Error> RecordDecoder<T>::decode(Reader& reader) const {
  static constexpr auto spec = json_record(tag_t<T>{});
  return spec.decode(reader);
}

template <class T>
void RecordDecoder<T>::encode(const T& value, Output& out) const {
  static constexpr auto spec = json_record(tag_t<T>{});
  spec.encode(value, out);
}

// Whether `key` is the key of one of the record's fields.
template <Record T>
bool names_field(std::string_view key) {
  static constexpr auto spec = json_record(tag_t<T>{});
  return spec.names_field(key);
}

// Reads one whole JSON text with `decoder`; only whitespace may follow the value.
template <class D>
auto from_text(std::string_view text, const D& decoder, ReadOptions options = {})
    -> Result<decoded_t<D>, Error> {
  Reader reader = Reader::from_text(text, options);
  auto value = decode_with(decoder, reader);
  if (!value) return fail(value.error());
  if (auto end = reader.finish(); !end) return fail(end.error());
  return value;
}
template <class T>
Result<T, Error> from_text(std::string_view text, ReadOptions options = {}) {
  return from_text(text, default_decoder<T>(), options);
}

// Reads an already parsed value with `decoder`.
template <class D>
auto from_value(const nlohmann::json& value, const D& decoder, ReadOptions options = {})
    -> Result<decoded_t<D>, Error> {
  Reader reader = Reader::from_value(value, options);
  return decode_with(decoder, reader);
}
template <class T>
Result<T, Error> from_value(const nlohmann::json& value, ReadOptions options = {}) {
  return from_value(value, default_decoder<T>(), options);
}

}  // namespace nimbrel::json

namespace nimbrel::json {

// Writes `value` with `codec` (any decoder that can encode). Fails only where a value cannot
// be written: a string that is not UTF-8 (unless the options replace it), or a failure that
// a converter's format gives.
template <class V, class D>
Result<std::string, Error> to_text(const V& value, const D& codec, TextOptions options = {}) {
  Output out;
  encode_with(codec, value, out);
  return std::move(out).text(options);
}
template <class T>
Result<std::string, Error> to_text(const T& value, TextOptions options = {}) {
  return to_text(value, default_decoder<T>(), options);
}

// The same as a parsed value: objects then hold their keys in ascending byte order, and
// strings are not checked.
template <class V, class D, class J = nlohmann::json>
Result<J, Error> to_value(const V& value, const D& codec) {
  Output out;
  encode_with(codec, value, out);
  return std::move(out).json_value();
}
template <class T, class J = nlohmann::json>
Result<J, Error> to_value(const T& value) {
  return to_value(value, default_decoder<T>());
}

}  // namespace nimbrel::json
