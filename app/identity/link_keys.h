#pragma once
// The keys of the two ends of a device link, and the fingerprint the user compares.
//
// The new device's link secret is derived from its device seed, the link code and the
// approving device's key from the QR code, so the setup screen can show the fingerprint
// before the scan, and the fingerprint covers both keys the new device announces: a server
// that swapped the announced link key would show another fingerprint on the approving
// device.
#include <string>
#include <string_view>

#include "app/identity/link_seal.h"
#include "platform/crypto/bytes.h"

namespace nimbrel::app::identity {

// The fingerprint of a scanning device: the first 16 lower-case hexadecimal digits of
// SHA-256 over devicePub, a line feed and ephemeralPub (both as base64url text).
std::string link_fingerprint(std::string_view device_pub, std::string_view ephemeral_pub);

struct NewDeviceLinkKeys {
  std::string device_pub;     // this device's key on the link's server
  std::string ephemeral_pub;  // its link public key
  LinkSecret secret;          // wiped when released
};

// The device key from the device seed with "device" + server id; the link secret from the
// device seed with "link/" + code + "/" + the QR's ephemeralPub.
NewDeviceLinkKeys new_device_link_keys(crypto::ByteView device_seed, std::string_view server_id,
                                       std::string_view code, std::string_view qr_ephemeral_pub);

}  // namespace nimbrel::app::identity
