/*
 * Gives a device certificate as JSON and as the text built from its fields.
 */
#include "app/device_cert.h"

#include <nlohmann/json.hpp>

namespace nimbrel::app {

nlohmann::json DeviceCert::serialize() const { return *json::to_value(*this); }

std::string DeviceCert::certificate_text() const {
  return contracts::device_cert_text(device_pub, identity_pub, name, issued);
}

}  // namespace nimbrel::app
