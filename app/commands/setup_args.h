#pragma once
// The argument record of the first-run setup command device_link_fingerprint.
#include <string>

#include "platform/json/record.h"

namespace nimbrel::app::commands::setup_args {

struct PayloadArgs {
  std::string payload;  // the scanned device-link QR text

  friend bool operator==(const PayloadArgs&, const PayloadArgs&) = default;
};
constexpr auto json_record(json::tag_t<PayloadArgs>) {
  return json::record("PayloadArgs", json::required("payload", &PayloadArgs::payload).describe("The text of the scanned device-link QR code"));
}

}  // namespace nimbrel::app::commands::setup_args
