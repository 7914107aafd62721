/*
 * Reads the next value of a Reader as a string, a boolean, a double, a whole tree or a bounded
 * unsigned integer. Except for the whole tree, the kind is peeked first and decides which typed
 * read follows; a kind that does not fit becomes an invalid-type failure with the expected
 * wording.
 */
#include "platform/json/decoders.h"

#include <nlohmann/json.hpp>

#include "platform/json/messages.h"

namespace nimbrel::json {

Result<std::string, Error> StringDecoder::decode(Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind != Kind::string) return fail(reader.invalid_type(expected));
  return reader.read_string();
}

Result<bool, Error> BoolDecoder::decode(Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind != Kind::boolean) return fail(reader.invalid_type("a boolean"));
  return reader.read_bool();
}

Result<double, Error> F64Decoder::decode(Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  switch (*kind) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::unsigned_integer: return static_cast<double>(reader.read_unsigned());
    case Kind::signed_integer: return static_cast<double>(reader.read_signed());
    case Kind::floating: return reader.read_double();
    default: return fail(reader.invalid_type("f64"));
  }
}

Result<nlohmann::json, Error> AnyDecoder::decode(Reader& reader) const {
  return reader.read_value();
}

namespace detail {

Result<std::uint64_t, Error> read_unsigned(Reader& reader, std::uint64_t max,
                                           std::string_view expected) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  switch (*kind) {
    case Kind::unsigned_integer: {
      const std::uint64_t value = reader.read_unsigned();
      if (value > max) return fail(reader.error(invalid_value(describe_unsigned(value), expected)));
      return value;
    }
    // A negative number is reported as a wrong value, not a wrong type. With a maximum of 65535,
    // -1 and 70000 both give invalid_value, while 1.5 reaches the default and gives invalid_type.
    case Kind::signed_integer: {
      const std::int64_t value = reader.read_signed();
      return fail(reader.error(invalid_value(describe_signed(value), expected)));
    }
    default:
      return fail(reader.invalid_type(expected));
  }
}

}  // namespace detail
}  // namespace nimbrel::json
