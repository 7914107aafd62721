#pragma once
// The text that a device certificate's signature covers. The issuer of certificates, the
// application and the encryption engine must produce the same bytes, so it is built here once.
#include <string>
#include <string_view>

#include "libs/contracts/key_labels.h"
#include "platform/codec/rfc3339.h"

namespace nimbrel::contracts {

// Label, devicePub, identityPub, name and `issued` in UTC cut to whole seconds, joined by
// line feeds, no line feed at the end. The three texts are used exactly as carried.
std::string device_cert_text(std::string_view device_pub, std::string_view identity_pub,
                             std::string_view name, codec::UtcTime issued);

}  // namespace nimbrel::contracts
