#pragma once
// The one-key record of the commands that work on a whole vault (vault, sync and
// administration commands alike).
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands {

struct VaultArgs {
  std::string vault;

  friend bool operator==(const VaultArgs&, const VaultArgs&) = default;
};
constexpr auto json_record(json::tag_t<VaultArgs>) {
  return json::record("VaultArgs", json::required("vault", &VaultArgs::vault).describe("The vault's id"));
}

}  // namespace nimbrel::app::commands
