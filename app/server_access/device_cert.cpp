/*
 * Makes a device certificate in two steps: the fields are filled in first, then the text built
 * from them is signed and the signature stored beside them.
 */
#include "app/server_access/device_cert.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/codec/base64.h"

namespace nimbrel::app {

DeviceCert DeviceCert::new_signed(const crypto::Ed25519KeyPair& signer, std::string device_pub, std::string name,
                                  codec::UtcTime issued) {
  // `sig` stays empty until the text is made, as the text does not include it. The floor cuts 05.9
  // seconds to 05.
  DeviceCert cert{std::move(device_pub), codec::encode_base64url(signer.public_key()), std::move(name),
                  std::chrono::floor<std::chrono::seconds>(issued), {}};
  const std::string text = cert.certificate_text();
  cert.sig = codec::encode_base64url(signer.sign(crypto::as_bytes(text)));
  return cert;
}

nlohmann::json DeviceCert::serialize() const { return *json::to_value(*this); }

std::string DeviceCert::certificate_text() const {
  return contracts::device_cert_text(device_pub, identity_pub, name, issued);
}

}  // namespace nimbrel::app
