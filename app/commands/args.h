#pragma once
// What every command's argument record shares: decoding from a JSON value, the record of
// the commands that take no arguments, the one-key record of those that work on a whole
// vault, and a decoding failure as a command error.
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/errors/shell_error.h"
#include "platform/base/result.h"
#include "platform/json/record.h"

namespace nimbrel::app::commands {

// Accepts any object and the empty array.
struct Empty {};
constexpr auto json_record(json::tag_t<Empty>) { return json::record<Empty>("Empty"); }

// The commands that work on a whole vault (vault, sync and administration commands alike).
struct VaultArgs {
  std::string vault;

  friend bool operator==(const VaultArgs&, const VaultArgs&) = default;
};
constexpr auto json_record(json::tag_t<VaultArgs>) {
  return json::record("VaultArgs", json::required("vault", &VaultArgs::vault).describe("The vault's id"));
}

// The record, or the decoding failure's text (without position: values carry none).
template <json::Record X>
Result<X, std::string> deserialize(const nlohmann::json& value) {
  auto decoded = json::from_value<X>(value);
  if (!decoded) return fail(std::move(decoded.error().reason));
  return std::move(*decoded);
}

// A failure becomes bad_request "arguments: {failure}" with empty details.
template <class X>
Result<X, ShellError> argument_error(Result<X, std::string> decoded) {
  if (!decoded) return fail(ShellError::bad_request("arguments: " + decoded.error()));
  return std::move(*decoded);
}

}  // namespace nimbrel::app::commands
