/*
 * Reads base64url text and string members of JSON objects, answering malformed input with an error
 * or an empty optional.
 */
#include "libs/e2e/encodings.h"

#include <nlohmann/json.hpp>

#include "platform/codec/base64.h"

namespace nimbrel::e2e {

Result<codec::Bytes, E2eError> decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  auto bytes = codec::decode_base64url(text);
  if (!bytes) return fail(E2eError::invalid("not base64url"));
  return std::move(*bytes);
}

std::optional<std::string> json_string(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(key);
  // A number or null under the key counts as absent, since get<std::string> would throw on it.
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace nimbrel::e2e
