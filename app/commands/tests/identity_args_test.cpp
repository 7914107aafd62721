/*
 * Checks how the arguments of the identity and device-link commands decode from JSON. Each row
 * pairs a JSON text with the struct it must give or with the exact error text, and check_all takes
 * the table as a whole. The structs can be written as an object by field name or as an array by
 * position, so the rows cover both forms, with values missing, null or left over.
 */
#include "app/commands/identity_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::identity_args {
namespace {

using test::decodes;
using test::fails;

// An optional value may be absent or null. keepAnyway may be absent too, but as a plain boolean it
// refuses null. In an array, position decides: to give keepAnyway, the server before it must be
// filled with null. The length error names the full number of fields even where fewer would do:
// one element is told to be 4, although two are enough.
TEST(IdentityArgs, CreateAndRestore) {
  test::check_all({
      decodes(R"(["Laptop"])", CreateArgs{"Laptop"}),
      decodes(R"({"deviceName": "Laptop", "profileName": "Work"})", CreateArgs{"Laptop", "Work"}),
      fails<CreateArgs>(R"({"profileName": "Work"})", "missing field `deviceName`"),
      fails<CreateArgs>(R"([])", "invalid length 0, expected struct CreateArgs with 2 elements"),
      fails<CreateArgs>(R"(["L", "W", "x"])", "invalid length 3, expected fewer elements in array"),

      decodes(R"({"phrase": "w", "deviceName": "d"})", RestoreArgs{"w", "d"}),
      decodes(R"(["w", "d"])", RestoreArgs{"w", "d"}),
      decodes(R"({"phrase": "w", "deviceName": "d", "server": null})", RestoreArgs{"w", "d"}),
      decodes(R"(["w", "d", "s"])", RestoreArgs{"w", "d", "s"}),
      decodes(R"({"phrase": "w", "deviceName": "d", "server": "s", "keepAnyway": true})",
              RestoreArgs{"w", "d", "s", true}),
      decodes(R"(["w", "d", null, true])", RestoreArgs{"w", "d", std::nullopt, true}),
      fails<RestoreArgs>(R"({"phrase": "w", "deviceName": "d", "keepAnyway": null})",
                         "invalid type: null, expected a boolean"),
      fails<RestoreArgs>(R"([])", "invalid length 0, expected struct RestoreArgs with 4 elements"),
      fails<RestoreArgs>(R"(["w"])", "invalid length 1, expected struct RestoreArgs with 4 elements"),
      fails<RestoreArgs>(R"({"deviceName": "d"})", "missing field `phrase`"),
  });
}

// A null profile decodes like an absent one. A field that is missing in the object form is
// reported by name, in the array form by length.
TEST(IdentityArgs, DeviceLinkAndQr) {
  test::check_all({
      decodes(R"({"server": "s"})", LinkStartArgs{"s"}),
      fails<LinkStartArgs>(R"([])", "invalid length 0, expected struct LinkStartArgs with 1 element"),

      decodes(R"(["c"])", CodeArgs{"c"}),
      fails<CodeArgs>(R"({})", "missing field `code`"),
      fails<CodeArgs>(R"([])", "invalid length 0, expected struct CodeArgs with 1 element"),

      decodes(R"({"code": "c", "fingerprint": "f"})", LinkApproveArgs{"c", "f"}),
      decodes(R"(["c", "f"])", LinkApproveArgs{"c", "f"}),
      fails<LinkApproveArgs>(R"(["c"])",
                             "invalid length 1, expected struct LinkApproveArgs with 2 elements"),

      decodes(R"({"payload": "p", "deviceName": "d", "profile": null})", LinkScanArgs{"p", "d"}),
      decodes(R"(["p", "d"])", LinkScanArgs{"p", "d"}),
      decodes(R"(["p", "d", "P"])", LinkScanArgs{"p", "d", "P"}),
      fails<LinkScanArgs>(R"({"payload": "p", "profile": "P"})", "missing field `deviceName`"),
      fails<LinkScanArgs>(R"([])", "invalid length 0, expected struct LinkScanArgs with 3 elements"),
      fails<LinkScanArgs>(R"(["p"])", "invalid length 1, expected struct LinkScanArgs with 3 elements"),

      decodes(R"(["p"])", QrArgs{"p"}),
      // The QR text comes as a string, never parsed.
      fails<QrArgs>(R"({"payload": 5})", "invalid type: integer `5`, expected a string"),
      fails<QrArgs>(R"({"payload": {"server": "s"}})", "invalid type: map, expected a string"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::identity_args
