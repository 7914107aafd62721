#include "app/commands/vaults_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::vaults_args {
namespace {

using test::decodes;
using test::fails;

TEST(VaultsArgs, CreateAndCopy) {
  test::check_all({
      decodes(R"({"server": "s", "name": "n", "template": null, "extra": 1})", CreateArgs{"s", "n"}),
      decodes(R"(["s", "n", "journal"])", CreateArgs{"s", "n", "journal"}),
      fails<CreateArgs>(R"({"server": "s"})", "missing field `name`"),
      fails<CreateArgs>(R"(["s"])", "invalid length 1, expected struct CreateArgs with 3 elements"),

      decodes(R"(["v"])", AddCopyArgs{"v"}),
      decodes(R"({"vault": "v", "path": "/home/me/v"})", AddCopyArgs{"v", "/home/me/v"}),
      fails<AddCopyArgs>(R"([])", "invalid length 0, expected struct AddCopyArgs with 2 elements"),
  });
}

TEST(VaultsArgs, Members) {
  test::check_all({
      decodes(R"({"vault": "v", "mode": "link", "role": "editor"})", InviteArgs{"v", "link", "editor"}),
      fails<InviteArgs>(R"({"vault": "v", "role": "r"})", "missing field `mode`"),
      fails<InviteArgs>(R"(["v", "link"])", "invalid length 2, expected struct InviteArgs with 3 elements"),

      decodes(R"(["v", "u", "none"])", MemberSetArgs{"v", "u", "none"}),
      fails<MemberSetArgs>(R"(["v", "u", "none", "x"])",
                           "invalid length 4, expected fewer elements in array"),

      decodes(R"({"vault": "v", "enabled": true})", MemberServerArgs{"v", true}),
      decodes(R"(["v", false])", MemberServerArgs{"v", false}),
      fails<MemberServerArgs>(R"({"vault": "v", "enabled": null})",
                              "invalid type: null, expected a boolean"),
      fails<MemberServerArgs>(R"({"vault": "v", "enabled": "true"})",
                              "invalid type: string \"true\", expected a boolean"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::vaults_args
