/*
 * Derives the new device's link keys afresh from its seed on each call, and hashes the two public
 * keys into the text the user compares.
 */
#include "app/identity/link_keys.h"

#include "app/records/ids.h"
#include "libs/contracts/key_derivation.h"
#include "libs/contracts/key_labels.h"
#include "platform/codec/base64.h"

namespace nimbrel::app::identity {

std::string link_fingerprint(std::string_view device_pub, std::string_view ephemeral_pub) {
  std::string both;
  // The line feed marks where one key ends: base64url text has none, so "ab" with "c" and "a" with
  // "bc" hash differently.
  both.append(device_pub).append("\n").append(ephemeral_pub);
  return fingerprint(crypto::as_bytes(both));
}

NewDeviceLinkKeys new_device_link_keys(crypto::ByteView device_seed, std::string_view server_id,
                                       std::string_view code, std::string_view qr_ephemeral_pub) {
  const auto device_key = contracts::signing_key_from_seed(device_seed, contracts::device_key_label(server_id));
  LinkSecret secret = contracts::derive_secret(device_seed, contracts::link_secret_label(code, qr_ephemeral_pub));
  // Must run before the return below moves the secret away.
  std::string ephemeral_pub = link_public_key(secret);
  return {codec::encode_base64url(device_key.public_key()), std::move(ephemeral_pub), std::move(secret)};
}

}  // namespace nimbrel::app::identity
