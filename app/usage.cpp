/*
 * Reads a cost from any JSON number form and builds a Usage's JSON from its record description.
 */
#include "app/usage.h"

#include <nlohmann/json.hpp>

namespace nimbrel::app {

Result<double, json::Error> F64Decoder::decode(json::Reader& reader) const {
  auto kind = reader.peek();
  if (!kind) return fail(kind.error());
  switch (*kind) {
    // A cost written as 3 arrives as an integer and becomes 3.0; beyond 2^53 the conversion may
    // round.
    case json::Kind::unsigned_integer: return static_cast<double>(reader.read_unsigned());
    case json::Kind::signed_integer: return static_cast<double>(reader.read_signed());
    case json::Kind::floating: return reader.read_double();
    default: return fail(reader.invalid_type("f64"));
  }
}

nlohmann::json Usage::serialize() const { return *json::to_value(*this); }

}  // namespace nimbrel::app
