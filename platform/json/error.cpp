/*
 * Builds the message text, adding line and column only when has_position() holds.
 */
#include "platform/json/error.h"

namespace nimbrel::json {

std::string Error::message() const {
  if (!has_position()) return reason;
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace nimbrel::json
