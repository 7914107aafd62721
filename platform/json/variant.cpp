/*
 * Decodes the two JSON spellings of an enumeration value in steps that share the position of one
 * Reader. begin_variant consumes the name and reports through has_payload whether a value is still
 * to be read. If so, the caller reads it, with read_unit for a variant that carries nothing, and
 * then calls end_variant to consume the object's end. After the string form neither call is due,
 * for the name was the whole value.
 */
#include "platform/json/variant.h"

#include "platform/json/messages.h"

namespace nimbrel::json {

Result<VariantTag, Error> begin_variant(Reader& reader, std::span<const std::string_view> names) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind == Kind::string) {
    const std::string name = reader.read_string();
    const auto index = match_name(names, name);
    if (!index) return fail(reader.error(unknown_variant(name, names)));
    return VariantTag{*index, false};
  }
  if (*kind == Kind::object) {
    // Text input skips this count: `{}` fails below at the missing key, and `{"a":null,"b":null}`
    // only in end_variant, after the first payload.
    if (reader.dialect() != Dialect::text && reader.peeked_length() != 1) {
      return fail(reader.error(std::string(single_key_map_text)));
    }
    reader.enter_object();
    auto key = reader.next_key();
    if (!key) return fail(key.error());
    if (!*key) return fail(reader.error(std::string(single_key_map_text)));
    const auto index = match_name(names, **key);
    if (!index) return fail(reader.error(unknown_variant(**key, names)));
    return VariantTag{*index, true};
  }
  if (reader.dialect() == Dialect::text) return fail(reader.error("expected value"));
  return fail(reader.invalid_type("string or map"));
}

Result<void, Error> end_variant(Reader& reader) {
  auto key = reader.next_key();
  if (!key) return fail(key.error());
  if (*key) return fail(reader.error(std::string(single_key_map_text)));
  return {};
}

Result<void, Error> read_unit(Reader& reader) {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  if (*kind == Kind::null) {
    reader.read_null();
    return {};
  }
  if (*kind == Kind::object && reader.dialect() == Dialect::content &&
      reader.peeked_length() == 0) {
    reader.enter_object();
    // Steps past the closing brace, so that the reader stands behind the empty object as it would
    // behind null.
    auto end = reader.next_key();
    if (!end) return fail(end.error());
    return {};
  }
  return fail(reader.invalid_type("unit"));
}

}  // namespace nimbrel::json
