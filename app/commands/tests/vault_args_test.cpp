#include "app/commands/vault_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands {
namespace {

using test::decodes;
using test::fails;

TEST(VaultArgs, OneKeyRecord) {
  test::check_all({
      decodes(R"({"vault": "v"})", VaultArgs{"v"}),
      decodes(R"(["v"])", VaultArgs{"v"}),
      decodes(R"({"vault": "v", "other": [1, {"x": null}]})", VaultArgs{"v"}),
      // The parsed value keeps a repeated key's last value.
      decodes(R"({"vault": "a", "vault": "b"})", VaultArgs{"b"}),
      fails<VaultArgs>(R"({})", "missing field `vault`"),
      fails<VaultArgs>(R"({"Vault": "v"})", "missing field `vault`"),
      fails<VaultArgs>(R"({"vault": null})", "invalid type: null, expected a string"),
      fails<VaultArgs>(R"([])", "invalid length 0, expected struct VaultArgs with 1 element"),
      fails<VaultArgs>(R"(["v", "w"])", "invalid length 2, expected fewer elements in array"),
      fails<VaultArgs>(R"(true)", "invalid type: boolean `true`, expected struct VaultArgs"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands
