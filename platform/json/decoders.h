#pragma once
// Value decoders: each turns the next value of a Reader into a C++ value or a failure with
// the exact text. A decoder is an object with `decode(Reader&) const`, or any callable taking
// a Reader& and returning Result<V, Error>. The decoders here also write what they read:
// `encode(const V&, Output&) const` hands the value to an Output in the form decode takes.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/base/result.h"
#include "platform/json/error.h"
#include "platform/json/output.h"
#include "platform/json/reader.h"

namespace nimbrel::json {

// Names a type for the lookup of json_record / json_enum declarations (found by ADL).
template <class T>
struct tag_t {
  explicit constexpr tag_t() = default;
};
template <class T>
inline constexpr tag_t<T> tag{};

template <class D>
auto decode_with(const D& decoder, Reader& reader) {
  if constexpr (requires { decoder.decode(reader); }) {
    return decoder.decode(reader);
  } else {
    return decoder(reader);
  }
}

template <class>
inline constexpr bool no_encoder = false;

template <class D, class V>
void encode_with(const D& codec, const V& value, Output& out) {
  if constexpr (requires { codec.encode(value, out); }) {
    codec.encode(value, out);
  } else {
    static_assert(no_encoder<D>, "this decoder cannot write its value: give it an encode member");
  }
}

template <class D>
using decoded_t = typename decltype(decode_with(std::declval<const D&>(),
                                                std::declval<Reader&>()))::value_type;

// A JSON string, the empty one included. `expected` names it in failures.
struct StringDecoder {
  std::string_view expected = "a string";
  Result<std::string, Error> decode(Reader& reader) const;
  void encode(std::string_view text, Output& out) const { out.string(text); }
};
inline constexpr StringDecoder as_string{};

struct BoolDecoder {
  Result<bool, Error> decode(Reader& reader) const;
  void encode(bool value, Output& out) const { out.boolean(value); }
};
inline constexpr BoolDecoder as_bool{};

namespace detail {
Result<std::uint64_t, Error> read_unsigned(Reader& reader, std::uint64_t max,
                                           std::string_view expected);
}

// An integer from 0 to the type's maximum; floats are never converted.
template <std::unsigned_integral U>
struct UnsignedDecoder {
  std::string_view expected;
  Result<U, Error> decode(Reader& reader) const {
    auto value = detail::read_unsigned(reader, std::numeric_limits<U>::max(), expected);
    if (!value) return fail(value.error());
    return static_cast<U>(*value);
  }
  void encode(U value, Output& out) const { out.unsigned_integer(value); }
};
inline constexpr UnsignedDecoder<std::uint64_t> as_u64{"u64"};
inline constexpr UnsignedDecoder<std::uint32_t> as_u32{"u32"};
inline constexpr UnsignedDecoder<std::uint16_t> as_u16{"u16"};
// std::size_t is std::uint64_t here, so the "usize" word must be asked for by name.
inline constexpr UnsignedDecoder<std::size_t> as_usize{"usize"};

// Any JSON number as a double, integers converted; anything else fails with the type word
// "f64". Written as a number, or null when it is not finite.
struct F64Decoder {
  Result<double, Error> decode(Reader& reader) const;
  void encode(double value, Output& out) const { out.floating(value); }
};
inline constexpr F64Decoder as_f64{};

// Any JSON value, null included, taken whole.
struct AnyDecoder {
  Result<nlohmann::json, Error> decode(Reader& reader) const;
  void encode(const nlohmann::json& value, Output& out) const { out.value(value); }
};
inline constexpr AnyDecoder as_any{};

// Null is none; anything else is decoded by `inner`.
template <class D>
struct OptionalDecoder {
  D inner;
  Result<std::optional<decoded_t<D>>, Error> decode(Reader& reader) const {
    auto kind = reader.peek();
    if (!kind) return fail(kind.error());
    if (*kind == Kind::null) {
      reader.read_null();
      return std::optional<decoded_t<D>>();
    }
    auto value = decode_with(inner, reader);
    if (!value) return fail(value.error());
    return std::optional<decoded_t<D>>(std::move(*value));
  }
  // None is null.
  void encode(const std::optional<decoded_t<D>>& value, Output& out) const {
    if (value) {
      encode_with(inner, *value, out);
    } else {
      out.null();
    }
  }
};
template <class D>
constexpr OptionalDecoder<D> optional_of(D inner) {
  return {inner};
}

// A JSON array, each element decoded in order; the first failure wins.
template <class D>
struct ListDecoder {
  D element;
  Result<std::vector<decoded_t<D>>, Error> decode(Reader& reader) const {
    auto kind = reader.peek();
    if (!kind) return fail(kind.error());
    if (*kind != Kind::array) return fail(reader.invalid_type("a sequence"));
    reader.enter_array();
    std::vector<decoded_t<D>> out;
    for (;;) {
      auto more = reader.next_element();
      if (!more) return fail(more.error());
      if (!*more) return out;
      auto value = decode_with(element, reader);
      if (!value) return fail(value.error());
      out.push_back(std::move(*value));
    }
  }
  template <class List>
  void encode(const List& list, Output& out) const {
    out.begin_array();
    for (const auto& element_value : list) encode_with(element, element_value, out);
    out.end_array();
  }
};
template <class D>
constexpr ListDecoder<D> list_of(D element) {
  return {element};
}

namespace detail {
// A text given by a format function, handed to `put` (Output::string or Output::key): a
// string, or Result<std::string, std::string> whose failure text fails the output.
template <class R>
void put_formatted(R&& text, Output& out, void (Output::*put)(std::string_view)) {
  if constexpr (std::is_convertible_v<R, std::string_view>) {
    (out.*put)(text);
  } else if (text) {
    (out.*put)(*text);
  } else {
    out.fail_with(Error{std::string(text.error())});
  }
}
}  // namespace detail

// Turns a member name into a map key: Result<K, std::string>(std::string_view). Keys that
// are not strings are written back with the converter's `format(key)`, which gives the text.
struct TextKey {
  Result<std::string, std::string> operator()(std::string_view key) const {
    return std::string(key);
  }
};

// A JSON object as an ordered map; a key met twice keeps its later value.
template <class K, class D>
struct MapDecoder {
  K key;
  D value;
  using key_type = typename std::invoke_result_t<const K&, std::string_view>::value_type;
  Result<std::map<key_type, decoded_t<D>>, Error> decode(Reader& reader) const {
    auto kind = reader.peek();
    if (!kind) return fail(kind.error());
    if (*kind != Kind::object) return fail(reader.invalid_type("a map"));
    reader.enter_object();
    std::map<key_type, decoded_t<D>> out;
    for (;;) {
      auto name = reader.next_key();
      if (!name) return fail(name.error());
      if (!*name) return out;
      auto k = key(**name);
      if (!k) return fail(reader.error(std::move(k.error())));
      auto v = decode_with(value, reader);
      if (!v) return fail(v.error());
      out.insert_or_assign(std::move(*k), std::move(*v));
    }
  }
  template <class Map>
  void encode(const Map& map, Output& out) const {
    out.begin_object();
    for (const auto& [k, v] : map) {
      if constexpr (std::is_same_v<key_type, std::string>) {
        out.key(k);
      } else {
        detail::put_formatted(key.format(k), out, &Output::key);
      }
      encode_with(value, v, out);
    }
    out.end_object();
  }
};
template <class D>
constexpr MapDecoder<TextKey, D> map_of(D value) {
  return {TextKey{}, value};
}
template <class K, class D>
constexpr MapDecoder<K, D> map_of(K key, D value) {
  return {key, value};
}

// A string checked or converted by `parse`: Result<V, std::string>(std::string). Its failure
// text becomes the message, at the string's place. Written back as the string itself when V
// is std::string, otherwise as `parse.format(value)` (a text, or a Result of one).
template <class F>
struct StringThen {
  F parse;
  std::string_view expected = "a string";
  using value_type = typename std::invoke_result_t<const F&, std::string>::value_type;
  Result<value_type, Error> decode(Reader& reader) const {
    auto text = StringDecoder{expected}.decode(reader);
    if (!text) return fail(text.error());
    auto value = parse(std::move(*text));
    if (!value) return fail(reader.error(std::move(value.error())));
    return std::move(*value);
  }
  void encode(const value_type& value, Output& out) const {
    if constexpr (requires { parse.format(value); }) {
      detail::put_formatted(parse.format(value), out, &Output::string);
    } else if constexpr (std::is_same_v<value_type, std::string>) {
      out.string(value);
    } else {
      static_assert(no_encoder<F>, "give the converter a format(value) member to write it");
    }
  }
};
template <class F>
constexpr StringThen<F> string_then(F parse, std::string_view expected = "a string") {
  return {parse, expected};
}

}  // namespace nimbrel::json
