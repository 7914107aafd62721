#pragma once
// The one device link this device keeps in progress as the approving side: held in the
// application state, never written to disk, replaced by a new start and emptied by a
// successful approval.
#include <optional>
#include <string>

#include "app/identity/link_seal.h"

namespace nimbrel::app {

struct ScannedKeys {
  std::string device_pub;
  std::string ephemeral_pub;
};

// What a device-link QR code carries.
struct LinkQr {
  std::string server;  // normalised
  std::string code;
  std::string ephemeral_pub;
};

struct DeviceLink {
  std::string server;  // normalised
  std::string code;
  std::optional<ScannedKeys> scanned;
  identity::LinkSecret secret;  // the approving side's link key; wiped when released
};

}  // namespace nimbrel::app
