#include "platform/json/error.h"

namespace nimbrel::json {

std::string Error::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace nimbrel::json
