#pragma once
// The certificate by which a device shows that its key belongs to the user's identity.
// Built as a JSON value: {"devicePub", "identityPub", "issued", "name", "sig"}, keys in byte order.
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/records/ids.h"
#include "libs/contracts/device_cert_text.h"
#include "platform/base/result.h"
#include "platform/codec/rfc3339.h"
#include "platform/crypto/ed25519.h"
#include "platform/json/record.h"

namespace nimbrel::app {

using contracts::device_cert_label;

struct DeviceCert {
  std::string device_pub;    // base64url of the device's Ed25519 public key
  std::string identity_pub;  // base64url of the identity's Ed25519 public key
  std::string name;          // the device's name
  codec::UtcTime issued;
  std::string sig;  // base64url of the identity key's signature over certificate_text()

  // Certifies `device_pub` (taken as it is) under `signer`. `issued` is cut to whole seconds,
  // so that the JSON `issued` and the signed line say the same instant.
  static DeviceCert new_signed(const crypto::Ed25519KeyPair& signer, std::string device_pub, std::string name,
                               codec::UtcTime issued);

  // `issued` as RFC 3339 with the fewest fraction digits (3, 6 or 9) that hold it.
  nlohmann::json serialize() const;
  // The signed text: label, devicePub, identityPub, name and `issued` cut to whole seconds,
  // joined by line feeds, no line feed at the end.
  std::string certificate_text() const;

  friend bool operator==(const DeviceCert&, const DeviceCert&) = default;
};

constexpr auto json_record(json::tag_t<DeviceCert>) {
  return json::record("DeviceCert",
                      json::required("devicePub", &DeviceCert::device_pub),
                      json::required("identityPub", &DeviceCert::identity_pub),
                      json::required("name", &DeviceCert::name),
                      json::required("issued", &DeviceCert::issued, json::string_then(rfc3339_from_text)),
                      json::required("sig", &DeviceCert::sig));
}

}  // namespace nimbrel::app
