/*
 * Pins how JSON arguments for the server commands decode into their structs and which message a
 * bad input gives. Each case pairs a JSON text with either the expected struct (`decodes`) or the
 * exact error text (`fails`), and `check_all` takes the whole list. The same struct can arrive as
 * an object, read by key, or as an array, read by position, so changing the order of fields
 * changes the array form.
 */
#include "app/commands/servers_args.h"

#include "app/commands/tests/decode_cases.h"

namespace nimbrel::app::commands::servers_args {
namespace {

using test::decodes;
using test::fails;

// A null keeps its place in an array: in `["L", null, "P"]` the username is unset and P still
// lands in profile. Optional fields at the end may be left off, yet the length error for `[]`
// counts all 3.
TEST(ServersArgs, EnrollAndLogin) {
  test::check_all({
      decodes(R"({"link": "L"})", EnrollArgs{"L"}),
      decodes(R"(["L"])", EnrollArgs{"L"}),
      decodes(R"(["L", "U"])", EnrollArgs{"L", "U"}),
      decodes(R"(["L", null, "P"])", EnrollArgs{"L", std::nullopt, "P"}),
      decodes(R"({"link": "L", "username": "U", "profile": "P"})", EnrollArgs{"L", "U", "P"}),
      fails<EnrollArgs>(R"([])", "invalid length 0, expected struct EnrollArgs with 3 elements"),

      decodes(R"({"url": "U", "profile": null})", LoginArgs{"U"}),
      decodes(R"(["U", "P"])", LoginArgs{"U", "P"}),
      decodes(R"(["U"])", LoginArgs{"U"}),
      fails<LoginArgs>(R"({"profile": "P"})", "missing field `url`"),
  });
}

// A required field that is missing is reported by name in an object but by length in an array.
TEST(ServersArgs, OneServerOrDevice) {
  test::check_all({
      decodes(R"(["U"])", UrlArgs{"U"}),
      fails<UrlArgs>(R"({})", "missing field `url`"),
      decodes(R"({"link": "L"})", LinkArgs{"L"}),
      fails<LinkArgs>(R"([1])", "invalid type: integer `1`, expected a string"),
      decodes(R"({"server": "S"})", ServerArgs{"S"}),
      fails<ServerArgs>(R"([])", "invalid length 0, expected struct ServerArgs with 1 element"),
      decodes(R"({"server": "S", "device": "D"})", DeviceArgs{"S", "D"}),
      decodes(R"(["S", "D"])", DeviceArgs{"S", "D"}),
      fails<DeviceArgs>(R"(["S"])", "invalid length 1, expected struct DeviceArgs with 2 elements"),
      fails<DeviceArgs>(R"(null)", "invalid type: null, expected struct DeviceArgs"),
  });
}

TEST(ServersArgs, TunnelArgsNeedsNoField) {
  test::check_all({
      decodes(R"({})", TunnelArgs{}),
      decodes(R"([])", TunnelArgs{}),
      decodes(R"({"server": null})", TunnelArgs{}),
      decodes(R"([null])", TunnelArgs{}),
      decodes(R"({"server": "A"})", TunnelArgs{"A"}),
      decodes(R"(["A"])", TunnelArgs{"A"}),
      fails<TunnelArgs>(R"(["A", "B"])", "invalid length 2, expected fewer elements in array"),
      fails<TunnelArgs>(R"("A")", "invalid type: string \"A\", expected struct TunnelArgs"),
  });
}

}  // namespace
}  // namespace nimbrel::app::commands::servers_args
