/*
 * Builds the errors for YAML that parsed but does not fit a record. Each public builder only words
 * its message; invalid_at then adds the kind `invalid` and the position of the value at fault.
 * describe supplies the part of a type error that says what was found.
 */
#include "platform/yaml/record_errors.h"

#include "platform/yaml/scalar.h"

namespace nimbrel::yaml {

namespace {

YamlError invalid_at(const Value& value, std::string message) {
  return YamlError{YamlErrorKind::invalid, std::move(message), value.position()};
}

}  // namespace

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return "unit value";
    // scalar_text is empty only for sequences and mappings, so it can be dereferenced for the
    // three scalar kinds here.
    case Kind::boolean: return "boolean `" + *scalar_text(value) + "`";
    case Kind::integer: return "integer `" + *scalar_text(value) + "`";
    case Kind::floating: return "floating point `" + *scalar_text(value) + "`";
    case Kind::string: {
      std::string text = "string \"";
      for (char c : *value.as_string()) {
        // Only the quote and the backslash are escaped, to keep the end of the string visible: a"b
        // is shown as "a\"b". Line breaks and other control characters go into the message as they
        // are.
        if (c == '"' || c == '\\') text += '\\';
        text += c;
      }
      return text + "\"";
    }
    case Kind::sequence: return "sequence";
    case Kind::mapping: return "map";
  }
  return {};
}

YamlError invalid_type(const Value& found, std::string_view expected) {
  return invalid_at(found,
                    "invalid type: " + describe(found) + ", expected " + std::string(expected));
}

YamlError invalid_length(const Value& sequence, std::string_view expected) {
  const Sequence* items = sequence.as_sequence();
  // A value that is not a sequence counts as length 0 rather than being dereferenced as null.
  const std::size_t length = items != nullptr ? items->size() : 0;
  return invalid_at(
      sequence, "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

YamlError missing_field(const Value& mapping, std::string_view name) {
  return invalid_at(mapping, "missing field `" + std::string(name) + "`");
}

// `name` is what the message quotes; `found` gives only the position, so the two need not hold the
// same text.
YamlError unknown_variant(const Value& found, std::string_view name,
                          std::span<const std::string_view> expected) {
  std::string message = "unknown variant `" + std::string(name) + "`, expected ";
  if (expected.empty()) {
    message += "nothing";
  } else if (expected.size() == 1) {
    message += "`" + std::string(expected[0]) + "`";
  } else if (expected.size() == 2) {
    message += "`" + std::string(expected[0]) + "` or `" + std::string(expected[1]) + "`";
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) message += ", ";
      message += "`" + std::string(expected[i]) + "`";
    }
  }
  return invalid_at(found, std::move(message));
}

YamlError invalid_value(const Value& found, std::string message) {
  return invalid_at(found, std::move(message));
}

}  // namespace nimbrel::yaml
