#include "libs/contracts/device_cert_text.h"

namespace nimbrel::contracts {

std::string device_cert_text(std::string_view device_pub, std::string_view identity_pub,
                             std::string_view name, codec::UtcTime issued) {
  std::string out(device_cert_label);
  // The line feed goes before each text, so an empty name still keeps its line: two line feeds
  // then stand between identity_pub and the time.
  for (std::string_view line : {device_pub, identity_pub, name}) {
    out += '\n';
    out += line;
  }
  out += '\n';
  out += codec::format_rfc3339(issued, codec::FractionDigits::none);
  return out;
}

}  // namespace nimbrel::contracts
