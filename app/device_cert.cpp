#include "app/device_cert.h"

#include <nlohmann/json.hpp>

namespace nimbrel::app {

nlohmann::json DeviceCert::serialize() const {
  return {{"devicePub", device_pub},
          {"identityPub", identity_pub},
          {"name", name},
          {"issued", codec::format_rfc3339(issued)},
          {"sig", sig}};
}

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

Result<codec::UtcTime, std::string> parse_issued(std::string text) {
  auto time = codec::parse_rfc3339(text);
  if (!time) return fail(std::string(codec::describe(time.error())));
  return *time;
}

}  // namespace nimbrel::app
