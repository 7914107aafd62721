#include "app/device_cert.h"

#include <nlohmann/json.hpp>

namespace nimbrel::app {

nlohmann::json DeviceCert::serialize() const { return *json::to_value(*this); }

std::string DeviceCert::certificate_text() const {
  std::string out(device_cert_label);
  for (const std::string* line : {&device_pub, &identity_pub, &name}) {
    out += '\n';
    out += *line;
  }
  out += '\n';
  out += codec::format_rfc3339(issued, codec::FractionDigits::none);
  return out;
}

}  // namespace nimbrel::app
